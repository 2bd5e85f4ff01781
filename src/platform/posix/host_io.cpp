#include "platform/posix/host_io.h"

#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

struct Watch {
  short events;
  std::function<void(short)> on_ready;
  uint32_t serial;  // which WatchFd made it
};
std::map<int, Watch> watches;
uint32_t watch_serial = 0;
std::function<void()> before_wait;

// The poll set of the watches, built again only when they change: an idle
// door wakes once a second and would otherwise allocate and fill it anew at
// every wake.
struct PollSet {
  std::vector<pollfd> fds;  // the watches, then the exact wait's alarm
  std::vector<int> watched;
};
PollSet poll_set;
bool poll_set_stale = true;
// A callback that waits again gets a set of its own: the outer wait is still
// walking poll_set.
int service_depth = 0;

// An exact wait's alarm (-1 until first needed; none if it cannot be made).
int deadline_timer = -1;
bool deadline_timer_tried = false;

// When the last poll returned, and how long a look after it is still news
// to no one (see ServiceUntil).
int64_t last_poll_end_ns = -1;
constexpr int64_t kFreshLookNs = 1000000;

volatile std::sig_atomic_t hangup_pending = 0;
volatile std::sig_atomic_t resize_pending = 0;
std::function<bool()> hangup_handler;
std::function<void()> resize_handler;
bool handlers_installed = false;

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

bool hangup_acting = false;

void ActOnHangup() {
  if (!hangup_pending || hangup_acting) return;
  hangup_pending = 0;
  if (hangup_handler && hangup_handler()) return;
  hangup_acting = true;  // the exit procedures may wait again
  ExitProgram(0);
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

void WatchFd(int fd, short events, std::function<void(short)> on_ready) {
  watches[fd] = Watch{events, std::move(on_ready), ++watch_serial};
  poll_set_stale = true;
}

void SetBeforeWait(std::function<void()> hook) {
  before_wait = std::move(hook);
}

void UnwatchFd(int fd) {
  watches.erase(fd);
  poll_set_stale = true;
}

bool HangupRequested() {
  // One still blocked is taken by the next poll.
  return hangup_pending != 0 || OwnSignalPending({SIGHUP, SIGTERM});
}
void SetHangupHandler(std::function<void()> handler) {
  if (!handler) {
    hangup_handler = nullptr;
    return;
  }
  hangup_handler = [h = std::move(handler)] {
    h();
    return true;
  };
}
void SetLineHangupHandler(std::function<bool()> handler) {
  hangup_handler = std::move(handler);
}

void NoteHangup() {
  pc::NoteHostEnd(HostEnd::kHangup);
  hangup_pending = 1;
}

void SetResizeHandler(std::function<void()> handler) {
  resize_handler = std::move(handler);
}

void HostIoReset() {
  watches.clear();
  before_wait = nullptr;
  hangup_pending = 0;
  resize_pending = 0;
  hangup_handler = nullptr;
  resize_handler = nullptr;
  hangup_acting = false;
  crash_restore_count = 0;
  restored = 0;
  // An own signal still blocked belongs to the program that is gone.
  const timespec none{};
  while (handlers_installed && sigtimedwait(&own_signals, nullptr, &none) > 0) {
  }
  poll_set_stale = true;
  last_poll_end_ns = -1;
}

namespace {

void BuildPollSet(PollSet& set) {
  set.fds.clear();
  set.watched.clear();
  for (const auto& [fd, w] : watches) {
    set.fds.push_back({fd, w.events, 0});
    set.watched.push_back(fd);
  }
}

// Arms the exact-wait alarm for `deadline_ns`; false if there is none.
bool ArmDeadline(int64_t deadline_ns) {
  if (!deadline_timer_tried) {
    deadline_timer_tried = true;
    deadline_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  }
  if (deadline_timer < 0) return false;
  itimerspec at{};
  at.it_value.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
  at.it_value.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
  // Re-arming also clears an expiry no one read.
  return timerfd_settime(deadline_timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
}

}  // namespace

bool ServiceUntil(int64_t deadline_ns, bool is_wait, bool exact) {
  // A look (no wait) within a millisecond of the last poll can only find
  // what came since, and the next wait's poll finds that at once: the key
  // poll that follows every idle call is spared its system call. A loop
  // that only looks still gets a real poll every millisecond.
  if (deadline_ns == 0 && !is_wait && !resize_pending && last_poll_end_ns >= 0 &&
      MonotonicNs() - last_poll_end_ns < kFreshLookNs)
    return false;
  if (is_wait) ActOnHangup();
  if (is_wait && before_wait) before_wait();
  PollSet nested;
  PollSet& set = service_depth > 0 ? nested : poll_set;
  if (service_depth > 0 || poll_set_stale) {
    BuildPollSet(set);
    if (service_depth == 0) poll_set_stale = false;
  }

  timespec timeout{};
  timespec* tp = &timeout;
  bool armed = false;
  if (deadline_ns < 0) {
    tp = nullptr;
  } else if (deadline_ns > 0) {
    int64_t left = deadline_ns - MonotonicNs();
    if (left < 0) left = 0;
    timeout.tv_sec = static_cast<time_t>(left / 1000000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000000);
    // The alarm wakes the poll at the deadline; the timeout stays as the
    // bound should the alarm be late.
    armed = exact && left > 0 && ArmDeadline(deadline_ns);
  }
  if (armed) set.fds.push_back({deadline_timer, POLLIN, 0});
  ++service_depth;
  int n = ppoll(set.fds.data(), set.fds.size(), tp, handlers_installed ? &wait_mask : nullptr);
  // A signal that ended the poll is news too: its handler has run.
  bool any = n < 0 && errno == EINTR;
  last_poll_end_ns = MonotonicNs();
  if (armed) set.fds.pop_back();
  if (n > 0) {
    for (size_t i = 0; i < set.watched.size(); ++i) {
      if (set.fds[i].revents == 0) continue;
      any = true;
      // A callback may unwatch itself or others, so it runs moved out of
      // its watch and goes back only to the same watch (a copy would
      // allocate at every key the caller sends).
      int fd = set.watched[i];
      auto it = watches.find(fd);
      if (it == watches.end() || !it->second.on_ready) continue;
      uint32_t serial = it->second.serial;
      std::function<void(short)> fn = std::move(it->second.on_ready);
      fn(set.fds[i].revents);
      it = watches.find(fd);
      if (it != watches.end() && it->second.serial == serial) it->second.on_ready = std::move(fn);
    }
  }
  --service_depth;
  if (resize_pending) {
    resize_pending = 0;
    if (resize_handler) resize_handler();
  }
  if (is_wait) ActOnHangup();
  return any;
}

bool ServiceFds(int timeout_ms) {
  int64_t deadline = timeout_ms < 0    ? -1
                     : timeout_ms == 0 ? 0
                                       : MonotonicNs() + int64_t{timeout_ms} * 1000000;
  return ServiceUntil(deadline, true);
}

}  // namespace posix
