// The local ANSI screen: an interpreter that renders the door's output, one
// byte at a time, on the sysop's text console.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/counted_string.h"

// Feeds one byte.
void LocalScreenChar(uint8_t c);
// Forgets any sequence being collected.
void AnsiReset();
// Back to the program-start state: AnsiReset, and the rendition flags and
// saved cursor position at their initial values.
void AnsiPowerOn();

// --- Interpreter state (one instance) ---
constexpr int kPendingSize = 10;
constexpr int kParamCount = 5;
constexpr int kParamDigits = 5;

// 0 normal text, 1 after ESC, 2 after ESC[, 3 just after a ";", 4 inside a
// number.
extern uint8_t AnsiState;
// The bytes of the sequence being collected, oldest first (without the ESC).
extern uint8_t Pending[kPendingSize];
extern uint8_t PendingCount;
// Parameters 1..5 live at indices 0..4.
extern CountedString ParamText[kParamCount];
extern int16_t ParamValue[kParamCount];
extern bool ParamMissing[kParamCount];
// The parameter being collected (1..5); at execution, the number of them.
extern uint8_t ParamIndex;
// Right-most column and bottom row used by the erase commands.
extern int16_t ScreenWidth;
extern int16_t ScreenHeight;
extern bool Reverse;
extern bool Bold;
extern bool Blink;
// Cursor position stored by SCP.
extern uint8_t SavedX;
extern uint8_t SavedY;

// --- Steps of the interpreter ---
void PendingPush(uint8_t c);
std::optional<uint8_t> PendingPop();
void AppendParamDigit(uint8_t c);
// Shows every pending byte as text and forgets the sequence.
void Flush();
void ExecuteAnsi(uint8_t final_byte);
// Targets below 1 become 1; the console refuses one off the screen.
void GotoXYClamped(int x, int y);
void ClearToColumn(int from, int to);
void EraseRange(int x1, int y1, int x2, int y2);
// The PC colour of ANSI colour number 0..7.
uint8_t PcColour(int ansi);
