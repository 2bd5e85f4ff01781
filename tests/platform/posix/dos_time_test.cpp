/*
 * Checks the clock arithmetic: when a timed wait is due, how a time of day becomes BIOS ticks, and
 * how both ticks and time of day follow the local zone. The two conversions are pure functions
 * tested from tables. The rest runs on a fixture that replaces the wall clock with a fixed number
 * of microseconds since 1970 and sets TZ. A test picks its zone first, then the moment, then reads
 * BiosTicks and TimeOfDay.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"

namespace posix {
namespace {

constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kUsPerHour = 3600 * kUsPerSecond;
// 2 January 1970, 00:00:00 UTC.
constexpr int64_t kMidnightUtc = 86400 * kUsPerSecond;

// Clock and zone are shared by the whole process, so TearDown puts both back.
class WallClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // An unset TZ and an empty one mean different zones, so whether it was set is kept apart from
    // its text.
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    // The installed clock captures this fixture, so it must be gone before the fixture is
    // destroyed.
    SetWallClock(nullptr);
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    ReadZone();
  }
  void UseZone(const char* tz) {
    // Changing the variable goes with ReadZone, which takes up the new value; TearDown keeps the
    // same order.
    setenv("TZ", tz, 1);
    ReadZone();
  }
  void SetNow(int64_t us) {
    now_ = us;
    SetWallClock([this] { return now_; });
  }
  int64_t now_ = 0;
  bool had_tz_ = false;
  std::string old_tz_;
};

// The expected values fit 1573040 ticks to the day, rounded down, so one tick lasts about 54925
// microseconds: 54000 gives 0 and 55000 gives 1. An hour is 65543.33 ticks, hence 65543.
struct TickCase {
  const char* name;
  int64_t us_in_day;
  int32_t ticks;
};

const TickCase kTickCases[] = {
    {"midnight", 0, 0},
    {"first tick not yet", 54000, 0},
    {"first tick", 55000, 1},
    {"one second", kUsPerSecond, 18},
    {"one hour", kUsPerHour, 65543},
    {"noon", 12 * kUsPerHour, 786520},
    {"last hundredth", 24 * kUsPerHour - 10000, 1573039},
    {"last microsecond", 24 * kUsPerHour - 1, 1573039},
    {"next midnight wraps", 24 * kUsPerHour, 0},
};

// Times are in nanoseconds but the wait itself is in milliseconds. A last_due_ns of -1 means no
// wait came before.
struct WaitDueCase {
  const char* name;
  int64_t now_ns, last_due_ns;
  int32_t ms;
  int64_t due_ns;
};
constexpr int64_t kMs = 1000000;
// A wait that begins less than kWaitFollowNs after the last one was due counts from that due time,
// so 801 ms after 800 with a wait of 300 gives 1100, not 1101. Otherwise it counts from the call.
// The rows need a window longer than 1 ms and no longer than 4200 ms.
const WaitDueCase kWaitDueCases[] = {
    {"the first wait counts from its call", 500 * kMs, -1, 150, 650 * kMs},
    {"right after the last was due", 650 * kMs + 120000, 650 * kMs, 150, 800 * kMs},
    {"a late wake-up's lateness is not added", 801 * kMs, 800 * kMs, 300, 1100 * kMs},
    {"just inside the follow window", 800 * kMs + kWaitFollowNs - 1, 800 * kMs, 150, 950 * kMs},
    {"at the window's end: from the call", 800 * kMs + kWaitFollowNs, 800 * kMs, 150,
     800 * kMs + kWaitFollowNs + 150 * kMs},
    {"after a stall: from the call", 5000 * kMs, 800 * kMs, 150, 5150 * kMs},
    {"asked before the last was due (clock reset): from the call", 700 * kMs, 800 * kMs, 150,
     850 * kMs},
    {"a wait of no time right after another", 800 * kMs + 10, 800 * kMs, 0, 800 * kMs},
    {"a negative time is no time", 500 * kMs, -1, -20, 500 * kMs},
};

TEST(WaitDue, Table) {
  for (const WaitDueCase& c : kWaitDueCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitDue(c.now_ns, c.last_due_ns, c.ms), c.due_ns);
  }
}

TEST(TicksInDay, Table) {
  for (const TickCase& c : kTickCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TicksInDay(c.us_in_day), c.ticks);
  }
}

TEST_F(WallClockTest, TicksWrapAtLocalMidnight) {
  UseZone("UTC0");
  // 20000 microseconds before midnight is 23:59:59.98, about a third of a tick short of the day's
  // end, so the count is still at its last value.
  SetNow(kMidnightUtc - 20000);
  EXPECT_EQ(BiosTicks(), 1573039);
  DosTime t = TimeOfDay();
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.hundredths, 98);
  SetNow(kMidnightUtc + 60000);
  EXPECT_EQ(BiosTicks(), 1);
  t = TimeOfDay();
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.hundredths, 6);
}

// Midnight is the local one: two hours east of UTC it comes at 22:00 UTC.
TEST_F(WallClockTest, LocalTimeZoneCounts) {
  // In a POSIX zone string the sign is reversed: -2 lies two hours east of UTC.
  UseZone("XXX-2");
  SetNow(kMidnightUtc - 2 * kUsPerHour);
  EXPECT_EQ(BiosTicks(), 0);
  EXPECT_EQ(TimeOfDay().hour, 0);
  SetNow(kMidnightUtc);
  EXPECT_EQ(BiosTicks(), 131086);  // 2 h is 131086.67 ticks
  EXPECT_EQ(TimeOfDay().hour, 2);
}

// Seconds since 1970 of a day and time in UTC.
int64_t UtcUs(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ says, where mktime would apply the zone a test has
  // set. The product is in microseconds, the unit SetNow takes.
  return static_cast<int64_t>(timegm(&t)) * kUsPerSecond;
}

struct ZoneStep {
  const char* name;
  const char* zone;
  int64_t utc_us;
  int hour, minute, second;
};

// The local time is asked many times a second; each answer must be the
// zone's own, also on both sides of an offset change, one inside a quarter
// of an hour among them. The cases run in order, as a waiting door asks.
TEST_F(WallClockTest, OffsetChangesAreSeenToTheSecond) {
  // M3.5.0 in the zone strings is this same Sunday. Central Europe changes at 2:00 local time,
  // 1:00 UTC, so spring + 3600 s reads 3:00:00. The made-up zone AAA changes at 0:07, so 0:06:59
  // is followed by 1:07:00.
  const int64_t spring = UtcUs(2026, 3, 29, 0, 0, 0);  // the last Sunday of March
  const ZoneStep kSteps[] = {
      {"CET before", "CET-1CEST,M3.5.0,M10.5.0/3", spring + (59 * 60 + 50) * kUsPerSecond, 1, 59,
       50},
      {"CET last second", "CET-1CEST,M3.5.0,M10.5.0/3", spring + (59 * 60 + 59) * kUsPerSecond, 1,
       59, 59},
      {"CEST first second", "CET-1CEST,M3.5.0,M10.5.0/3", spring + 3600 * kUsPerSecond, 3, 0, 0},
      {"odd change before", "AAA0BBB,M3.5.0/0:07,M10.5.0/3", spring + 5 * 60 * kUsPerSecond, 0, 5,
       0},
      {"odd change, last second", "AAA0BBB,M3.5.0/0:07,M10.5.0/3",
       spring + (6 * 60 + 59) * kUsPerSecond, 0, 6, 59},
      {"odd change, after", "AAA0BBB,M3.5.0/0:07,M10.5.0/3", spring + 7 * 60 * kUsPerSecond, 1, 7,
       0},
      {"odd change, same quarter", "AAA0BBB,M3.5.0/0:07,M10.5.0/3", spring + 14 * 60 * kUsPerSecond,
       1, 14, 0},
      {"another zone, same second", "XXX-2", spring + 14 * 60 * kUsPerSecond, 2, 14, 0},
  };
  const char* zone = "";
  for (const ZoneStep& c : kSteps) {
    SCOPED_TRACE(c.name);
    // The zone is read again only when its text changes. Rows of one zone therefore cross the
    // offset change with no ReadZone between them, which would expose an offset remembered for too
    // long.
    if (std::string(zone) != c.zone) UseZone(zone = c.zone);
    SetNow(c.utc_us);
    DosTime t = TimeOfDay();
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    // The ticks must come from the same local time as the hour and minute, so they are compared
    // with the conversion of the expected time: 3:00:00 gives 196630.
    EXPECT_EQ(BiosTicks(), TicksInDay(((c.hour * 60LL + c.minute) * 60 + c.second) * kUsPerSecond));
  }
}

}  // namespace
}  // namespace posix
