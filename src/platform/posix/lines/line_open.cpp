#include "platform/posix/lines/line_open.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/posix/host_calls.h"
#include "platform/posix/lines/line_lookup.h"
#include "platform/posix/lines/line_tty.h"
#include "platform/posix/lines/line_ws_open.h"

namespace posix {
namespace {

std::string Why(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails quietly off TCP
}

// A TCP socket of the line's own, closed when the line goes.
std::unique_ptr<HostLine> OwnedSocketLine(int fd, const LineSetting& setting) {
  NoDelay(fd);
  HostLineSetup setup;
  setup.in_fd = setup.out_fd = fd;
  setup.owns_fds = true;
  setup.coding = setting.coding;
  return std::make_unique<HostLine>(setup);
}

// HOST:PORT as a sysop writes it, an IPv6 address in brackets.
std::string HostPort(const std::string& host, const std::string& service) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + service;
}

// Waits for the connect in progress on `fd`: true once it is through, else
// false with `why`, and `stop` set when no further address may be tried
// (the time is up or the wait was given up).
bool AwaitConnect(int fd, int64_t deadline_us, int timeout_ms, const KeepWaiting& keep_waiting,
                  std::string& why, bool& stop) {
  for (;;) {
    if (keep_waiting && !keep_waiting()) {
      why = "gave up connecting";
      stop = true;
      return false;
    }
    int64_t left_ms = (deadline_us - MonotonicUs() + 999) / 1000;
    if (left_ms <= 0) {
      why = "no answer within " + std::to_string(timeout_ms) + " ms";
      stop = true;
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left_ms, 100)));
    if (ready < 0 && errno != EINTR) {
      why = std::strerror(errno);
      stop = true;
      return false;
    }
    if (ready <= 0) continue;
    int failure = 0;
    socklen_t len = sizeof failure;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &len) != 0) failure = errno;
    if (failure == 0) return true;
    why = std::strerror(failure);
    return false;
  }
}

std::unique_ptr<HostLine> OpenDevice(const LineSetting& setting, std::string& error) {
  int fd = open(setting.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Why(setting.path);
    return nullptr;
  }
  if (!isatty(fd)) {
    error = setting.path + ": not a terminal device";
    close(fd);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = setting.path + ": in use";
    close(fd);
    return nullptr;
  }
  if (!TtyMakeRaw(fd)) {
    error = Why(setting.path + ": raw mode");
    FdRestore(fd);
    close(fd);
    return nullptr;
  }
  HostLineSetup setup;
  setup.in_fd = setup.out_fd = fd;
  setup.owns_fds = true;
  setup.modem_lines = true;
  setup.coding = setting.coding;
  return std::make_unique<HostLine>(setup);
}

// A descriptor handed over that is no connection of any kind (a host's own
// file or disk, passed on by a mistake in the door's entry or its drop
// file) is refused: the caller's screen would be written into it.
bool MayBeConnection(int fd, std::string& error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return true;  // not open: said as for any line
  const char* what = S_ISREG(st.st_mode)   ? "a regular file"
                     : S_ISDIR(st.st_mode) ? "a directory"
                     : S_ISBLK(st.st_mode) ? "a block device"
                                           : nullptr;
  if (what == nullptr) return true;
  error = "descriptor " + std::to_string(fd) + ": " + what + ", not a socket or a terminal";
  return false;
}

std::unique_ptr<HostLine> OpenInherited(int in_fd, int out_fd, const LineSetting& setting,
                                        std::string& error) {
  for (int fd : {in_fd, out_fd}) {
    if (StandardFdWasClosed(fd)) {
      error = "descriptor " + std::to_string(fd) + ": not open when the door started";
      return nullptr;
    }
    if (fcntl(fd, F_GETFL) < 0) {
      error = Why("descriptor " + std::to_string(fd));
      return nullptr;
    }
  }
  // A BBS hands over its pty in line mode with echo on.
  if (isatty(in_fd) && !TtyMakeRaw(in_fd)) {
    error = Why("descriptor " + std::to_string(in_fd) + ": raw mode");
    FdRestore(in_fd);
    return nullptr;
  }
  if (!FdSetNonBlocking({in_fd, out_fd})) {
    error = Why("descriptor " + std::to_string(in_fd));
    FdRestore(in_fd);
    FdRestore(out_fd);
    return nullptr;
  }
  // The host's own socket: its option is put back with its flags.
  if (IsSocket(in_fd)) FdSetNoDelay(in_fd);
  HostLineSetup setup;
  setup.in_fd = in_fd;
  setup.out_fd = out_fd;
  setup.owns_fds = false;
  // A serial device handed over (a tty with modem lines, not a pty) is
  // driven as a device line is: rate, DTR and RTS from the UART, the
  // carrier from its DCD.
  int modem_bits = 0;
  setup.modem_lines = in_fd == out_fd && isatty(in_fd) && ioctl(in_fd, TIOCMGET, &modem_bits) == 0;
  setup.coding = setting.coding;
  return std::make_unique<HostLine>(setup);
}

}  // namespace

int ListenSocket(const std::string& host, int port, const KeepWaiting& keep_waiting,
                 std::string& error) {
  // A name is looked up as connect: looks one up: within a bound, the
  // door's signals and keys served meanwhile.
  const std::vector<HostAddress> found =
      LookUpHost(host, port, MonotonicUs() + int64_t{kLookupTimeoutMs} * 1000, kLookupTimeoutMs,
                 keep_waiting, error);
  if (found.empty()) return -1;
  const std::string where = HostPort(host, std::to_string(port));
  int listener = -1;
  error = where + ": no address to listen on";
  for (auto a = found.begin(); a != found.end() && listener < 0; ++a) {
    int fd = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a->addr), a->len) == 0 && listen(fd, 1) == 0) {
      listener = fd;
    } else {
      error = Why(where);
      close(fd);
    }
  }
  return listener;
}

int AcceptOneCaller(int listener, const KeepWaiting& keep_waiting, std::string& error) {
  for (;;) {
    if (keep_waiting && !keep_waiting()) {
      error = "no caller came";
      return -1;
    }
    pollfd p{listener, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) {
      error = Why("waiting for a caller");
      return -1;
    }
    if (ready <= 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
      error = Why("accepting a caller");
      return -1;
    }
  }
}

int ConnectSocket(const std::string& host, int port, int timeout_ms,
                  const KeepWaiting& keep_waiting, std::string& error) {
  // One bound for the name's lookup and the connect together.
  const int64_t deadline_us = MonotonicUs() + int64_t{timeout_ms} * 1000;
  const std::vector<HostAddress> found =
      LookUpHost(host, port, deadline_us, timeout_ms, keep_waiting, error);
  if (found.empty()) return -1;
  std::string service = std::to_string(port);
  std::string where = HostPort(host, service);
  int connected = -1;
  bool stop = false;
  error = where + ": no address to connect to";
  for (auto a = found.begin(); a != found.end() && connected < 0 && !stop; ++a) {
    int fd = socket(a->family, a->socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->protocol);
    if (fd < 0) {
      error = Why(where);
      continue;
    }
    // Non-blocking, so that neither a silent host nor the door's signals
    // and keys wait for the system's own time-out of minutes.
    std::string why;
    bool through = connect(fd, reinterpret_cast<const sockaddr*>(&a->addr), a->len) == 0;
    if (!through && (errno == EINPROGRESS || errno == EINTR)) {
      through = AwaitConnect(fd, deadline_us, timeout_ms, keep_waiting, why, stop);
    } else if (!through) {
      why = std::strerror(errno);
    }
    if (through) {
      connected = fd;
    } else {
      error = where + ": " + why;
      close(fd);
    }
  }
  return connected;
}

std::unique_ptr<HostLine> OpenLine(const LineSetting& given, std::string& error,
                                   const KeepWaiting& keep_waiting) {
  // A WebSocket caller's handshake is made before the line is: only an
  // upgraded connection is the caller, and its subprotocol may set the
  // line's coding (text frames are UTF-8).
  LineSetting setting = given;
  const bool ws = setting.coding.framing == FramingKind::kWebSocket;
  if (ws && setting.kind != LineKind::kListen && setting.kind != LineKind::kFd &&
      setting.kind != LineKind::kStdio) {
    error = "ws is for listen:, fd: and stdio lines";
    return nullptr;
  }
  // A handed-over connection's upgrade may have been made already, at the
  // start (see OpenHandedWebSockets).
  const bool handshake = ws && !setting.coding.ws_upgraded;
  switch (setting.kind) {
    case LineKind::kDevice:
      return OpenDevice(setting, error);
    case LineKind::kStdio:
      if (handshake && WsOpenHandedOver(STDIN_FILENO, STDOUT_FILENO, keep_waiting, error,
                                        setting.coding) != WsHandedResult::kCaller)
        return nullptr;
      return OpenInherited(STDIN_FILENO, STDOUT_FILENO, setting, error);
    case LineKind::kFd:
      if (!MayBeConnection(setting.fd, error)) return nullptr;
      if (handshake && WsOpenHandedOver(setting.fd, setting.fd, keep_waiting, error,
                                        setting.coding) != WsHandedResult::kCaller)
        return nullptr;
      return OpenInherited(setting.fd, setting.fd, setting, error);
    case LineKind::kListen: {
      int listener = ListenSocket(setting.host, setting.port, keep_waiting, error);
      if (listener < 0) return nullptr;
      int fd = ws ? WsListen(listener, setting.host, keep_waiting, error, setting.coding)
                  : AcceptOneCaller(listener, keep_waiting, error);
      close(listener);  // one caller only
      if (fd < 0) return nullptr;
      return OwnedSocketLine(fd, setting);
    }
    case LineKind::kConnect: {
      int fd = ConnectSocket(setting.host, setting.port, kConnectTimeoutMs, keep_waiting, error);
      if (fd < 0) return nullptr;
      return OwnedSocketLine(fd, setting);
    }
  }
  error = "unknown line";
  return nullptr;
}

}  // namespace posix
