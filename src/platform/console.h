// The local console: the sysop's text screen, keyboard, cursor shape, the
// BIOS wait and a random source. The door relies on these operations and on
// nothing else of the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Brings the console up: a graphics mode is switched to 80 x 25 colour text,
// and ConsoleAttr starts as the attribute under the cursor with blink cleared.
void ConsoleInit();

// The current attribute: bits 0..3 foreground (3 = bright), 4..6 background,
// 7 blink. Readable and writable by the door.
extern uint8_t ConsoleAttr;

// Writes a code-page-437 glyph at the cursor in ConsoleAttr and advances.
// CR, LF, backspace, wrapping and scrolling as on the PC; BEL (7) sounds the
// speaker instead of printing.
void ConsoleWrite(uint8_t c);
uint8_t ConsoleWhereX();
uint8_t ConsoleWhereY();
// A position off the screen is ignored.
void ConsoleGotoXY(uint8_t x, uint8_t y);
void ConsoleClear();
void ConsoleClearEol();
uint8_t ConsoleRightEdge();

bool ConsoleKeyPressed();
// The next local key; an extended key arrives as 0 followed by its scan code.
uint8_t ConsoleReadKey();

// Whether screen writes go straight to video memory.
void ConsoleBypassBios(bool on);
// Start line after end line hides the cursor.
void SetCursorShape(uint8_t start, uint8_t end);

// The BIOS wait: blocks for `ms` milliseconds.
void WaitMs(int32_t ms);

// A uniform integer 0..n-1 (0 when n < 1).
int32_t RandomBelow(int32_t n);
// Seeds the random source from the time of day.
void SeedRandom();

// --- For the sysop alone: nothing of it is in the video memory ---

// The status line: one line of code-page-437 text (cut to 80 bytes) shown
// below the 80 x 25 screen when the sysop's terminal has a row for it. On
// one without, it is shown over row 25 only when asked for, and hiding it
// gives row 25 back as the screen has it.
void ConsoleStatusText(std::string_view text);
bool ConsoleStatusShown();
void ConsoleShowStatus(bool on);
// False once nothing drawn can ever be seen (a door running headless under
// its BBS): the status line need not be kept up then.
bool ConsoleHasScreen();

// What stands behind COM `port` on this machine, in the sysop's words (""
// when there is nothing to say).
std::string ConsoleLineName(uint8_t port);
