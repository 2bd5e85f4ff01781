// One-shot time-outs in BIOS timer ticks, coping with the count's return to
// 0 at midnight.
#pragma once

#include <cstdint>

#include "platform/dos.h"

struct TickTimer {
  int32_t Start = 0;
  int32_t Expiry = 0;
};

// The most a timer can last, and where the BIOS count wraps.
constexpr int32_t TicksPerDay = kBiosTicksPerDay;

int32_t SecondsToTicks(int32_t seconds);
// At the same rate, rounded up: a wait of this many ticks is never shorter.
int32_t SecondsToTicksUp(int32_t seconds);
// Whole seconds until `t` runs out, rounded up (0 once it has).
int32_t TimerSecondsLeft(const TickTimer& t);
void StartTimerTicks(TickTimer& t, int32_t ticks);
void StartTimer(TickTimer& t, int32_t seconds);
bool TimerExpired(const TickTimer& t);
