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

// When the last timed wait was due; -1 before the first.
int64_t last_wait_due_ns = -1;

// The zone's offset east of UTC, kept for one quarter of an hour of UTC:
// localtime_r walks the zone's rules at every call, and a waiting door asks
// the time at every wake. Zones change their offset on quarter hours; the
// offset is checked at both ends of the quarter and at the second asked, and
// a zone whose clock is not UTC plus its offset (one with leap seconds) is
// asked every time. The zone itself is read once, by ReadZone, which starts
// afresh.
struct ZoneQuarter {
  time_t from = 0, to = 0;  // [from, to): the offset holds; empty at first
  long offset = 0;
};
ZoneQuarter quarter;
constexpr time_t kQuarterS = 900;
constexpr time_t kDayS = 86400;

time_t FloorTo(time_t secs, time_t unit) {
  time_t r = secs % unit;
  return secs - (r < 0 ? r + unit : r);
}

// localtime_r's answer, and whether it is UTC plus its offset.
bool Plain(time_t secs, tm& t) {
  localtime_r(&secs, &t);
  time_t local = secs + t.tm_gmtoff;
  return local - FloorTo(local, kDayS) == (t.tm_hour * 60L + t.tm_min) * 60 + t.tm_sec;
}

bool QuarterStillValid(time_t secs) {
  return secs >= quarter.from && secs < quarter.to;
}

// Local hour, minute and second (and the offset) of `secs`.
void LocalTime(time_t secs, tm& out) {
  if (!QuarterStillValid(secs)) {
    quarter.to = quarter.from = 0;
    if (!Plain(secs, out)) return;
    time_t from = FloorTo(secs, kQuarterS);
    tm a{}, b{};
    if (!Plain(from, a) || !Plain(from + kQuarterS - 1, b) || a.tm_gmtoff != out.tm_gmtoff ||
        b.tm_gmtoff != out.tm_gmtoff)
      return;
    quarter = ZoneQuarter{from, from + kQuarterS, out.tm_gmtoff};
    return;
  }
  time_t local = secs + quarter.offset;
  long in_day = static_cast<long>(local - FloorTo(local, kDayS));
  out = tm{};
  out.tm_hour = static_cast<int>(in_day / 3600);
  out.tm_min = static_cast<int>(in_day / 60 % 60);
  out.tm_sec = static_cast<int>(in_day % 60);
  out.tm_gmtoff = quarter.offset;
}

// Local time of day in microseconds since midnight, and its hour, minute,
// second and offset.
int64_t LocalUsInDay(tm* out = nullptr) {
  int64_t now = WallUs();
  time_t secs = static_cast<time_t>(now / 1000000);
  int64_t frac = now % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  tm t{};
  LocalTime(secs, t);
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

int64_t WaitDue(int64_t now_ns, int64_t last_due_ns, int32_t ms) {
  int64_t since_due = now_ns - last_due_ns;
  bool follows = last_due_ns >= 0 && since_due >= 0 && since_due < kWaitFollowNs;
  return (follows ? last_due_ns : now_ns) + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000000;
}

void ReadZone() {
  tzset();
  quarter = ZoneQuarter{};
}

void TimedWaitReset() {
  last_wait_due_ns = -1;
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
  int64_t deadline = posix::WaitDue(posix::MonotonicNs(), posix::last_wait_due_ns, ms);
  posix::last_wait_due_ns = deadline;
  posix::ConsoleDraw();
  // Even a wait of no time is a wait: what the program sent goes out.
  do {
    posix::ServiceUntil(deadline, true, true);
    pc::Boundary();
  } while (posix::MonotonicNs() < deadline);
}
