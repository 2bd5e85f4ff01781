// One-shot time-outs in BIOS timer ticks, coping with the count's return to
// 0 at midnight.
#pragma once

#include <cstdint>

struct TickTimer {
  int32_t Start = 0;
  int32_t Expiry = 0;
};

constexpr int32_t TicksPerDay = 1573040;

int32_t SecondsToTicks(int32_t seconds);
void StartTimerTicks(TickTimer& t, int32_t ticks);
void StartTimer(TickTimer& t, int32_t seconds);
bool TimerExpired(const TickTimer& t);
