// The signals of the POSIX back-end: what each one means to the door, how
// the handlers note it, and how the waits of the poll loop (host_io.cpp) act
// on it.
#include "platform/posix/host_signals.h"

#include <signal.h>
#include <time.h>

#include <csignal>
#include <initializer_list>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/posix/host_io.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

volatile std::sig_atomic_t hangup_pending = 0;
volatile std::sig_atomic_t resize_pending = 0;
std::function<void()> hangup_handler;
std::function<void()> resize_handler;
bool handlers_installed = false;
// Once a wait has begun to end the program on a hangup: the hangup
// handler may wait again before ExitProgram has begun.
bool stopping = false;

// SIGINT, SIGHUP, SIGTERM, SIGWINCH and SIGCONT are blocked but while a
// poll waits, which takes them atomically: one that comes just before the
// poll wakes it at once, without a self-pipe in every poll. Their handlers
// only note what came; the waits act on it. SIGCONT counts as a resize: a
// door that was stopped finds its terminal as the shell left it, its modes
// and its screen the shell's.
constexpr int kOwnSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGWINCH, SIGCONT};
sigset_t own_signals;
// The mask a poll waits with: the program's, the own signals taken out.
sigset_t wait_mask;

void OnBreak(int) {
  pc::RequestBreak();
}
void OnHangup(int sig) {
  pc::NoteHostEnd(sig == SIGTERM ? HostEnd::kTerminate : HostEnd::kHangup);
  hangup_pending = 1;
}
void OnResize(int) {
  resize_pending = 1;
}

constexpr int kMaxCrashRestores = 8;
void (*crash_restores[kMaxCrashRestores])() = {};
volatile std::sig_atomic_t crash_restore_count = 0;

bool OwnSignalPending(std::initializer_list<int> sigs) {
  if (!handlers_installed) return false;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig : sigs)
    if (sigismember(&pending, sig) == 1) return true;
  return false;
}

// The signals that end the process by default and that the door lets end
// it, after the restores and the log line: faults of its own, and the ones
// that someone sends (a core wanted, a timer or a limit that nothing in the
// door sets). SIGHUP, SIGTERM and SIGINT have their own meaning, SIGPIPE and
// SIGXFSZ are ignored, and SIGKILL cannot be caught.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGTRAP,
                                 SIGSYS,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGSTKFLT, SIGPWR,  SIGXCPU};

volatile std::sig_atomic_t restored = 0;

void OnFatal(int sig) {
  // Every fatal signal is blocked while this runs, so a second one waits
  // until the first has ended the process; a fault in here ends it at once.
  if (!restored) {
    restored = 1;
    for (int i = crash_restore_count - 1; i >= 0; --i) crash_restores[i]();
    LogAtCrash(sig);
  }
  signal(sig, SIG_DFL);
  raise(sig);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, sig);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

void Handle(int sig, void (*fn)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  // Blocked before their handlers go in: one that comes meanwhile waits for
  // the first poll.
  sigemptyset(&own_signals);
  for (int sig : kOwnSignals) sigaddset(&own_signals, sig);
  sigprocmask(SIG_BLOCK, &own_signals, &wait_mask);
  for (int sig : kOwnSignals) sigdelset(&wait_mask, sig);
  Handle(SIGINT, OnBreak, SA_RESTART);
  Handle(SIGHUP, OnHangup, SA_RESTART);
  Handle(SIGTERM, OnHangup, SA_RESTART);
  Handle(SIGWINCH, OnResize, SA_RESTART);
  Handle(SIGCONT, OnResize, SA_RESTART);
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int sig : kFatalSignals) sigaddset(&fatal, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&fatal, sig);
  struct sigaction sa {};
  sa.sa_handler = OnFatal;
  sa.sa_mask = fatal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

void AddCrashRestore(void (*restore)()) {
  for (int i = 0; i < crash_restore_count; ++i)
    if (crash_restores[i] == restore) return;
  if (crash_restore_count >= kMaxCrashRestores) return;
  crash_restores[crash_restore_count] = restore;
  crash_restore_count = crash_restore_count + 1;
}

bool HangupRequested() {
  // One still blocked is taken by the next poll.
  return hangup_pending != 0 || OwnSignalPending({SIGHUP, SIGTERM});
}
void SetHangupHandler(std::function<void()> handler) {
  hangup_handler = std::move(handler);
}

void NoteHangup() {
  pc::NoteHostEnd(HostEnd::kHangup);
  hangup_pending = 1;
}

void SetResizeHandler(std::function<void()> handler) {
  resize_handler = std::move(handler);
}

const sigset_t* PollSignalMask() {
  return handlers_installed ? &wait_mask : nullptr;
}

bool ResizePending() {
  return resize_pending != 0;
}

void ActOnResize() {
  if (!resize_pending) return;
  resize_pending = 0;
  if (resize_handler) resize_handler();
}

void ActOnStopOrder() {
  // The exit procedures' own waits: the program is ending already.
  if (stopping || ProgramExiting()) return;
  pc::CheckBreak();
  if (!hangup_pending) return;
  hangup_pending = 0;
  stopping = true;
  if (hangup_handler) hangup_handler();
  ExitProgram(0);
}

void SignalsReset() {
  hangup_pending = 0;
  resize_pending = 0;
  hangup_handler = nullptr;
  resize_handler = nullptr;
  stopping = false;
  crash_restore_count = 0;
  restored = 0;
  // An own signal still blocked belongs to the program that is gone.
  const timespec none{};
  while (handlers_installed && sigtimedwait(&own_signals, nullptr, &none) > 0) {
  }
}

}  // namespace posix
