#include "platform/posix/lines/line_ws_open.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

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
  // One block of the file's size: the page is let go once the caller has
  // upgraded, and a block of its own goes back to the system at once.
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<size_t>(st.st_size) <= kMaxPageFile)
    body.reserve(static_cast<size_t>(st.st_size) + 1);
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

// The system as a line's opener meets it: sockets, the monotonic clock.
class PosixNet final : public WsNet {
 public:
  explicit PosixNet(std::vector<std::string> names = {}) : names_(std::move(names)) {}
  int64_t NowUs() override { return MonotonicUs(); }
  int Poll(std::vector<pollfd>& fds, int timeout_ms) override {
    return poll(fds.data(), fds.size(), timeout_ms);
  }
  int Accept(int listener) override {
    return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  }
  ssize_t Peek(int fd, char* buf, size_t n) override {
    return recv(fd, buf, n, MSG_PEEK | MSG_DONTWAIT);
  }
  void Consume(int fd, size_t n) override {
    char buf[4096];
    while (n > 0) {
      ssize_t got = recv(fd, buf, std::min(n, sizeof buf), MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // what was peeked is there: only a reset takes it
      n -= static_cast<size_t>(got);
    }
  }
  ssize_t Send(int fd, const char* data, size_t n) override {
    return send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  void Close(int fd) override {
    shutdown(fd, SHUT_WR);
    close(fd);
  }
  std::vector<WsOrigin> DoorOrigins(int fd) override { return WsDoorOrigins(fd, names_); }

 private:
  std::vector<std::string> names_;
};

bool IsSocket(int fd, std::string& error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = "descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = "descriptor " + std::to_string(fd) + ": not a socket, as a WebSocket line needs";
    return false;
  }
  return true;
}

void SetUpgraded(const WsCaller& caller, LineCoding& coding) {
  if (caller.subprotocol == WsSubprotocol::kPlain) coding.utf8 = true;
  coding.ws_upgraded = caller.subprotocol;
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

WsPolicy WsLoadPolicy(const WsOriginRule& origins, const std::string& dir) {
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

std::vector<WsOrigin> WsDoorOrigins(int fd, const std::vector<std::string>& names) {
  std::vector<WsOrigin> door;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return door;
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  bool loopback = false;
  std::string host;
  if (local.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&local);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
    loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    host = text;
  } else if (local.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&local);
    port = ntohs(a->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
      loopback = a->sin6_addr.s6_addr[12] == 127;
      host = text;
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
      host = std::string("[") + text + "]";
    }
  } else {
    return door;  // a local socket: only the sysop's list names its pages
  }
  const std::string port_text = port == 80 ? "" : ":" + std::to_string(port);
  std::vector<std::string> hosts{host};
  if (loopback) hosts.emplace_back("localhost");
  for (const std::string& name : names)
    hosts.push_back(name.find(':') != std::string::npos ? "[" + name + "]" : name);
  for (const std::string& h : hosts)
    if (std::optional<WsOrigin> o = WsParseOrigin("http://" + h + port_text)) door.push_back(*o);
  return door;
}

bool WsAcceptCaller(int listener, const WsPolicy& policy, const KeepWaiting& keep_waiting,
                    WsCaller& caller, std::string& error, const std::vector<std::string>& names) {
  // Every connection waiting is taken at once: the listener must say when
  // none is left rather than wait for the next.
  int flags = fcntl(listener, F_GETFL);
  if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = std::string("the listener: ") + std::strerror(errno);
    return false;
  }
  PosixNet net(names);
  return WsServeListener(net, listener, policy, keep_waiting, caller, error);
}

WsHandedResult WsHandshakeOn(int in_fd, int out_fd, const WsPolicy& policy,
                             const KeepWaiting& keep_waiting, WsCaller& caller, int& status,
                             std::string& error) {
  PosixNet net;
  return WsServeHanded(net, in_fd, out_fd, policy, keep_waiting, caller, status, error);
}

std::optional<WsPolicy> WsLinePolicy(std::string& error) {
  WsOriginRule origins;
  if (std::optional<std::string> list = HostSetting("VUFFEL_WS_ORIGINS")) {
    if (!WsParseOriginList(*list, origins, error)) {
      error = "VUFFEL_WS_ORIGINS: " + error;
      return std::nullopt;
    }
  }
  return WsLoadPolicy(origins, WsPageDir());
}

int WsListen(int listener, const std::string& host, const KeepWaiting& keep_waiting,
             std::string& error, LineCoding& coding) {
  if (!WsLoadLibrary(error)) return -1;
  const std::optional<WsPolicy> policy = WsLinePolicy(error);
  if (!policy) return -1;
  // A browser fetches the page's files side by side: a backlog for them
  // all, so that none waits for a dropped connection's retry.
  listen(listener, static_cast<int>(4 * kWsMaxPending));
  WsCaller caller;
  if (!WsAcceptCaller(listener, *policy, keep_waiting, caller, error, {host})) return -1;
  SetUpgraded(caller, coding);
  return caller.fd;
}

WsHandedResult WsOpenHandedOver(int in_fd, int out_fd, const KeepWaiting& keep_waiting,
                                std::string& error, LineCoding& coding) {
  if (!WsLoadLibrary(error)) return WsHandedResult::kFailed;
  const std::optional<WsPolicy> policy = WsLinePolicy(error);
  if (!policy) return WsHandedResult::kFailed;
  if (!IsSocket(in_fd, error) || (out_fd != in_fd && !IsSocket(out_fd, error)))
    return WsHandedResult::kFailed;
  if (!FdSetNonBlocking({in_fd, out_fd})) {
    error = "descriptor " + std::to_string(in_fd) + ": " + std::strerror(errno);
    FdRestore(in_fd);
    FdRestore(out_fd);
    return WsHandedResult::kFailed;
  }
  WsCaller caller;
  int status = 0;
  WsHandedResult result =
      WsHandshakeOn(in_fd, out_fd, *policy, keep_waiting, caller, status, error);
  if (result == WsHandedResult::kFailed)
    error = "descriptor " + std::to_string(in_fd) + ": " + error;
  if (result == WsHandedResult::kAnswered)
    error = "descriptor " + std::to_string(in_fd) + ": a request answered " +
            std::to_string(status) + ", no call";
  if (result != WsHandedResult::kCaller) {
    FdRestore(in_fd);
    FdRestore(out_fd);
    return result;
  }
  SetUpgraded(caller, coding);
  return result;
}

}  // namespace posix
