// One poll loop for every blocking wait of the POSIX back-end.
//
// The lines and the console register their descriptors here; every wait of
// the program (WaitMs, the idle calls, waiting for a key) runs ServiceUntil,
// so a byte that arrives on a line while the program waits is serviced at
// once.
#pragma once

#include <poll.h>

#include <functional>

namespace posix {

// Calls on_ready with what poll() reported (outside any signal context)
// whenever poll() reports one of `events` (or POLLHUP/POLLERR) on fd. A
// second WatchFd for the same fd replaces the first.
void WatchFd(int fd, short events, std::function<void(short revents)> on_ready);
void UnwatchFd(int fd);

// Runs at the start of every wait (not of a look), before its poll: where
// the lines write what the program sent since the last wait, and say which
// descriptors the wait watches.
void SetBeforeWait(std::function<void()> hook);

// One poll() over the watched descriptors, which SIGINT, SIGHUP, SIGTERM,
// SIGWINCH and SIGCONT also end (they are blocked outside the polls), at most
// timeout_ms (0: just look, negative: until something happens). Runs the
// callbacks of the ready descriptors and acts on a pending stop (see
// SetHangupHandler). Returns true if anything was ready.
bool ServiceFds(int timeout_ms);

// A hangup from the host's side other than a signal (the sysop's terminal
// went away): as SIGHUP, acted on at the next wait.
void NoteHangup();
// Called at the wait after a SIGWINCH (the terminal changed size) or a
// SIGCONT (a stopped door goes on, on a terminal the shell may have changed).
void SetResizeHandler(std::function<void()> handler);

// SIGHUP, SIGTERM and SIGINT are the host's order to stop, obeyed at the
// next wait wherever the program is (the dog's typing included), within the
// poll that takes the signal: SIGINT as Ctrl-Break (exit code 255), SIGHUP
// and SIGTERM with exit code 0, after the hangup handler (the lines set one
// that cuts their carrier, so that nothing waits on a caller the host has
// cut) and the exit procedures.
bool HangupRequested();
void SetHangupHandler(std::function<void()> handler);

// A restore that a crash signal runs before the process dies (it must be
// async-signal-safe: tcsetattr, fcntl, write). Up to eight; the last added
// runs first; one added again stays where it was. Ordinary ways out use the
// exit procedures instead.
void AddCrashRestore(void (*restore)());

// Installs the handlers for SIGINT (Ctrl-Break), SIGHUP and SIGTERM (a lost
// carrier), SIGWINCH, and every other signal that ends a process by default
// (faults, SIGQUIT, SIGUSR1, SIGALRM, the real-time signals...: the restores
// run and the log gets its line before the signal ends the process), and
// ignores SIGXFSZ and SIGPIPE so that a file size limit or a dead peer gives
// a failed write. Idempotent;
// the POSIX PC's start (start.h) calls it, and tests of the pieces without
// the start call it themselves.
void InstallSignalHandlers();

// True once ExitProgram has begun: the exit procedures run (the lines
// drain and let their descriptors go there), so the host's side may be
// half torn down.
bool ProgramExiting();

// Puts the watch list, hangup state, handlers and crash restores back to
// their start state.
void HostIoReset();

}  // namespace posix
