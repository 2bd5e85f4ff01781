#include "timer/tick_timer.h"

#include <algorithm>

#include "platform/dos.h"

namespace {
// The timer's rate: 1675 ticks every 92 seconds (18.2 a second).
constexpr int32_t kRateTicks = 1675;
constexpr int32_t kRateSeconds = 92;
}  // namespace

int32_t SecondsToTicks(int32_t seconds) {
  // The multiply is a 32-bit one: a product beyond 32 bits wraps as the
  // machine's would, rather than being undefined.
  const auto product =
      static_cast<int32_t>(static_cast<uint32_t>(seconds) * static_cast<uint32_t>(kRateTicks));
  return product / kRateSeconds;
}

int32_t SecondsToTicksUp(int32_t seconds) {
  return static_cast<int32_t>((int64_t{seconds} * kRateTicks + kRateSeconds - 1) / kRateSeconds);
}

int32_t TimerSecondsLeft(const TickTimer& t) {
  int64_t now = BiosTicks();
  if (now < t.Start) now += TicksPerDay;  // past midnight
  const int64_t ticks = std::max<int64_t>(t.Expiry - now, 0);
  return static_cast<int32_t>((ticks * kRateSeconds + kRateTicks - 1) / kRateTicks);
}

void StartTimerTicks(TickTimer& t, int32_t ticks) {
  // No time-out lasts longer than one turn of the tick count.
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  t.Start = BiosTicks();
  t.Expiry = t.Start + ticks;
}

void StartTimer(TickTimer& t, int32_t seconds) {
  StartTimerTicks(t, SecondsToTicks(seconds));
}

bool TimerExpired(const TickTimer& t) {
  const int32_t now = BiosTicks();
  if (now > t.Expiry) return true;
  if (now >= t.Start) return false;
  // The count went back to 0 at midnight since the start.
  return now + TicksPerDay > t.Expiry;
}
