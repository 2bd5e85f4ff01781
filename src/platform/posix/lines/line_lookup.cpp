#include "platform/posix/lines/line_lookup.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/host_calls.h"

namespace posix {
namespace {

// What the child sends: its getaddrinfo result, then one record an address.
struct Header {
  int32_t rc = 0;
  int32_t error_number = 0;
  uint32_t count = 0;
};
struct Record {
  int32_t family;
  int32_t socktype;
  int32_t protocol;
  uint32_t len;
  sockaddr_storage addr;
};

addrinfo Hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  return hints;
}

std::string Reason(int rc, int error_number) {
  return rc == EAI_SYSTEM ? std::strerror(error_number) : gai_strerror(rc);
}

std::vector<HostAddress> Addresses(const addrinfo* found) {
  std::vector<HostAddress> list;
  for (const addrinfo* a = found; a != nullptr && list.size() < kMaxHostAddresses; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    HostAddress h;
    h.family = a->ai_family;
    h.socktype = a->ai_socktype;
    h.protocol = a->ai_protocol;
    std::memcpy(&h.addr, a->ai_addr, a->ai_addrlen);
    h.len = a->ai_addrlen;
    list.push_back(h);
  }
  return list;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child: looks the name up and sends the answer, then ends without
// the parent's exit handlers.
[[noreturn]] void RunLookup(int out, pid_t door, const std::string& host,
                            const std::string& service) {
  // Ends with the door (also when it went before this was asked for), and
  // by its kill only.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != door) _exit(1);
  sigset_t own;
  sigemptyset(&own);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    signal(sig, SIG_DFL);
    sigaddset(&own, sig);
  }
  sigprocmask(SIG_UNBLOCK, &own, nullptr);  // the door blocks them outside its polls
  const addrinfo hints = Hints(0);
  addrinfo* found = nullptr;
  Header header;
  header.rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  header.error_number = errno;
  std::vector<HostAddress> list = header.rc == 0 ? Addresses(found) : std::vector<HostAddress>{};
  header.count = static_cast<uint32_t>(list.size());
  bool ok = WriteAll(out, &header, sizeof header);
  for (const HostAddress& h : list) {
    Record r{h.family, h.socktype, h.protocol, static_cast<uint32_t>(h.len), h.addr};
    ok = ok && WriteAll(out, &r, sizeof r);
  }
  _exit(ok ? 0 : 1);
}

// Reads the child's answer from `in` until it closes; false when the time
// is up or the wait is given up first, `why` saying which.
bool ReadAnswer(int in, std::string& answer, int64_t deadline_us, int timeout_ms,
                const std::function<bool()>& keep_waiting, std::string& why) {
  const size_t most = sizeof(Header) + kMaxHostAddresses * sizeof(Record);
  for (;;) {
    if (keep_waiting && !keep_waiting()) {
      why = "gave up looking the name up";
      return false;
    }
    const int64_t left_ms = (deadline_us - MonotonicUs() + 999) / 1000;
    if (left_ms <= 0) {
      why = "no answer from the name service within " + std::to_string(timeout_ms) + " ms";
      return false;
    }
    pollfd p{in, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left_ms, 100)));
    if (ready < 0 && errno != EINTR) {
      why = std::strerror(errno);
      return false;
    }
    if (ready <= 0) continue;
    char buf[512];
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    answer.append(buf, static_cast<size_t>(n));
    if (answer.size() > most) return true;  // more than a child of ours sends
  }
}

}  // namespace

std::vector<HostAddress> LookUpHost(const std::string& host, int port, int64_t deadline_us,
                                    int timeout_ms, const std::function<bool()>& keep_waiting,
                                    std::string& error) {
  const std::string service = std::to_string(port);
  // An address is read without asking anyone.
  const addrinfo numeric = Hints(AI_NUMERICHOST);
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &numeric, &found);
  if (rc == 0) {
    std::vector<HostAddress> list = Addresses(found);
    freeaddrinfo(found);
    return list;
  }
  if (rc != EAI_NONAME) {
    error = host + ": " + Reason(rc, errno);
    return {};
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    error = host + ": " + std::strerror(errno);
    return {};
  }
  const pid_t door = getpid();
  const pid_t child = fork();
  if (child < 0) {
    error = host + ": " + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (child == 0) {
    close(fds[0]);
    RunLookup(fds[1], door, host, service);
  }
  close(fds[1]);
  std::string answer;
  std::string why;
  const bool done = ReadAnswer(fds[0], answer, deadline_us, timeout_ms, keep_waiting, why);
  close(fds[0]);
  if (!done) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!done) {
    error = host + ": " + why;
    return {};
  }

  Header header;
  if (answer.size() < sizeof header) {
    error = host + ": the name lookup ended without an answer";
    return {};
  }
  std::memcpy(&header, answer.data(), sizeof header);
  if (header.rc != 0) {
    error = host + ": " + Reason(header.rc, header.error_number);
    return {};
  }
  std::vector<HostAddress> list;
  const size_t count = std::min<size_t>(header.count, kMaxHostAddresses);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = sizeof header + i * sizeof(Record);
    if (at + sizeof(Record) > answer.size()) break;
    Record r{};
    std::memcpy(&r, answer.data() + at, sizeof r);
    if (r.len > sizeof(sockaddr_storage)) continue;
    HostAddress h;
    h.family = r.family;
    h.socktype = r.socktype;
    h.protocol = r.protocol;
    h.addr = r.addr;
    h.len = r.len;
    list.push_back(h);
  }
  if (list.empty()) error = host + ": no address";
  return list;
}

}  // namespace posix
