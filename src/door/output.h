// Door output: the one path by which every character of a call reaches the
// caller (in remote mode) and the sysop's local screen, with theme-colour
// codes, lines, and the ANSI helpers for colour, cursor position and clear.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

// Door-wide state, shared with door input and the life cycle.
extern bool LocalMode;                // no caller line; set by DoorStart
extern CountedString ThemeColour[3];  // codes ~1, ~2, ~3 (at most 10 bytes each)

void SendChar(uint8_t c);
void SendNewLine();
void SendString(const CountedString& s);
void SendLine(const CountedString& s);
CountedString AnsiColour(uint8_t colour);
void SetColour(uint8_t colour);
void DoorGotoXY(uint8_t x, uint8_t y);
void DoorClearScreen();

// Resets the door-wide output state to its initial values.
void DoorOutputReset();

// Every byte SendChar emits is also handed to the tap, when one is set;
// lets tests and tools watch the door's output stream. The tap belongs to
// whoever watches: DoorOutputReset leaves it as it is.
using OutputTap = void (*)(uint8_t c);
void SetOutputTap(OutputTap tap);
