#include "timer/tick_timer.h"

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/sim/sim.h"
#include "support/machine.h"

namespace {

struct SecondsCase {
  int32_t seconds;
  int32_t ticks;
};

class SecondsToTicksTest : public testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsToTicksTest, MultipliesFirst) {
  EXPECT_EQ(SecondsToTicks(GetParam().seconds), GetParam().ticks) << GetParam().seconds << " s";
}

// 1675/92 ticks a second, rounded down after the multiply; the last case is
// the largest product that still fits 32 bits, which a 16-bit intermediate
// or a divide-first order would get wrong.
INSTANTIATE_TEST_SUITE_P(Table, SecondsToTicksTest,
                         testing::Values(SecondsCase{0, 0}, SecondsCase{1, 18}, SecondsCase{5, 91},
                                         SecondsCase{10, 182}, SecondsCase{120, 2184},
                                         SecondsCase{180, 3277}, SecondsCase{3600, 65543},
                                         SecondsCase{1282079, 23342199}),
                         [](const auto& info) {
                           return "Seconds" + std::to_string(info.param.seconds);
                         });

// Rounded up instead: never fewer ticks than the seconds last. Only whole
// multiples of 92 seconds come out even.
TEST(SecondsToTicksUp, NeverShorterThanTheSeconds) {
  const SecondsCase cases[] = {{0, 0},    {1, 19},    {5, 92},       {10, 183},
                               {30, 547}, {92, 1675}, {3600, 65544}, {86400, 1573044}};
  for (const SecondsCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(SecondsToTicksUp(c.seconds), c.ticks);
    EXPECT_GE(SecondsToTicksUp(c.seconds), SecondsToTicks(c.seconds));
    EXPECT_LE(SecondsToTicksUp(c.seconds), SecondsToTicks(c.seconds) + 1);
  }
}

class TickTimerTest : public testing::Test {
 protected:
  void SetUp() override { FreshMachine(); }

  // Whether the timer counts as expired with the BIOS count at `tick`.
  static bool ExpiredAt(const TickTimer& t, int32_t tick) {
    sim::SetTicks(tick);
    EXPECT_EQ(BiosTicks(), tick);
    return TimerExpired(t);
  }
};

TEST_F(TickTimerTest, RunsOutOneTickAfterItsLength) {
  sim::SetTicks(100);
  TickTimer t;
  StartTimerTicks(t, 50);
  EXPECT_EQ(t.Start, 100);
  EXPECT_EQ(t.Expiry, 150);
  for (int32_t tick = 100; tick <= 150; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_FALSE(ExpiredAt(t, tick));
  }
  EXPECT_TRUE(ExpiredAt(t, 151));
  EXPECT_TRUE(ExpiredAt(t, 5000));
}

TEST_F(TickTimerTest, LastsAcrossMidnight) {
  sim::SetTicks(TicksPerDay - 40);
  TickTimer t;
  StartTimerTicks(t, 100);
  EXPECT_EQ(t.Expiry, TicksPerDay + 60);
  for (int32_t tick = TicksPerDay - 40; tick < TicksPerDay; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_FALSE(ExpiredAt(t, tick));
  }
  for (int32_t tick = 0; tick <= 60; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_FALSE(ExpiredAt(t, tick));
  }
  EXPECT_TRUE(ExpiredAt(t, 61));
  EXPECT_TRUE(ExpiredAt(t, 1000));
}

TEST_F(TickTimerTest, ShortTimerSeenAfterMidnightHasRunOut) {
  sim::SetTicks(100);
  TickTimer t;
  StartTimerTicks(t, 50);
  // The count is now below the start: midnight has passed since.
  EXPECT_TRUE(ExpiredAt(t, 10));
  EXPECT_TRUE(ExpiredAt(t, 99));
}

TEST_F(TickTimerTest, LengthIsCutToOneDay) {
  struct Case {
    int32_t ticks;
    int32_t length;
  };
  const Case cases[] = {{TicksPerDay - 1, TicksPerDay - 1},
                        {TicksPerDay, TicksPerDay},
                        {TicksPerDay + 1, TicksPerDay},
                        {TicksPerDay * 10, TicksPerDay}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    sim::SetTicks(500);
    TickTimer t;
    StartTimerTicks(t, c.ticks);
    EXPECT_EQ(t.Start, 500);
    EXPECT_EQ(t.Expiry - t.Start, c.length);
  }
}

TEST_F(TickTimerTest, StartTimerCountsInSeconds) {
  sim::SetTicks(7000);
  TickTimer t;
  StartTimer(t, 10);
  EXPECT_EQ(t.Start, 7000);
  EXPECT_EQ(t.Expiry, 7182);
  StartTimer(t, 86400);  // a day and a few ticks more
  EXPECT_EQ(t.Expiry, 7000 + TicksPerDay);
}

// The seconds left round up, so a timer with a tick to go still shows a
// second; across midnight the count back at 0 is still the same day's
// timer; a timer that has run out has none left.
TEST_F(TickTimerTest, SecondsLeftRoundUp) {
  struct Case {
    int32_t start, length, now;
    int32_t seconds;
  };
  const Case cases[] = {
      {1000, 3277, 1000, 180},  // a 180-second timer just started
      {1000, 3277, 1018, 180},  // a tick short of a second gone
      {1000, 3277, 1019, 179},
      {1000, 3277, 4276, 1},  // the last tick
      {1000, 3277, 4277, 0},  // at the expiry
      {1000, 3277, 9000, 0},  // long past it
      {TicksPerDay - 10, 100, TicksPerDay - 10, 6},
      {TicksPerDay - 10, 100, 0, 5},
      {TicksPerDay - 10, 100, 89, 1},
      {TicksPerDay - 10, 100, 90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.length << " at " << c.now);
    sim::SetTicks(c.start);
    TickTimer t;
    StartTimerTicks(t, c.length);
    sim::SetTicks(c.now);
    EXPECT_EQ(TimerSecondsLeft(t), c.seconds);
  }
}

TEST_F(TickTimerTest, SecondsTimerEndsOnTheVirtualClock) {
  sim::SetTimeOfDay(13, 0);
  const int64_t start_us = sim::NowUs();
  TickTimer t;
  StartTimer(t, 60);
  int64_t expired_us = -1;
  while (expired_us < 0) {
    sim::AdvanceTo(sim::NowUs() + 1000);
    if (TimerExpired(t)) expired_us = sim::NowUs();
  }
  const int64_t tick_us = sim::kUsPerDay / TicksPerDay + 1;
  EXPECT_GE(expired_us - start_us, 60 * sim::kUsPerSecond - tick_us);
  EXPECT_LE(expired_us - start_us, 60 * sim::kUsPerSecond + tick_us);
}

}  // namespace
