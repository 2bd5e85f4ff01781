// The local ANSI screen: an interpreter that renders the door's output, one
// byte at a time, on the sysop's text console.
#pragma once

#include <cstdint>

// Feeds one byte.
void LocalScreenChar(uint8_t c);
// Forgets any sequence being collected.
void AnsiReset();
// Back to the program-start state: AnsiReset, and the rendition flags and
// saved cursor position at their initial values.
void AnsiPowerOn();
