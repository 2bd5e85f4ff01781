// Door input: the one waiting routine through which every key of the
// caller or the sysop arrives, the line editor on top of it, the
// multitasker detection at start, and the door's one way out.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

constexpr int16_t InactivityWarning = 120;  // in seconds: how long before that end it warns

using FKeyProc = void (*)(uint8_t scan);
using IdleProc = void (*)();

void DoorInit();
void DetectHost();
// Test seam: the multitasker DetectHost found (0 plain DOS, 1 OS/2,
// 2 Windows, 3 DESQview).
uint8_t HostKindForTest();
void SetFKeyHandler(FKeyProc handler);
void SetIdleHandler(IdleProc handler);
uint8_t GetKey();
// Seconds before the inactivity limit ends the key wait now running (the
// warning's time included while it is still to come).
int32_t InactivitySecondsLeft();
void InputLine(CountedString& s, uint8_t capacity, uint8_t max_len, bool clear);
[[noreturn]] void DoorHalt(uint8_t code);

// Back to the start state (handlers that do nothing, plain DOS).
void DoorInputReset();
