// A host's name looked up within a bound, the program's signals and keys
// served meanwhile. getaddrinfo blocks for as long as the name servers
// take (a silent one holds it for the resolver's tries of seconds each), so
// a name goes to a child process of its own, which the wait polls like any
// descriptor and kills when the time is up or the wait is given up.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace posix {

struct HostAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// At most this many addresses are kept, in the order the system gave them.
constexpr size_t kMaxHostAddresses = 16;

// The TCP addresses of `host` (a name or an address) at `port`, looked up
// by the monotonic `deadline_us` (`timeout_ms` after the start, as the
// reason names it), asking `keep_waiting` about ten times a second whether
// to go on. An address needs no name server and is read at once. Empty
// with `error` ("HOST: why") when the name is unknown, the time is up or
// the wait was given up.
std::vector<HostAddress> LookUpHost(const std::string& host, int port, int64_t deadline_us,
                                    int timeout_ms, const std::function<bool()>& keep_waiting,
                                    std::string& error);

}  // namespace posix
