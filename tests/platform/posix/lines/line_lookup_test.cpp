#include "platform/posix/lines/line_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/posix/host_calls.h"

namespace posix {
namespace {

std::string Text(const HostAddress& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (a.family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.addr);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (a.family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    port = ntohs(in6->sin6_port);
  }
  return std::string(buf) + " " + std::to_string(port);
}

// No lookup process of the test's own is left, running or unreaped.
bool NoChildLeft() {
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

int64_t InSeconds(int s) {
  return MonotonicUs() + int64_t{s} * 1'000'000;
}

// Addresses, and a name the hosts file holds, come back as TCP addresses
// at the port.
TEST(LookUpHost, AddressesAndAName) {
  const struct {
    const char* host;
    const char* first;
  } cases[] = {{"127.0.0.1", "127.0.0.1 2323"}, {"::1", "::1 2323"}, {"localhost", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string error;
    const std::vector<HostAddress> found =
        LookUpHost(c.host, 2323, InSeconds(5), 5000, nullptr, error);
    ASSERT_FALSE(found.empty()) << error;
    if (c.first != nullptr) {
      EXPECT_EQ(Text(found[0]), c.first);
    }
    bool loopback = false;
    for (const HostAddress& a : found) {
      EXPECT_EQ(a.socktype, SOCK_STREAM);
      const std::string t = Text(a);
      loopback = loopback || t == "127.0.0.1 2323" || t == "::1 2323";
    }
    EXPECT_TRUE(loopback) << "localhost is a loopback address";
    EXPECT_TRUE(NoChildLeft());
  }
}

// A name's lookup given up by the wait, or out of time, ends at once with
// the reason, its process gone. An address needs no lookup, so neither
// stops it.
TEST(LookUpHost, GivenUpOrOutOfTime) {
  const struct {
    const char* host;
    int64_t deadline_us;
    bool keep_waiting;
    const char* why;  // null: found
  } cases[] = {
      {"localhost", InSeconds(60), false, "localhost: gave up looking the name up"},
      {"localhost", MonotonicUs() - 1, true,
       "localhost: no answer from the name service within 250 ms"},
      {"127.0.0.1", MonotonicUs() - 1, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why == nullptr ? c.host : c.why);
    int asked = 0;
    std::string error;
    const std::vector<HostAddress> found = LookUpHost(
        c.host, 23, c.deadline_us, 250,
        [&] {
          ++asked;
          return c.keep_waiting;
        },
        error);
    if (c.why == nullptr) {
      EXPECT_EQ(found.size(), 1u) << error;
      EXPECT_EQ(asked, 0);
    } else {
      EXPECT_TRUE(found.empty());
      EXPECT_EQ(error, c.why);
      EXPECT_EQ(asked, 1);
    }
    EXPECT_TRUE(NoChildLeft());
  }
}

}  // namespace
}  // namespace posix
