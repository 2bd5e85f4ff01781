// Memory: the door's after all the other measures, and the medians of
// separate starts of one door beside one echo baseline.
#include <unistd.h>

#include <cmath>

#include <string>
#include <vector>

#include "measures.h"

namespace bench {
namespace {

struct Footprint {
  long door_hwm_kib = -1, echo_hwm_kib = -1, door_pss_kib = -1, echo_pss_kib = -1;
  double hwm_ratio = NAN, pss_ratio = NAN;  // medians of each start's door / echo
};

// The medians over `starts` separate runs of one door, through its opening
// screen and waiting for a key, each beside an echo baseline started with
// it (after one echo). Each run alone, so that no other door shares the
// program's pages; several, because the loader puts libc at a new address
// every time and the kernel maps up to 64 KiB around each page fault, so
// one process's resident size differs from the next by up to a tenth.
Footprint FootprintMedians(int starts) {
  std::vector<double> dh, eh, dp, ep, hr, pr;
  for (int i = 0; i < starts; ++i) {
    Program door = StartDoor(1);
    Program echo = StartBaseline("echo_baseline", 3);
    WaitOpenings({&door}, 30);
    EchoOnce(echo, 'x');
    usleep(500000);
    double door_hwm = static_cast<double>(VmHwmKiB(door.pid));
    double echo_hwm = static_cast<double>(VmHwmKiB(echo.pid));
    double door_pss = static_cast<double>(PssOf(door.pid).total);
    double echo_pss = static_cast<double>(PssOf(echo.pid).total);
    dh.push_back(door_hwm);
    eh.push_back(echo_hwm);
    dp.push_back(door_pss);
    ep.push_back(echo_pss);
    hr.push_back(door_hwm / echo_hwm);
    pr.push_back(door_pss / echo_pss);
    if (HangUp(door) != 0) Die("a door of the footprint runs did not end with 0 on hang-up");
    HangUp(echo);
  }
  Footprint f;
  f.door_hwm_kib = static_cast<long>(Percentile(dh, 0.5));
  f.echo_hwm_kib = static_cast<long>(Percentile(eh, 0.5));
  f.door_pss_kib = static_cast<long>(Percentile(dp, 0.5));
  f.echo_pss_kib = static_cast<long>(Percentile(ep, 0.5));
  f.hwm_ratio = Percentile(hr, 0.5);
  f.pss_ratio = Percentile(pr, 0.5);
  return f;
}

}  // namespace

void MeasureDoorMemory(Program& door, Program& echo) {
  long dk = VmHwmKiB(door.pid), ek = VmHwmKiB(echo.pid);
  Row("peak resident memory (VmHWM)", Fmt("%.2f MiB", static_cast<double>(dk) / 1024.0),
      Fmt("echo: %.2f MiB", static_cast<double>(ek) / 1024.0), "< 4 MiB", dk >= 0 && dk < 4096);
  RatioRow("  VmHWM vs echo", static_cast<double>(dk), static_cast<double>(ek), "echo", 0);
  Pss dp = PssOf(door.pid), ep = PssOf(echo.pid);
  Row("PSS waiting for a key (smaps_rollup)", PssText(dp), "echo: " + PssText(ep), "", true);
  RatioRow("  PSS vs echo", static_cast<double>(dp.total), static_cast<double>(ep.total), "echo",
           0);
}

void MeasureFootprints(int starts, long* echo_hwm_kib, long* echo_pss_kib) {
  Footprint f = FootprintMedians(starts);
  *echo_hwm_kib = f.echo_hwm_kib;
  *echo_pss_kib = f.echo_pss_kib;
  std::string at = "footprint, " + std::to_string(starts) + " starts (median): ";
  Row((at + "VmHWM").c_str(), MiB(f.door_hwm_kib), "echo: " + MiB(f.echo_hwm_kib), "< 4 MiB",
      f.door_hwm_kib < 4096);
  Row("  VmHWM vs echo", Fmt("%.2f x", f.hwm_ratio), "echo", "<= 1.5 x baseline",
      f.hwm_ratio <= 1.5);
  Row((at + "PSS").c_str(), MiB(f.door_pss_kib), "echo: " + MiB(f.echo_pss_kib), "", true);
  Row("  PSS vs echo", Fmt("%.2f x", f.pss_ratio), "echo", "<= 2.0 x baseline", f.pss_ratio <= 2.0);
}

}  // namespace bench
