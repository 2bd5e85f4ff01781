#include "platform/posix/lines/line_ws_open.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/posix/host_calls.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/lines/line_tty.h"

namespace posix {
namespace {

// The page's files: the request path, the file, its type. Nothing else is
// ever opened for a request.
struct PageFile {
  const char* path;
  const char* file;
  const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/vuffel.js", "vuffel.js", "text/javascript; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
};
// A page file larger than this is not the page.
constexpr size_t kMaxPageFile = 4u << 20;

bool ReadFile(const std::string& path, std::string& body, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  body.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    body.append(buf, static_cast<size_t>(n));
    if (body.size() > kMaxPageFile) {
      error = path + ": larger than a page file can be";
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// One connection on its way: its request read, then its response written.
struct Connection {
  int fd = -1;
  bool owned = true;  // a handed-over socket is never closed here
  std::unique_ptr<WsHandshake> handshake;
  std::string out;
  size_t sent = 0;
  bool answered = false;  // the response is made; reading is over
  bool upgrade = false;
  int64_t deadline_us = 0;
};

enum class Step { kGoing, kDone, kUpgraded };

// Writes what it can of the response.
Step WriteResponse(Connection& c) {
  while (c.sent < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kGoing;
    if (n <= 0) return Step::kDone;  // gone
    c.sent += static_cast<size_t>(n);
  }
  return c.upgrade ? Step::kUpgraded : Step::kDone;
}

Step Serve(Connection& c, short revents) {
  if (!c.answered && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char buf[4096];
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n == 0) return Step::kDone;  // closed without a request
    if (n < 0) return errno == EAGAIN || errno == EINTR ? Step::kGoing : Step::kDone;
    if (c.handshake->Feed(buf, static_cast<size_t>(n)) == WsHandshake::Result::kMore)
      return Step::kGoing;
    c.answered = true;
    c.upgrade = c.handshake->Status() == 101;
    c.out = c.handshake->Response();
  }
  if (c.answered) return WriteResponse(c);
  return Step::kGoing;
}

void Finish(Connection& c) {
  if (!c.owned) return;
  shutdown(c.fd, SHUT_WR);
  close(c.fd);
}

// Serves `conns` (and new ones from `listener`, when there is one) until
// one upgrades.
bool Run(int listener, std::vector<Connection>& conns, const WsPolicy& policy,
         const KeepWaiting& keep_waiting, WsCaller& caller, std::string& error) {
  std::vector<pollfd> fds;
  for (;;) {
    if (keep_waiting && !keep_waiting()) {
      error = "no caller came";
      break;
    }
    fds.clear();
    for (const Connection& c : conns)
      fds.push_back({c.fd, static_cast<short>(c.answered ? POLLOUT : POLLIN), 0});
    bool take_new = listener >= 0 && conns.size() < kWsMaxPending;
    if (take_new) fds.push_back({listener, POLLIN, 0});
    if (fds.empty()) break;  // the handed-over socket was answered, and no caller
    int ready = poll(fds.data(), fds.size(), 100);
    if (ready < 0 && errno != EINTR) {
      error = std::string("waiting for a caller: ") + std::strerror(errno);
      break;
    }
    int64_t now = MonotonicUs();
    for (size_t i = conns.size(); i-- > 0;) {
      Connection& c = conns[i];
      Step step = Serve(c, ready > 0 ? fds[i].revents : 0);
      if (step == Step::kUpgraded) {
        caller.fd = c.fd;
        caller.subprotocol = c.handshake->Subprotocol();
        caller.rest = c.handshake->Rest();
        c.owned = false;
        for (Connection& other : conns) Finish(other);
        conns.clear();
        return true;
      }
      if (step == Step::kDone || now > c.deadline_us) {
        if (!c.owned && !c.upgrade) {
          error = c.answered ? "the request was no WebSocket upgrade (answered " +
                                   std::to_string(c.handshake->Status()) + ")"
                             : "no WebSocket request came";
        }
        Finish(c);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (take_new && ready > 0 && (fds.back().revents & POLLIN) != 0) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        Connection c;
        c.fd = fd;
        c.handshake = std::make_unique<WsHandshake>(policy);
        c.deadline_us = now + int64_t{kWsRequestTimeoutMs} * 1000;
        conns.push_back(std::move(c));
      } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
        error = std::string("accepting a caller: ") + std::strerror(errno);
        break;
      }
    }
  }
  for (Connection& c : conns) Finish(c);
  conns.clear();
  caller.fd = -1;
  return false;
}

}  // namespace

std::string WsPageDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
  // The program's folder, then its parent: bin/ of a prefix, or src/ of a
  // build tree.
  for (int up = 0; up < 2; ++up) {
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "" : ".")
                                                   : dir.substr(0, slash);
  }
  return dir + "/share/vuffel/web";
}

WsPolicy WsLoadPolicy(const std::vector<std::string>& origins, const std::string& dir) {
  WsPolicy policy;
  policy.origins = origins;
  std::string error;
  for (const PageFile& f : kPageFiles) {
    WsPageFile file{f.path, f.type, {}};
    if (!ReadFile(dir + "/" + f.file, file.body, error)) {
      policy.page.clear();
      policy.page_missing = "The web terminal's page is not installed here (" + error + ").";
      break;
    }
    policy.page.push_back(std::move(file));
  }
  return policy;
}

bool WsAcceptCaller(int listener, const WsPolicy& policy, const KeepWaiting& keep_waiting,
                    WsCaller& caller, std::string& error) {
  std::vector<Connection> conns;
  return Run(listener, conns, policy, keep_waiting, caller, error);
}

bool WsHandshakeOn(int fd, const WsPolicy& policy, const KeepWaiting& keep_waiting,
                   WsCaller& caller, std::string& error) {
  std::vector<Connection> conns(1);
  conns[0].fd = fd;
  conns[0].owned = false;
  conns[0].handshake = std::make_unique<WsHandshake>(policy);
  conns[0].deadline_us = MonotonicUs() + int64_t{kWsRequestTimeoutMs} * 1000;
  error = "no WebSocket request came";
  return Run(-1, conns, policy, keep_waiting, caller, error);
}

const WsPolicy& WsLinePolicy() {
  static const WsPolicy policy = [] {
    std::vector<std::string> origins;
    if (std::optional<std::string> list = HostSetting("VUFFEL_WS_ORIGINS")) {
      size_t at = 0;
      while (at <= list->size()) {
        size_t comma = list->find_first_of(", ", at);
        if (comma == std::string::npos) comma = list->size();
        if (comma > at) origins.push_back(list->substr(at, comma - at));
        at = comma + 1;
      }
    }
    return WsLoadPolicy(origins, WsPageDir());
  }();
  return policy;
}

namespace {

void HandOver(WsCaller& caller, LineCoding& coding) {
  if (caller.subprotocol == WsSubprotocol::kPlain) coding.utf8 = true;
  WsHandOver(caller.subprotocol, std::move(caller.rest));
}

}  // namespace

int WsListen(int listener, const KeepWaiting& keep_waiting, std::string& error,
             LineCoding& coding) {
  if (!WsLoadLibrary(error)) return -1;
  // A browser fetches the page's files side by side: a backlog for them
  // all, so that none waits for a dropped connection's retry.
  listen(listener, static_cast<int>(2 * kWsMaxPending));
  WsCaller caller;
  if (!WsAcceptCaller(listener, WsLinePolicy(), keep_waiting, caller, error)) return -1;
  HandOver(caller, coding);
  return caller.fd;
}

bool WsOpenHandedOver(int fd, const KeepWaiting& keep_waiting, std::string& error,
                      LineCoding& coding) {
  if (!WsLoadLibrary(error)) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = "descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = "descriptor " + std::to_string(fd) + ": not a socket, as a WebSocket line needs";
    return false;
  }
  if (!FdSetNonBlocking({fd})) {
    error = "descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
    FdRestore(fd);
    return false;
  }
  WsCaller caller;
  if (!WsHandshakeOn(fd, WsLinePolicy(), keep_waiting, caller, error)) {
    error = "descriptor " + std::to_string(fd) + ": " + error;
    FdRestore(fd);
    return false;
  }
  HandOver(caller, coding);
  return true;
}

}  // namespace posix
