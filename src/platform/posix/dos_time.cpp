// Time of day, BIOS ticks and timed waits.
#include <time.h>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

std::function<int64_t()> wall_clock;

// Local time of day in microseconds since midnight, and its broken-down form.
int64_t LocalUsInDay(tm* out = nullptr) {
  int64_t now = WallUs();
  time_t secs = static_cast<time_t>(now / 1000000);
  int64_t frac = now % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  tm t{};
  localtime_r(&secs, &t);
  if (out != nullptr) *out = t;
  return ((t.tm_hour * 60LL + t.tm_min) * 60 + t.tm_sec) * 1000000 + frac;
}

}  // namespace

int64_t WallUs() {
  if (wall_clock) return wall_clock();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SetWallClock(std::function<int64_t()> now_us) {
  wall_clock = std::move(now_us);
}

void LocalClock(int64_t& utc_s, int32_t& utc_offset_s) {
  int64_t now = WallUs();
  time_t secs = static_cast<time_t>(now / 1000000);
  if (now % 1000000 < 0) --secs;
  tm t{};
  localtime_r(&secs, &t);
  utc_s = secs;
  utc_offset_s = static_cast<int32_t>(t.tm_gmtoff);
}

int32_t TicksInDay(int64_t us_in_day) {
  constexpr int64_t kUsPerDay = 86400LL * 1000000;
  us_in_day %= kUsPerDay;
  if (us_in_day < 0) us_in_day += kUsPerDay;
  return static_cast<int32_t>(us_in_day * kBiosTicksPerDay / kUsPerDay);
}

}  // namespace posix

DosTime TimeOfDay() {
  tm t{};
  int64_t us = posix::LocalUsInDay(&t);
  DosTime d;
  d.hour = static_cast<int16_t>(t.tm_hour);
  d.minute = static_cast<int16_t>(t.tm_min);
  d.second = static_cast<int16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  d.hundredths = static_cast<int16_t>(us % 1000000 / 10000);
  return d;
}

int32_t BiosTicks() {
  return posix::TicksInDay(posix::LocalUsInDay());
}

void WaitMs(int32_t ms) {
  pc::Boundary();
  int64_t deadline = posix::MonotonicNs() + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000000;
  posix::ConsoleDraw();
  // Even a wait of no time is a wait: what the program sent goes out.
  do {
    posix::ServiceUntil(deadline, true);
    pc::Boundary();
  } while (posix::MonotonicNs() < deadline);
}
