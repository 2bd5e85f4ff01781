// What the pieces of the POSIX back-end tell each other; not for the lines.
#pragma once

#include <cstdint>

namespace posix {

// Brings the terminal up to date with the video memory.
void ConsoleDraw();
// Every ordinary way out: the terminal back to normal, the last screen left
// readable (or, headless, a fatal-error report on standard error).
void ConsoleLeave(uint8_t code);

// The crash line of the call log for signal `sig`, if the program set one.
// Async-signal-safe.
void LogAtCrash(int sig);
// Local time: seconds since 1970 (UTC) and the zone's offset east of UTC.
void LocalClock(int64_t& utc_s, int32_t& utc_offset_s);
// The wall clock (or a test's, SetWallClock), microseconds since 1970.
int64_t WallUs();

// ExitProgram as in a process that has not begun to end.
void ExitReset();
// Forgets why the last file read failed.
void FilesReset();

// Waits until the deadline (monotonic ns; 0: just look, -1: no deadline) or
// until a descriptor, a key or a signal wakes it. `is_wait` says whether a
// pending hangup may be acted on here. An `exact` wait wakes at its
// deadline to the microsecond: a plain poll's timeout is allowed to run late
// by a thousandth of its length (0.15 ms on a 150-ms wait).
bool ServiceUntil(int64_t deadline_ns, bool is_wait, bool exact = false);

}  // namespace posix
