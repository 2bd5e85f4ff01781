#include "platform/posix/host_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
};
std::map<int, Watch> watches;
std::function<void()> before_wait;

volatile std::sig_atomic_t hangup_pending = 0;
volatile std::sig_atomic_t resize_pending = 0;
std::function<bool()> hangup_handler;
std::function<void()> resize_handler;
bool handlers_installed = false;
int wake_pipe[2] = {-1, -1};

constexpr int kMaxCrashRestores = 8;
void (*crash_restores[kMaxCrashRestores])() = {};
volatile std::sig_atomic_t crash_restore_count = 0;

void Wake() {
  if (wake_pipe[1] < 0) return;
  int saved = errno;
  char b = 1;
  ssize_t n = write(wake_pipe[1], &b, 1);
  (void)n;  // a full pipe already wakes the poll
  errno = saved;
}

void OnBreak(int) {
  pc::RequestBreak();
  Wake();
}
void OnHangup(int sig) {
  pc::NoteHostEnd(sig == SIGTERM ? HostEnd::kTerminate : HostEnd::kHangup);
  hangup_pending = 1;
  Wake();
}
void OnResize(int) {
  resize_pending = 1;
  Wake();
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

void DrainWakePipe() {
  char buf[64];
  while (read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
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
  if (pipe(wake_pipe) == 0) {
    for (int fd : wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  Handle(SIGINT, OnBreak, SA_RESTART);
  Handle(SIGHUP, OnHangup, SA_RESTART);
  Handle(SIGTERM, OnHangup, SA_RESTART);
  Handle(SIGWINCH, OnResize, SA_RESTART);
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
  watches[fd] = Watch{events, std::move(on_ready)};
}

void SetBeforeWait(std::function<void()> hook) {
  before_wait = std::move(hook);
}

void UnwatchFd(int fd) {
  watches.erase(fd);
}

bool HangupRequested() {
  return hangup_pending != 0;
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
  if (wake_pipe[0] >= 0) DrainWakePipe();
}

bool ServiceUntil(int64_t deadline_ns, bool is_wait) {
  if (is_wait) ActOnHangup();
  if (is_wait && before_wait) before_wait();
  std::vector<pollfd> fds;
  std::vector<int> watched;
  if (wake_pipe[0] >= 0) fds.push_back({wake_pipe[0], POLLIN, 0});
  size_t first_watch = fds.size();
  for (const auto& [fd, w] : watches) {
    fds.push_back({fd, w.events, 0});
    watched.push_back(fd);
  }

  timespec timeout{};
  timespec* tp = &timeout;
  if (deadline_ns < 0) {
    tp = nullptr;
  } else if (deadline_ns > 0) {
    int64_t left = deadline_ns - MonotonicNs();
    if (left < 0) left = 0;
    timeout.tv_sec = static_cast<time_t>(left / 1000000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000000);
  }
  int n = ppoll(fds.data(), fds.size(), tp, nullptr);
  bool any = false;
  if (n > 0) {
    if (wake_pipe[0] >= 0 && fds[0].revents != 0) {
      DrainWakePipe();
      any = true;
    }
    for (size_t i = first_watch; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      any = true;
      // A callback may unwatch itself or others.
      auto it = watches.find(watched[i - first_watch]);
      if (it == watches.end()) continue;
      auto fn = it->second.on_ready;
      if (fn) fn(fds[i].revents);
    }
  }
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
