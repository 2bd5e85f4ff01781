// The sysop's console on a POSIX terminal.
#pragma once

#include <string>

namespace posix {

// Makes the console ready for the waits: the terminal's size changes and a
// crash restore. The terminal itself is taken at the first draw or key poll,
// not here: a line that takes standard input and output for the caller
// (ConsoleGoHeadless) may come first, and the caller must not get the
// terminal's set-up. Called from the POSIX PC's start; again, after a
// fresh start in tests, it changes nothing.
void ConsoleOpen();

// From now on nothing is drawn and no local keys come; the video memory is
// still kept. Called when a COM port takes the process's standard input and
// output for the caller, possibly before anything was drawn.
void ConsoleGoHeadless();

// Shows `text` alone on the sysop's terminal until the door's screen is
// next drawn: what the door waits for before it has a screen to show (a
// caller on a listening port). Keys are read from then on.
void ConsoleWaitNotice(const std::string& text);

// Whether the console draws on the sysop's terminal (false until the first
// draw or key poll decided it, and when headless).
bool ConsoleOnTerminal();

// The console as before its first draw or key poll (the terminal given
// back first if it had it), for a fresh PC in tests.
void ConsoleReset();

}  // namespace posix
