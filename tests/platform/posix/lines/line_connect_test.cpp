// connect: lines against a BBS host played by a listening socket in the test.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/posix/lines/line_host.h"
#include "platform/posix/lines/line_open.h"
#include "platform/posix/lines/line_setting.h"
#include "platform/posix/recording_pins.h"

namespace posix {
namespace {

using namespace std::string_literals;

int OpenFds() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The host's listening socket on a loopback port of its own.
class HostListens : public testing::Test {
 protected:
  void SetUp() override {
    HostLinesReset();
    pins_ = RecordingPins();
  }
  void TearDown() override {
    line_.reset();
    for (int fd : {accepted_, listener_, filler_})
      if (fd >= 0) close(fd);
    HostLinesReset();
  }

  // False when the machine has no loopback of `family`.
  bool Listen(int family, int backlog = 1) {
    listener_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, backlog) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return false;
    addr_ = addr;
    addr_len_ = len;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return true;
  }

  // A port on which nothing listens any more.
  void StopListening() {
    close(listener_);
    listener_ = -1;
  }

  // With a backlog of 0, one connection the host never accepts fills its
  // queue: the kernel then drops further SYNs and a connect hangs.
  void FillQueue() {
    filler_ = socket(addr_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&addr_), addr_len_), 0);
  }

  void Accept() {
    pollfd p{listener_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the door never connected";
    accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted_, 0);
  }

  std::unique_ptr<HostLine> Open(const std::string& text, std::string& error) {
    auto setting = ParseLineSetting(text.c_str(), error);
    if (!setting) return nullptr;
    return OpenLine(*setting, error, [] { return true; });
  }

  // What the door sent, as far as it came within a poll of `wait_ms`.
  std::string HostReceives(int wait_ms) {
    std::string got;
    char buf[256];
    pollfd p{accepted_, POLLIN, 0};
    while (poll(&p, 1, got.empty() ? wait_ms : 50) == 1) {
      ssize_t n = read(accepted_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  void PollUntil(const std::function<bool()>& done) {
    for (int turn = 0; turn < 200 && !done(); ++turn) {
      line_->Poll(pins_);
      if (done()) break;
      pollfd p[2] = {{line_->WakeFd(), POLLIN, 0}, {line_->InFd(), POLLIN, 0}};
      poll(p, 2, 20);
    }
  }

  int listener_ = -1;
  int accepted_ = -1;
  int filler_ = -1;
  int port_ = 0;
  sockaddr_storage addr_{};
  socklen_t addr_len_ = 0;
  std::unique_ptr<HostLine> line_;
  RecordingPins pins_;
};

// Bytes go both ways, and the host hanging up drops the carrier.
TEST_F(HostListens, BytesBothWaysAndHostHangupDropsDcd) {
  const struct {
    const char* host;
    int family;
    const char* options;
    std::string offer;  // what a telnet line sends first
    std::string sent;   // the door's "svar" CR LF 255 on the wire
  } cases[] = {
      {"127.0.0.1", AF_INET, "", "", "svar\r\n\xFF"},
      {"[::1]", AF_INET6, "", "", "svar\r\n\xFF"},
      // Whichever of its addresses listens: a name may give ::1 first.
      {"localhost", AF_INET, "", "", "svar\r\n\xFF"},
      {"127.0.0.1", AF_INET, ",telnet", "\xFF\xFB\x01\xFF\xFB\x03", "svar\r\n\xFF\xFF"},
      {"127.0.0.1", AF_INET, ",utf8", "", "svar\r\n\xC2\xA0"},
  };
  for (const auto& c : cases) {
    std::string text = "connect:"s + c.host + ":";
    SCOPED_TRACE(text + c.options);
    TearDown();
    SetUp();
    if (!Listen(c.family)) {
      ADD_FAILURE() << "no loopback for " << c.host;
      continue;
    }
    std::string error;
    line_ = Open(text + std::to_string(port_) + c.options, error);
    ASSERT_TRUE(line_) << error;
    Accept();
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(line_->InFd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0) << "each key would wait for the last one's acknowledgement";
    line_->Flush();  // the telnet offer goes out at the program's first wait
    EXPECT_EQ(HostReceives(c.offer.empty() ? 0 : 1000), c.offer);

    ASSERT_EQ(write(accepted_, "hej\r\n", 5), 5);
    PollUntil([&] { return pins_.received.size() >= 4; });
    EXPECT_EQ(pins_.received, "hej\r");
    EXPECT_TRUE(pins_.status.dcd);

    for (char b : "svar\r\n\xFF"s) line_->Transmit(static_cast<uint8_t>(b));
    line_->Flush();  // as the program's next wait does
    EXPECT_EQ(HostReceives(1000), c.sent);

    close(accepted_);  // the host hangs up
    accepted_ = -1;
    PollUntil([&] { return !pins_.status.dcd; });
    EXPECT_FALSE(pins_.status.dcd);

    int fd = line_->InFd();
    line_.reset();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the line's own socket stays open";
  }
}

TEST_F(HostListens, NothingListeningFailsWithTheReason) {
  const struct {
    const char* host;
    int family;
  } cases[] = {{"127.0.0.1", AF_INET}, {"[::1]", AF_INET6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TearDown();
    SetUp();
    ASSERT_TRUE(Listen(c.family));
    StopListening();
    int fds_before = OpenFds();
    std::string error;
    std::string where = c.host + ":"s + std::to_string(port_);
    EXPECT_EQ(Open("connect:" + where, error), nullptr);
    EXPECT_EQ(error, where + ": Connection refused");
    EXPECT_EQ(OpenFds(), fds_before) << "a socket left open";
  }
}

// A host whose queue is full never answers the connect; the door must not
// wait for the system's own time-out of minutes, and keeps serving signals
// and keys while it waits.
TEST_F(HostListens, AHostThatNeverAnswersIsGivenUp) {
  const struct {
    const char* what;
    int timeout_ms;
    int give_up_at;  // the call of keep_waiting that says stop; 0: never
    const char* why;
  } cases[] = {
      {"the time is up", 300, 0, "no answer within 300 ms"},
      {"told to stop", 60'000, 3, "gave up connecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_TRUE(Listen(AF_INET, 0));
    FillQueue();
    int fds_before = OpenFds();
    int waits = 0;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    int fd = ConnectSocket(
        "127.0.0.1", port_, c.timeout_ms, [&] { return ++waits != c.give_up_at; }, error);
    auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, "127.0.0.1:" + std::to_string(port_) + ": " + c.why);
    EXPECT_GE(waits, 3) << "keys and signals not served while connecting";
    if (c.give_up_at == 0) {
      EXPECT_GE(took_ms, c.timeout_ms);
    }
    EXPECT_LT(took_ms, std::min(c.timeout_ms, 1000) + 1000);
    EXPECT_EQ(OpenFds(), fds_before) << "a socket left open";
  }
}

}  // namespace
}  // namespace posix
