// What the pieces of the POSIX back-end tell each other; not for the lines.
#pragma once

#include <cstdint>

namespace posix {

// The sysop terminal's input descriptor while the console draws on it, else -1.
int ConsoleInputFd();
// Reads every key the terminal has into the key buffer, without blocking.
void ConsoleReadTerminal();
// Brings the terminal up to date with the video memory.
void ConsoleDraw();
// The terminal changed size.
void ConsoleResized();
// Every ordinary way out: the terminal back to normal, the last screen left
// readable (or, headless, a fatal-error report on standard error).
void ConsoleLeave(uint8_t code);
// The same in a crash signal handler: async-signal-safe calls only.
void ConsoleCrashRestore();

// The crash line of the call log for signal `sig`, if the program set one.
// Async-signal-safe.
void LogAtCrash(int sig);
// Local time: seconds since 1970 (UTC) and the zone's offset east of UTC.
void LocalClock(int64_t& utc_s, int32_t& utc_offset_s);

// Monotonic clock in nanoseconds.
int64_t MonotonicNs();
// Waits until the deadline (monotonic ns; 0: just look, -1: no deadline) or
// until a descriptor, a key or a signal wakes it. `is_wait` says whether a
// pending hangup may be acted on here.
bool ServiceUntil(int64_t deadline_ns, bool is_wait);

}  // namespace posix
