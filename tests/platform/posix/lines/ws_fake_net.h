// A played system for the WebSocket opener's connections (WsNet): its own
// clock, a listener whose backlog the test fills, and connections whose
// bytes, ends and room to send are the test's. Used by the opener's tests
// and its fuzz target.
#pragma once

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/lines/line_ws_pending.h"

namespace posix::testing_net {

class FakeNet final : public WsNet {
 public:
  static constexpr int kListener = 3;

  struct Conn {
    std::string waiting;  // sent by the peer, not yet taken
    bool peer_done = false;
    std::string got;  // what the door sent
    size_t room = 1 << 20;
    bool accepted = false;
    bool closed = false;
    int64_t came_us = 0;
    int64_t accepted_us = -1;
    int64_t closed_us = -1;
  };

  // A new connection in the listener's backlog at `at_us`, its first bytes
  // with it; its descriptor.
  int Connect(int64_t at_us, std::string bytes = "", bool done = false) {
    int fd = next_fd_++;
    At(at_us, [this, fd, bytes, done] {
      Conn& c = conns_[fd];
      c.waiting = bytes;
      c.peer_done = done;
      c.came_us = now_us_;
      backlog_.push_back(fd);
    });
    return fd;
  }
  // Something that happens at `at_us` (bytes sent, the peer's end).
  void At(int64_t at_us, std::function<void()> what) { events_.insert({at_us, std::move(what)}); }
  void Send(int64_t at_us, int fd, std::string bytes) {
    At(at_us, [this, fd, bytes] { conns_[fd].waiting += bytes; });
  }
  void End(int64_t at_us, int fd) {
    At(at_us, [this, fd] { conns_[fd].peer_done = true; });
  }
  // A connection handed over rather than accepted.
  Conn& Handed(int fd) {
    Conn& c = conns_[fd];
    c.accepted = true;
    return c;
  }
  Conn& Of(int fd) { return conns_[fd]; }
  const std::map<int, Conn>& All() const { return conns_; }
  size_t MostOpen() const { return most_open_; }
  size_t Backlog() const { return backlog_.size(); }
  bool Waiting() const { return !events_.empty(); }

  int64_t NowUs() override { return now_us_; }

  int Poll(std::vector<pollfd>& fds, int timeout_ms) override {
    RunDue();
    int ready = Readiness(fds);
    if (ready > 0) return ready;
    int64_t until = now_us_ + int64_t{timeout_ms} * 1000;
    if (!events_.empty()) until = std::min(until, events_.begin()->first);
    now_us_ = std::max(now_us_, until);
    RunDue();
    return Readiness(fds);
  }

  int Accept(int listener) override {
    if (listener != kListener || backlog_.empty()) {
      errno = EAGAIN;
      return -1;
    }
    int fd = backlog_.front();
    backlog_.pop_front();
    conns_[fd].accepted = true;
    conns_[fd].accepted_us = now_us_;
    ++open_;
    most_open_ = std::max(most_open_, open_);
    return fd;
  }

  ssize_t Peek(int fd, char* buf, size_t n) override {
    Conn& c = conns_[fd];
    if (c.waiting.empty()) {
      if (c.peer_done) return 0;
      errno = EAGAIN;
      return -1;
    }
    n = std::min(n, c.waiting.size());
    std::copy_n(c.waiting.data(), n, buf);
    return static_cast<ssize_t>(n);
  }

  void Consume(int fd, size_t n) override {
    Conn& c = conns_[fd];
    c.waiting.erase(0, std::min(n, c.waiting.size()));
  }

  ssize_t Send(int fd, const char* data, size_t n) override {
    Conn& c = conns_[fd];
    if (c.peer_done && c.waiting.empty() && c.room == 0) {
      errno = EPIPE;
      return -1;
    }
    if (c.room == 0) {
      errno = EAGAIN;
      return -1;
    }
    n = std::min(n, c.room);
    c.got.append(data, n);
    c.room -= n;
    return static_cast<ssize_t>(n);
  }

  void Close(int fd) override {
    Conn& c = conns_[fd];
    if (c.closed || !c.accepted) ++closed_twice_;
    c.closed = true;
    c.closed_us = now_us_;
    --open_;
  }

  std::vector<WsOrigin> DoorOrigins(int) override { return {{"http", "127.0.0.1", 8023}}; }

  // Descriptors the door closed more than once, or closed without having
  // accepted them.
  int closed_twice_ = 0;

 private:
  void RunDue() {
    while (!events_.empty() && events_.begin()->first <= now_us_) {
      auto what = std::move(events_.begin()->second);
      events_.erase(events_.begin());
      what();
    }
  }
  int Readiness(std::vector<pollfd>& fds) {
    int ready = 0;
    for (pollfd& p : fds) {
      p.revents = 0;
      if (p.fd == kListener) {
        if (!backlog_.empty()) p.revents = POLLIN;
      } else {
        const Conn& c = conns_[p.fd];
        if ((p.events & POLLIN) && (!c.waiting.empty() || c.peer_done)) p.revents |= POLLIN;
        if ((p.events & POLLOUT) && c.room > 0) p.revents |= POLLOUT;
      }
      if (p.revents != 0) ++ready;
    }
    return ready;
  }

  int64_t now_us_ = 0;
  int next_fd_ = 10;
  std::multimap<int64_t, std::function<void()>> events_;
  std::deque<int> backlog_;
  std::map<int, Conn> conns_;
  size_t open_ = 0;
  size_t most_open_ = 0;
};

}  // namespace posix::testing_net
