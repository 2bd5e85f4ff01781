#include "platform/posix/lines/line_ws_pending.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace posix {
namespace {

// One connection on its way: its request read, then its answer written.
struct Pending {
  int in = -1;
  int out = -1;
  bool owned = true;  // a handed-over connection is never closed here
  std::unique_ptr<WsHandshake> handshake;
  std::string answer;
  size_t sent = 0;
  bool answered = false;  // the answer is made; reading is over
  int64_t came_us = 0;
  int64_t deadline_us = 0;
};

enum class Step { kGoing, kDone, kUpgraded };

Step WriteAnswer(WsNet& net, Pending& p) {
  while (p.sent < p.answer.size()) {
    ssize_t n = net.Send(p.out, p.answer.data() + p.sent, p.answer.size() - p.sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kGoing;
    if (n <= 0) return Step::kDone;  // gone
    p.sent += static_cast<size_t>(n);
  }
  return p.handshake->Status() == 101 ? Step::kUpgraded : Step::kDone;
}

Step Serve(WsNet& net, Pending& p, short revents, int64_t now_us) {
  if (!p.answered && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    // The request is peeked at and only its own bytes are taken: frames
    // sent along with it stay on the connection for the line to read.
    char buf[4096];
    ssize_t n = net.Peek(p.in, buf, sizeof buf);
    if (n == 0) return Step::kDone;  // closed without a request
    if (n < 0) return errno == EAGAIN || errno == EINTR ? Step::kGoing : Step::kDone;
    const size_t got = static_cast<size_t>(n);
    WsHandshake::Result result = p.handshake->Feed(buf, got);
    net.Consume(p.in, result == WsHandshake::Result::kMore
                          ? got
                          : got - std::min(got, p.handshake->Rest().size()));
    if (result == WsHandshake::Result::kMore) return Step::kGoing;
    p.answered = true;
    p.answer = p.handshake->Response();
    p.deadline_us = now_us + int64_t{kWsResponseMs} * 1000;
  }
  if (p.answered) return WriteAnswer(net, p);
  return Step::kGoing;
}

void Finish(WsNet& net, Pending& p) {
  if (p.owned) net.Close(p.in);
}

// The oldest connection that has not sent its whole request, which makes
// room for a new one; conns.end() when every one has.
std::vector<Pending>::iterator OldestSilent(std::vector<Pending>& conns) {
  auto oldest = conns.end();
  for (auto c = conns.begin(); c != conns.end(); ++c)
    if (!c->answered && (oldest == conns.end() || c->came_us < oldest->came_us)) oldest = c;
  return oldest;
}

// Why a handed-over connection came to nothing.
std::string Failure(const Pending& p, bool timed_out) {
  if (p.answered) return "the answer was not taken";
  if (timed_out)
    return "no whole request came within " + std::to_string(kWsRequestMs / 1000) + " s";
  return "the connection closed without a request";
}

enum class Outcome { kCaller, kAnswered, kFailed };

// Serves `conns` (and new ones of `listener`, when there is one) until one
// upgrades.
Outcome Run(WsNet& net, int listener, std::vector<Pending>& conns, const WsPolicy& policy,
            const WsKeepWaiting& keep_waiting, WsCaller& caller, int& status, std::string& error) {
  std::vector<pollfd> fds;
  Outcome outcome = Outcome::kFailed;
  for (;;) {
    if (keep_waiting && !keep_waiting()) {
      error = "no caller came";
      break;
    }
    int64_t now = net.NowUs();
    fds.clear();
    int64_t next_us = now + 100'000;
    for (const Pending& p : conns) {
      fds.push_back(p.answered ? pollfd{p.out, POLLOUT, 0} : pollfd{p.in, POLLIN, 0});
      next_us = std::min(next_us, p.deadline_us);
    }
    const bool take_new =
        listener >= 0 && (conns.size() < kWsMaxPending || OldestSilent(conns) != conns.end());
    if (take_new) fds.push_back({listener, POLLIN, 0});
    if (fds.empty()) break;  // the handed-over connection is done
    int timeout_ms = static_cast<int>(std::max<int64_t>(0, (next_us - now + 999) / 1000));
    int ready = net.Poll(fds, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      error = std::string("waiting for a caller: ") + std::strerror(errno);
      break;
    }
    now = net.NowUs();
    for (size_t i = conns.size(); i-- > 0;) {
      Pending& p = conns[i];
      Step step = Serve(net, p, ready > 0 ? fds[i].revents : 0, now);
      if (step == Step::kUpgraded) {
        caller.fd = p.in;
        caller.subprotocol = p.handshake->Subprotocol();
        status = 101;
        p.owned = false;
        for (Pending& other : conns) Finish(net, other);
        conns.clear();
        return Outcome::kCaller;
      }
      const bool timed_out = step == Step::kGoing && now >= p.deadline_us;
      if (step == Step::kDone || timed_out) {
        if (!p.owned) {
          if (p.answered) status = p.handshake->Status();
          if (p.answered && p.sent == p.answer.size()) {
            outcome = Outcome::kAnswered;
          } else {
            error = Failure(p, timed_out);
          }
        }
        Finish(net, p);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (!take_new || ready <= 0 || (fds.back().revents & POLLIN) == 0) continue;
    // The connections that wait are taken while there are slots; when
    // they are full, the one the listener shows takes the place of the
    // oldest that has not sent its request, so that behind a crowd of
    // silent ones the caller's comes in turn at once.
    for (size_t taken = 0; taken < kWsMaxPending; ++taken) {
      if (conns.size() >= kWsMaxPending) {
        auto oldest = OldestSilent(conns);
        if (taken > 0 || oldest == conns.end()) break;  // no newcomer is known to wait, or no room
        Finish(net, *oldest);
        conns.erase(oldest);
      }
      int fd = net.Accept(listener);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
          break;
        error = std::string("accepting a caller: ") + std::strerror(errno);
        for (Pending& p : conns) Finish(net, p);
        conns.clear();
        return Outcome::kFailed;
      }
      Pending p;
      p.in = p.out = fd;
      p.handshake = std::make_unique<WsHandshake>(policy, net.DoorOrigins(fd));
      p.came_us = now;
      p.deadline_us = now + int64_t{kWsRequestMs} * 1000;
      conns.push_back(std::move(p));
    }
  }
  for (Pending& p : conns) Finish(net, p);
  conns.clear();
  caller.fd = -1;
  return outcome;
}

}  // namespace

bool WsServeListener(WsNet& net, int listener, const WsPolicy& policy,
                     const WsKeepWaiting& keep_waiting, WsCaller& caller, std::string& error) {
  std::vector<Pending> conns;
  int status = 0;
  return Run(net, listener, conns, policy, keep_waiting, caller, status, error) == Outcome::kCaller;
}

WsHandedResult WsServeHanded(WsNet& net, int in_fd, int out_fd, const WsPolicy& policy,
                             const WsKeepWaiting& keep_waiting, WsCaller& caller, int& status,
                             std::string& error) {
  std::vector<Pending> conns(1);
  Pending& p = conns[0];
  p.in = in_fd;
  p.out = out_fd;
  p.owned = false;
  p.handshake = std::make_unique<WsHandshake>(policy, net.DoorOrigins(in_fd));
  p.came_us = net.NowUs();
  p.deadline_us = p.came_us + int64_t{kWsRequestMs} * 1000;
  status = 0;
  switch (Run(net, -1, conns, policy, keep_waiting, caller, status, error)) {
    case Outcome::kCaller:
      return WsHandedResult::kCaller;
    case Outcome::kAnswered:
      return WsHandedResult::kAnswered;
    case Outcome::kFailed:
      break;
  }
  return WsHandedResult::kFailed;
}

}  // namespace posix
