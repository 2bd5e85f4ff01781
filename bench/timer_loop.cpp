// Baseline for the pace of typing: how late the least a program can do
// wakes from a 150-ms wait on this machine. Each wait is a timerfd armed for
// 150 ms after the end of the last one, as a door's timed wait is counted
// from its call; the lateness of every wake-up (from the deadline to the
// return of the poll), in microseconds, goes to descriptor 3, one a line,
// until the program is stopped.
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {
int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

int main() {
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timer < 0) return 1;
  for (;;) {
    int64_t deadline = NowNs() + 150000000;
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(deadline / 1000000000);
    at.it_value.tv_nsec = static_cast<long>(deadline % 1000000000);
    if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) != 0) return 1;
    pollfd p{timer, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) continue;
    int64_t late = NowNs() - deadline;
    uint64_t expirations = 0;
    if (read(timer, &expirations, sizeof expirations) < 0) return 1;
    char line[32];
    int n = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(late / 1000));
    if (write(3, line, static_cast<size_t>(n)) != n) return 1;
  }
}
