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

// The interpreter's state and steps: only the screen itself, its tests and
// its fuzz target use them.
namespace ansi {

constexpr int kPendingSize = 10;
constexpr int kParamCount = 5;
constexpr int kParamDigits = 5;

// Where the interpreter stands in a sequence.
enum class State : uint8_t {
  Text,            // normal text
  AfterEsc,        // just after ESC
  AfterCsi,        // just after ESC[
  AfterSeparator,  // just after a ";" inside ESC[
  InNumber,        // inside a parameter's digits
};

extern State AnsiState;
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
// Rendition flags kept between SGR sequences.
extern bool Reverse;
extern bool Bold;
extern bool Blink;
// Cursor position stored by SCP.
extern uint8_t SavedX;
extern uint8_t SavedY;

// Appends to Pending while there is room; further bytes are dropped.
void PendingPush(uint8_t c);
std::optional<uint8_t> PendingPop();
// Appends to the parameter being collected, keeping at most kParamDigits.
void AppendParamDigit(uint8_t c);
// Abandons the sequence: every pending byte is written as its glyph (a form
// feed too), then AnsiReset.
void Flush();
// Runs the sequence that `final_byte` ends.
void ExecuteAnsi(uint8_t final_byte);
// The one place a sequence's cursor target is clamped: targets below 1
// become 1; one off the screen is refused by the console.
void GotoXYClamped(int x, int y);
void ClearToColumn(int from, int to);
void EraseRange(int x1, int y1, int x2, int y2);
// The PC colour of ANSI colour number 0..7.
uint8_t PcColour(int ansi);

}  // namespace ansi
