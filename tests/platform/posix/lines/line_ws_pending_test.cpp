// The WebSocket opener's connections on a played system: its slots, its
// bounds and who makes room, each at the time the played clock shows.
#include "platform/posix/lines/line_ws_pending.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/lines/line_ws.h"
#include "platform/posix/lines/ws_fake_net.h"
#include "platform/posix/lines/ws_library.h"

namespace posix {
namespace {

using testing_net::FakeNet;

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const std::string kPageRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

constexpr int64_t kSecond = 1'000'000;

WsPolicy Page() {
  WsPolicy policy;
  policy.page = {{"/", "text/html", "<p>door</p>"}};
  return policy;
}

// Gives the wait up at `until_us` on the played clock.
WsKeepWaiting Until(FakeNet& net, int64_t until_us) {
  return [&net, until_us] { return net.NowUs() < until_us; };
}

// Eight silent connections once held every slot for ten seconds each: now
// each newcomer takes the place of the oldest silent one, and the caller
// behind a hundred of them is answered at once.
TEST(WsPending, TheCallerBehindAHundredSilentConnectionsIsAnsweredAtOnce) {
  FakeNet net;
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(net.Connect(i * 1000));
  const int caller_fd = net.Connect(100'000, kUpgrade);
  WsCaller caller;
  std::string error;
  const WsPolicy policy = Page();
  ASSERT_TRUE(
      WsServeListener(net, FakeNet::kListener, policy, Until(net, 60 * kSecond), caller, error))
      << error;
  EXPECT_EQ(caller.fd, caller_fd);
  EXPECT_EQ(net.Of(caller_fd).got.rfind("HTTP/1.1 101 ", 0), 0u);
  EXPECT_LT(net.NowUs(), 3 * kSecond);
  EXPECT_LE(net.MostOpen(), kWsMaxPending);
  for (int fd : silent) EXPECT_TRUE(net.Of(fd).closed) << fd;
  EXPECT_FALSE(net.Of(caller_fd).closed);
  EXPECT_EQ(net.closed_twice_, 0);
}

// A connection that has not sent its whole request within the bound is
// let go then, not before.
TEST(WsPending, ASilentConnectionIsLetGoAtItsBound) {
  FakeNet net;
  const int silent = net.Connect(0);
  const int half = net.Connect(0, "GET / HTTP/1.1\r\n");
  const int caller_fd = net.Connect(5 * kSecond, kUpgrade);
  WsCaller caller;
  std::string error;
  const WsPolicy policy = Page();
  ASSERT_TRUE(
      WsServeListener(net, FakeNet::kListener, policy, Until(net, 60 * kSecond), caller, error))
      << error;
  EXPECT_EQ(caller.fd, caller_fd);
  for (int fd : {silent, half}) {
    EXPECT_TRUE(net.Of(fd).closed);
    EXPECT_GE(net.Of(fd).closed_us, int64_t{kWsRequestMs} * 1000) << fd;
    EXPECT_LT(net.Of(fd).closed_us, int64_t{kWsRequestMs} * 1000 + 200'000) << fd;
    EXPECT_EQ(net.Of(fd).got, "") << fd;
  }
}

// A connection that asked for the page keeps its slot while it takes the
// answer, up to the answer's own bound: newcomers wait in the backlog
// meanwhile rather than push it out.
TEST(WsPending, AnAnswerNotTakenHoldsItsSlotUpToItsBound) {
  FakeNet net;
  std::vector<int> slow;
  for (size_t i = 0; i < kWsMaxPending; ++i) {
    int fd = net.Connect(0, kPageRequest);
    net.At(0, [&net, fd] { net.Of(fd).room = 10; });  // takes ten bytes, then nothing
    slow.push_back(fd);
  }
  const int caller_fd = net.Connect(kSecond, kUpgrade);
  WsCaller caller;
  std::string error;
  const WsPolicy policy = Page();
  ASSERT_TRUE(
      WsServeListener(net, FakeNet::kListener, policy, Until(net, 60 * kSecond), caller, error))
      << error << " at " << net.NowUs() << " with " << net.Backlog() << " waiting, "
      << net.Of(slow[0]).got << " " << net.Of(slow[0]).closed_us;
  EXPECT_EQ(caller.fd, caller_fd);
  EXPECT_LE(net.MostOpen(), kWsMaxPending);
  for (int fd : slow) {
    EXPECT_EQ(net.Of(fd).got, "HTTP/1.1 2") << fd;
    EXPECT_GE(net.Of(fd).closed_us, int64_t{kWsResponseMs} * 1000) << fd;
  }
  EXPECT_GE(net.NowUs(), int64_t{kWsResponseMs} * 1000);
  EXPECT_LT(net.NowUs(), int64_t{kWsResponseMs} * 1000 + 200'000);
}

// The frames sent with the upgrade are left on the connection.
TEST(WsPending, TakesOnlyTheRequestsOwnBytes) {
  FakeNet net;
  const int caller_fd = net.Connect(0, kUpgrade + "\x82\x80\x01\x02\x03\x04");
  WsCaller caller;
  std::string error;
  const WsPolicy policy = Page();
  ASSERT_TRUE(
      WsServeListener(net, FakeNet::kListener, policy, Until(net, 60 * kSecond), caller, error));
  EXPECT_EQ(caller.fd, caller_fd);
  EXPECT_EQ(net.Of(caller_fd).waiting, "\x82\x80\x01\x02\x03\x04");
}

TEST(WsPending, AHandedConnectionThatSaysNothingFailsAtTheBound) {
  FakeNet net;
  net.Handed(50);
  WsCaller caller;
  std::string error;
  int status = 0;
  const WsPolicy policy = Page();
  EXPECT_EQ(WsServeHanded(net, 50, 50, policy, Until(net, 60 * kSecond), caller, status, error),
            WsHandedResult::kFailed);
  EXPECT_EQ(error, "no whole request came within 2 s");
  EXPECT_GE(net.NowUs(), int64_t{kWsRequestMs} * 1000);
  EXPECT_LT(net.NowUs(), int64_t{kWsRequestMs} * 1000 + 200'000);
  EXPECT_FALSE(net.Of(50).closed);  // the host's, never closed here
}

TEST(WsPending, AHandedPageRequestIsAnsweredWhole) {
  FakeNet net;
  net.Handed(50).waiting = kPageRequest;
  WsCaller caller;
  std::string error;
  int status = 0;
  const WsPolicy policy = Page();
  EXPECT_EQ(WsServeHanded(net, 50, 51, policy, Until(net, 60 * kSecond), caller, status, error),
            WsHandedResult::kAnswered);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(net.Of(51).got.substr(net.Of(51).got.size() - 11), "<p>door</p>");
  EXPECT_FALSE(net.Of(50).closed);
  EXPECT_FALSE(net.Of(51).closed);
}

}  // namespace
}  // namespace posix
