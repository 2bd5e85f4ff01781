// The poll loop of every wait: the watched descriptors, the poll set built
// from them, an exact wait's alarm. What the signals mean is
// host_signals.cpp's; a wait acts on them here.
#include "platform/posix/host_io.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/posix/host_calls.h"
#include "platform/posix/host_signals.h"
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

}  // namespace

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

void HostIoReset() {
  watches.clear();
  before_wait = nullptr;
  SignalsReset();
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
  if (deadline_ns == 0 && !is_wait && !ResizePending() && last_poll_end_ns >= 0 &&
      MonotonicNs() - last_poll_end_ns < kFreshLookNs)
    return false;
  if (is_wait) ActOnStopOrder();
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
  int n = ppoll(set.fds.data(), set.fds.size(), tp, PollSignalMask());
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
  ActOnResize();
  if (is_wait) ActOnStopOrder();
  return any;
}

bool ServiceFds(int timeout_ms) {
  int64_t deadline = timeout_ms < 0    ? -1
                     : timeout_ms == 0 ? 0
                                       : MonotonicNs() + int64_t{timeout_ms} * 1000000;
  return ServiceUntil(deadline, true);
}

}  // namespace posix
