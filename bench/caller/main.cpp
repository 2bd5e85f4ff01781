// The caller's side of the measurements: starts the real door (and the
// baseline programs) on TCP loopback lines, plays the caller and prints one
// table. Every figure is taken in the same run as its baseline.
//
//   bench_caller DOOR BENCH_DIR WORK_DIR [--idle S] [--keys N] [--starts N]
//                [--intervals N] [--nodes N] [--node-keys N] [--node-idle S]
//                [--footprints N] [--screen-starts N] [--screen-idle S]
//                [--wake-doors N] [--wake-idle S] [--busy-entries N]
//                [--service-callers N] [--service-keys N] [--service-idle S]
//
// DOOR is the vuffel program, BENCH_DIR holds the bench_* baselines,
// WORK_DIR is an empty directory for the BBS home.
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "measures.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_caller DOOR BENCH_DIR WORK_DIR [options]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  setup = {argv[1], argv[2], argv[3]};
  const int idle_s = ArgInt(argc, argv, "--idle", 30);
  const int keys = ArgInt(argc, argv, "--keys", 2000);
  const int starts = ArgInt(argc, argv, "--starts", 20);
  const int intervals = ArgInt(argc, argv, "--intervals", 200);
  const int nodes = ArgInt(argc, argv, "--nodes", 200);
  const int node_keys = ArgInt(argc, argv, "--node-keys", 100);
  const int node_idle_s = ArgInt(argc, argv, "--node-idle", 150);
  const int footprints = ArgInt(argc, argv, "--footprints", 5);
  const int screen_starts = ArgInt(argc, argv, "--screen-starts", 10);
  const int screen_idle_s = ArgInt(argc, argv, "--screen-idle", 5);
  const int wake_doors = ArgInt(argc, argv, "--wake-doors", 20);
  const int wake_idle_s = ArgInt(argc, argv, "--wake-idle", 20);
  const int busy_entries = ArgInt(argc, argv, "--busy-entries", 20000);
  const int service_callers = ArgInt(argc, argv, "--service-callers", 500);
  const int service_keys = ArgInt(argc, argv, "--service-keys", 10);
  const int service_idle_s = ArgInt(argc, argv, "--service-idle", 30);

  std::printf("%-38s %-30s %-34s %-22s %s\n", "measure", "vuffel", "baseline", "goal", "");
  std::fflush(stdout);

  double true_median_ms = MeasureStartup(starts);
  if (busy_entries > 0) MeasureBusyHome(starts, busy_entries);
  MeasureOpeningCalls();

  // One door with a caller and the echo baseline side by side through the
  // idle, echo, paste and pace measures.
  Program door = StartDoor(1);
  Program echo = StartBaseline("echo_baseline", 3);
  WaitOpenings({&door}, 30);
  MeasureIdle(door, idle_s);
  MeasureEcho(door, echo, keys);
  MeasurePaste(door);
  MeasurePace(door, intervals);
  MeasureDoorMemory(door, echo);
  int code = HangUp(door);
  HangUp(echo);
  Row("exit code after hang-up", std::to_string(code), "", "0", code == 0);

  if (wake_doors > 0) MeasureWakeups(wake_doors, wake_idle_s);

  long echo_hwm_kib = -1, echo_pss_kib = -1;
  if (footprints > 0) MeasureFootprints(footprints, &echo_hwm_kib, &echo_pss_kib);
  if (screen_starts > 0)
    MeasureScreen(screen_starts, screen_idle_s, true_median_ms, echo_hwm_kib, echo_pss_kib);
  if (nodes > 0) MeasureNodes(nodes, node_keys, node_idle_s);
  if (service_callers > 0) MeasureService(service_callers, service_keys, service_idle_s);

  std::printf("%s\n", Missed() == 0 ? "all goals met"
                                    : (std::to_string(Missed()) + " goal(s) missed").c_str());
  return Missed() == 0 ? 0 : 1;
}
