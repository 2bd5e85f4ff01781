// A sysop's terminal that takes nothing (a host's pty that nobody reads)
// would hold a write to it, and with it the caller, for good: the door's
// own signals wait for its next poll. A write that has not finished after
// kStalledScreenS is let go by discarding what the terminal holds, again
// every second while it stays stuck, and the door goes on without its
// screen. The timer's signal is one the door has no other use for; one
// sent by anything but the timer is ignored.
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/console_internal.h"
#include "platform/posix/console_posix.h"

namespace posix::console {
namespace {

constexpr int kStallSignal = SIGURG;
timer_t stall_timer{};
bool stall_timer_made = false;
volatile sig_atomic_t screen_stalled = 0;

void OnStalledScreen(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER) return;
  screen_stalled = 1;
  tcflush(STDOUT_FILENO, TCOFLUSH);
}

void Arm(int seconds) {
  if (!stall_timer_made) return;
  itimerspec when{};
  when.it_value.tv_sec = seconds;
  when.it_interval.tv_sec = seconds > 0 ? 1 : 0;
  timer_settime(stall_timer, 0, &when, nullptr);
}

}  // namespace

void MakeStallTimer() {
  if (stall_timer_made) return;
  struct sigaction sa {};
  sa.sa_sigaction = OnStalledScreen;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(kStallSignal, &sa, nullptr);
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = kStallSignal;
  stall_timer_made = timer_create(CLOCK_MONOTONIC, &ev, &stall_timer) == 0;
}

StallGuard::StallGuard() {
  Arm(kStalledScreenS);
}
StallGuard::~StallGuard() {
  Arm(0);
}

void LetStalledScreenGo() {
  if (!Drawing() || !screen_stalled) return;
  ConsoleGoHeadless();
  StallGuard guard;
  std::fprintf(stderr,
               "vuffel: the local screen took nothing for %d s; the call goes on without it\n",
               kStalledScreenS);
  std::fflush(stderr);
}

void StallReset() {
  screen_stalled = 0;
}

}  // namespace posix::console
