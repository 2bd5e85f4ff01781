// Many nodes: every door with its own node folder and caller, beside as
// many 55-ms poll loops.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "measures.h"

namespace bench {

void MeasureNodes(int nodes, int node_keys, int node_idle_s) {
  std::vector<Program> doors, bases;
  doors.reserve(static_cast<size_t>(nodes));
  bases.reserve(static_cast<size_t>(nodes));
  for (int n = 1; n <= nodes; ++n) {
    doors.push_back(StartDoor(n));
    bases.push_back(StartBaseline("tick_loop", 3));
  }
  std::vector<Program*> all;
  for (auto& d : doors) all.push_back(&d);
  WaitOpenings(all, 120);
  std::vector<Program*> base_ptrs;
  for (auto& b : bases) base_ptrs.push_back(&b);
  Cpu d0 = CpuOf(all), b0 = CpuOf(base_ptrs);
  int64_t w0 = NowNs();
  sleep(static_cast<unsigned>(node_idle_s));
  double wall = static_cast<double>(NowNs() - w0) / 1e9;
  Cpu d1 = CpuOf(all), b1 = CpuOf(base_ptrs);
  std::string label = std::to_string(nodes) + " nodes: idle CPU, all";
  Row(label.c_str(), CpuText(d0, d1, wall), "55-ms poll " + CpuText(b0, b1, wall), "< 2%",
      CpuPercent(d0, d1, wall) < 2.0);
  // utime and stime count whole clock ticks: over the window each process's
  // figure is off by up to one tick, and processes that did the same work
  // before it are off the same way.
  double tick_s = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  Row("  tick-sampled figure's resolution", Fmt("+/- %.2f%%", 100.0 * nodes * tick_s / wall), "",
      "", true);
  // Round robin: each door waits idle between its own keys.
  for (int k = 0; k < node_keys; ++k) {
    char key = (k % 2 == 0) ? 'x' : 8;
    for (int n = 0; n < nodes; ++n) {
      doors[static_cast<size_t>(n)].echo_ms.push_back(EchoOnce(doors[static_cast<size_t>(n)], key));
      bases[static_cast<size_t>(n)].echo_ms.push_back(EchoOnce(bases[static_cast<size_t>(n)], key));
    }
  }
  double worst_d = 0, worst_b = 0;
  std::vector<double> every_d, every_b;
  for (auto& d : doors) {
    worst_d = std::max(worst_d, Percentile(d.echo_ms, 0.99));
    every_d.insert(every_d.end(), d.echo_ms.begin(), d.echo_ms.end());
  }
  for (auto& b : bases) {
    worst_b = std::max(worst_b, Percentile(b.echo_ms, 0.99));
    every_b.insert(every_b.end(), b.echo_ms.begin(), b.echo_ms.end());
  }
  Row((std::to_string(nodes) + " nodes: echo median, all").c_str(),
      Fmt("%.3f ms", Percentile(every_d, 0.5)), Fmt("%.3f ms", Percentile(every_b, 0.5)), "", true);
  Row((std::to_string(nodes) + " nodes: worst door's p99, " + std::to_string(node_keys) + " keys")
          .c_str(),
      Fmt("%.3f ms", worst_d), Fmt("%.3f ms", worst_b), "< 5 ms", worst_d < 5.0);
  long worst_hwm = 0;
  for (auto& d : doors) worst_hwm = std::max(worst_hwm, VmHwmKiB(d.pid));
  Row((std::to_string(nodes) + " nodes: largest VmHWM").c_str(),
      Fmt("%.2f MiB", static_cast<double>(worst_hwm) / 1024.0), "", "< 4 MiB", worst_hwm < 4096);
  long door_pss = 0, base_pss = 0;
  for (auto& d : doors) door_pss += PssOf(d.pid).total;
  for (auto& b : bases) base_pss += PssOf(b.pid).total;
  Row((std::to_string(nodes) + " nodes: PSS, all").c_str(), MiB(door_pss),
      "55-ms poll " + MiB(base_pss), "", true);
  RatioRow("  PSS, all, vs the polls", static_cast<double>(door_pss), static_cast<double>(base_pss),
           "55-ms poll", 0);
  int bad = 0;
  for (auto& d : doors)
    if (HangUp(d) != 0) ++bad;
  for (auto& b : bases) HangUp(b);
  Row((std::to_string(nodes) + " nodes: exit code 0 on hang-up").c_str(),
      std::to_string(nodes - bad) + " of " + std::to_string(nodes), "", "all", bad == 0);
}

}  // namespace bench
