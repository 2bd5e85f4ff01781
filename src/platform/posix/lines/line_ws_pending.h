// The connections a WebSocket line's opener serves until one of them is
// the caller: each reads its request, takes its answer (the page, a
// refusal) and goes, and the first that upgrades is the call. Everything a
// connection can hold has a bound: a few slots, a short time to send a
// whole request, a longer one to take its answer, and a connection that
// has not sent its request makes room for a newer one when the slots are
// full. The system is behind WsNet, so that tests and the fuzz target play
// it on a clock of their own.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/lines/line_ws_handshake.h"

namespace posix {

// Connections served at once (browsers open spare ones, and fetch the
// page's files side by side); more wait in the kernel's backlog.
constexpr size_t kWsMaxPending = 8;
// A connection that has not sent a whole request within this long of its
// coming is let go.
constexpr int kWsRequestMs = 2000;
// One that has not taken its whole answer within this long of its request
// is let go.
constexpr int kWsResponseMs = 10'000;

// What serving the connections asks of the system: the line's own is
// sockets and the monotonic clock (line_ws_open.cpp).
class WsNet {
 public:
  virtual ~WsNet() = default;
  virtual int64_t NowUs() = 0;
  // poll(2) over `fds` for at most `timeout_ms`.
  virtual int Poll(std::vector<pollfd>& fds, int timeout_ms) = 0;
  // A new connection of `listener`, non-blocking; -1 with errno (EAGAIN:
  // none waits).
  virtual int Accept(int listener) = 0;
  // The bytes waiting on `fd`, left there; 0 once the peer is done, -1 with
  // errno.
  virtual ssize_t Peek(int fd, char* buf, size_t n) = 0;
  // Takes the first `n` of the bytes last peeked on `fd` off it.
  virtual void Consume(int fd, size_t n) = 0;
  virtual ssize_t Send(int fd, const char* data, size_t n) = 0;
  // Lets an accepted connection go.
  virtual void Close(int fd) = 0;
  // The names a connection on `fd` reached the door by (WsOriginAllowed).
  virtual std::vector<WsOrigin> DoorOrigins(int fd) = 0;
};

// The connection that upgraded. The frames that came with its request
// are still on it, unread: they reach the line as the caller's first bytes.
struct WsCaller {
  int fd = -1;
  WsSubprotocol subprotocol = WsSubprotocol::kBinary;
};

// Called about ten times a second while waiting; false gives the wait up.
using WsKeepWaiting = std::function<bool()>;

// Serves every connection of `listener` until one upgrades: true with the
// caller, false with `error` when the wait is given up or the listener
// fails.
bool WsServeListener(WsNet& net, int listener, const WsPolicy& policy,
                     const WsKeepWaiting& keep_waiting, WsCaller& caller, std::string& error);

// What came of a connection handed to the door.
enum class WsHandedResult {
  kCaller,    // it upgraded
  kAnswered,  // a request for the page, or one refused, was answered whole
  kFailed,    // no whole request came, or the answer was not taken: `error`
};
// Serves the one connection read on `in_fd` and written on `out_fd` (the
// same socket, or standard input and output), which is never closed here.
// `status` is the answer's HTTP status, once there is one.
WsHandedResult WsServeHanded(WsNet& net, int in_fd, int out_fd, const WsPolicy& policy,
                             const WsKeepWaiting& keep_waiting, WsCaller& caller, int& status,
                             std::string& error);

}  // namespace posix
