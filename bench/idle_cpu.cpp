// How much processor time the door uses while it waits: 10 seconds of idle
// calls with nothing happening must stay under 1% of one core.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>

#include "platform/dos.h"
#include "platform/posix/start.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  posix::StartPosixPc(argc, argv);
  const double kSeconds = 10.0;
  long calls = 0;
  double cpu0 = CpuSeconds();
  double wall0 = WallSeconds();
  while (WallSeconds() - wall0 < kSeconds) {
    DosIdle();
    ++calls;
  }
  double cpu = CpuSeconds() - cpu0;
  double wall = WallSeconds() - wall0;
  double percent = 100.0 * cpu / wall;
  std::printf(
      "idle: %ld calls in %.2f s (%.1f ms each), %.3f s of processor time: %.2f%% of one core "
      "(limit 1%%)\n",
      calls, wall, 1000.0 * wall / static_cast<double>(calls), cpu, percent);
  return percent < 1.0 ? 0 : 1;
}
