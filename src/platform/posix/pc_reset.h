// The POSIX PC as a fresh process has it, before its start: for tests, which
// run one piece after another in one process (as sim::Reset is for the
// simulated PC).
#pragma once

namespace posix {

// Lets every line go, then puts back the watch list, the hangup state and
// handlers, the crash restores, the lines' state, the console's mode, the
// shared PC (keys, exit procedures, video, open files), the call log, the
// random numbers, the sysop's settings, the end of the program and the last
// file error. The signal handlers stay installed, as a process keeps them.
void ResetPosixPc();

}  // namespace posix
