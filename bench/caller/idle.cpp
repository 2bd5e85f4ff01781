// A waiting door's processor time: over the wait for a key beside a busy
// loop and a 55-ms poll loop, and a wake-up's worth beside a bare loop that
// sleeps a second at a time in poll.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "measures.h"

namespace bench {

void MeasureIdle(Program& door, int idle_s) {
  Program busy = StartBaseline("busy_loop", 0);
  Program tick = StartBaseline("tick_loop", 3);
  Cpu d0 = CpuOf({&door}), b0 = CpuOf({&busy}), t0 = CpuOf({&tick});
  int64_t w0 = NowNs();
  sleep(static_cast<unsigned>(idle_s));
  double wall = static_cast<double>(NowNs() - w0) / 1e9;
  Cpu d1 = CpuOf({&door}), b1 = CpuOf({&busy}), t1 = CpuOf({&tick});
  Row(("idle CPU, " + std::to_string(idle_s) + " s waiting for a key").c_str(),
      CpuText(d0, d1, wall), "busy loop " + CpuText(b0, b1, wall), "< 0.2%",
      CpuPercent(d0, d1, wall) < 0.2);
  Row("", "", "55-ms poll " + CpuText(t0, t1, wall), "", true);
  Stop(busy);
  HangUp(tick);
}

void MeasureWakeups(int count, int seconds) {
  std::vector<Program> doors, loops;
  doors.reserve(static_cast<size_t>(count));
  loops.reserve(static_cast<size_t>(count));
  for (int n = 1; n <= count; ++n) doors.push_back(StartStdioDoor(n));
  std::vector<Program*> door_ptrs, loop_ptrs;
  for (auto& d : doors) door_ptrs.push_back(&d);
  WaitOpenings(door_ptrs, 120);
  // Each node's caller comes at a moment of its own, and so does each
  // node's second. Started together and shown the same opening, these doors
  // would wake close together, and processes woken together slow each other
  // down: a door that, once its opening was shown, only called the loop's
  // poll came to 1.08x to 1.34x of loops started after the openings, and to
  // 0.94x to 0.99x when each door and each loop had a moment of its own. So
  // every door gets a key and its rub-out, and every loop its start, at a
  // random moment within one second.
  struct Turn {
    int64_t at_ns;
    Program* door;  // nullptr: a loop starts
  };
  std::vector<Turn> plan;
  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<int64_t> moment(0, 999'999'999);
  for (auto& d : doors) plan.push_back({moment(random), &d});
  for (int n = 0; n < count; ++n) plan.push_back({moment(random), nullptr});
  std::sort(plan.begin(), plan.end(),
            [](const Turn& a, const Turn& b) { return a.at_ns < b.at_ns; });
  const int64_t from = NowNs();
  for (const Turn& t : plan) {
    const int64_t wait_ns = from + t.at_ns - NowNs();
    if (wait_ns > 0) {
      timespec ts{static_cast<time_t>(wait_ns / 1'000'000'000),
                  static_cast<long>(wait_ns % 1'000'000'000)};
      nanosleep(&ts, nullptr);
    }
    if (t.door != nullptr) {
      EchoOnce(*t.door, 'x');
      EchoOnce(*t.door, '\b');
    } else {
      loops.push_back(StartBaseline("poll_loop", 0));
    }
  }
  for (auto& l : loops) loop_ptrs.push_back(&l);
  sleep(1);  // the loops' start-up is no wake-up
  Cpu d0 = CpuOf(door_ptrs), l0 = CpuOf(loop_ptrs);
  int64_t w0 = NowNs();
  sleep(static_cast<unsigned>(seconds));
  double wall = static_cast<double>(NowNs() - w0) / 1e9;
  Cpu d1 = CpuOf(door_ptrs), l1 = CpuOf(loop_ptrs);
  // Processor time per time given the processor: the scheduler's figures,
  // exact to the nanosecond, as a wake-up costs tens of microseconds.
  auto per_wake_us = [](const Cpu& a, const Cpu& b) {
    long long runs = b.slices - a.slices;
    return runs > 0 ? 1e6 * (b.run - a.run) / static_cast<double>(runs) : 0.0;
  };
  auto per_second = [&](const Cpu& a, const Cpu& b) {
    return static_cast<double>(b.slices - a.slices) / wall / count;
  };
  double door_us = per_wake_us(d0, d1), loop_us = per_wake_us(l0, l1);
  Row("idle wake-up, " + std::to_string(count) + " doors on stdio, " + std::to_string(seconds) +
          " s",
      Fmt("%.1f us (%.2f a second)", door_us, per_second(d0, d1)),
      Fmt("1-s poll %.1f us (%.2f/s)", loop_us, per_second(l0, l1)), "", door_us > 0);
  RatioRow("  wake-up vs the 1-s poll", door_us, loop_us, "1-s poll", 1.6);
  for (auto& d : doors) HangUp(d);
  for (auto& l : loops) HangUp(l);
}

}  // namespace bench
