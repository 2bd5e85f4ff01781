// What the poll loop (host_io.cpp) asks of the signal handling
// (host_signals.cpp); the rest of the back-end uses host_io.h.
#pragma once

#include <signal.h>

namespace posix {

// The signal mask a poll waits with: the program's, with SIGINT, SIGHUP,
// SIGTERM, SIGWINCH and SIGCONT let through. Null before
// InstallSignalHandlers (nothing to let through then).
const sigset_t* PollSignalMask();

// Whether a SIGWINCH or SIGCONT waits for ActOnResize.
bool ResizePending();
// Calls the resize handler once for what came since the last call.
void ActOnResize();

// At every wait, before and after its poll: the host's order to stop ends
// the program here. Ctrl-Break (SIGINT, Ctrl-C at the sysop's keyboard) as
// the console ends it, with 255; a hangup (SIGHUP, SIGTERM, the sysop's
// terminal gone) after the hangup handler, with 0. Nothing while the exit
// procedures run.
void ActOnStopOrder();

// Hangup and resize state, handlers and crash restores back to their start
// state; an own signal still blocked is taken and forgotten.
void SignalsReset();

}  // namespace posix
