// The WebSocket listener and the handshake on a handed-over socket, against
// clients played by the test on loopback sockets.
#include "platform/posix/lines/line_ws_open.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/posix/host_calls.h"
#include "platform/posix/lines/line_setting.h"
#include "platform/posix/lines/line_ws.h"
#include "platform/posix/lines/ws_library.h"
#include "platform/posix/scratch_dir.h"

namespace posix {
namespace {

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: telnet\r\n\r\n";
// A masked binary frame of "hi", sent with the request.
const std::string kFrame =
    "\x82\x82\x01\x02\x03\x04"
    "\x69\x6B";

// Gives a wait up after `ms`, so that a listener that never returns fails
// the test instead of hanging it.
KeepWaiting Within(int ms) {
  int64_t until = MonotonicUs() + int64_t{ms} * 1000;
  return [until] { return MonotonicUs() < until; };
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Everything up to the peer's close.
std::string ReadToEnd(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

// Reads until `until` has come.
std::string ReadUntil(int fd, const std::string& until) {
  std::string all;
  char buf[512];
  while (all.find(until) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

int BoundPort(int listener) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

WsPolicy Page() {
  WsPolicy policy;
  policy.page = {{"/", "text/html; charset=utf-8", "<p>door</p>"}};
  return policy;
}

// Browsers open spare connections and fetch the page before the WebSocket
// comes; none of that is the caller.
TEST(WsListener, ServesEveryoneUntilTheUpgradeComes) {
  std::string error;
  int listener = ListenSocket("127.0.0.1", 0, nullptr, error);
  ASSERT_GE(listener, 0) << error;
  const int port = BoundPort(listener);
  std::string page, refusal, upgraded, spare_after;
  std::thread client([&] {
    int dropped = Connect(port);  // a spare that closes with nothing said
    close(dropped);
    int spare = Connect(port);  // one left open, silent
    int get = Connect(port);
    SendAll(get, "GET /?ws=ws://127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    page = ReadToEnd(get);
    close(get);
    int bad = Connect(port);
    SendAll(bad, "HELLO\r\n\r\n");
    refusal = ReadToEnd(bad);
    close(bad);
    int ws = Connect(port);
    SendAll(ws, kUpgrade + kFrame);
    upgraded = ReadUntil(ws, "\r\n\r\n");
    // The spare is closed once the caller is there.
    spare_after = ReadToEnd(spare);
    close(spare);
    close(ws);
  });
  WsCaller caller;
  bool ok = WsAcceptCaller(listener, Page(), Within(5000), caller, error);
  client.join();
  close(listener);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_EQ(page.substr(page.size() - 11), "<p>door</p>");
  EXPECT_EQ(refusal.rfind("HTTP/1.1 400 ", 0), 0u) << refusal;
  EXPECT_EQ(upgraded.rfind("HTTP/1.1 101 ", 0), 0u) << upgraded;
  EXPECT_NE(upgraded.find("Sec-WebSocket-Protocol: telnet\r\n"), std::string::npos);
  EXPECT_EQ(spare_after, "");
  EXPECT_EQ(caller.subprotocol, WsSubprotocol::kTelnet);
  ASSERT_GE(caller.fd, 0);
  EXPECT_NE(fcntl(caller.fd, F_GETFL) & O_NONBLOCK, 0);
  // The frame sent with the request is still on the connection, whole,
  // for the line to read as the caller's first bytes.
  char buf[64];
  ssize_t n = recv(caller.fd, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), kFrame);
  close(caller.fd);
}

TEST(WsListener, GivesUpWhenTold) {
  std::string error;
  int listener = ListenSocket("127.0.0.1", 0, nullptr, error);
  ASSERT_GE(listener, 0) << error;
  int silent = Connect(BoundPort(listener));
  WsCaller caller;
  EXPECT_FALSE(WsAcceptCaller(listener, Page(), Within(150), caller, error));
  EXPECT_EQ(caller.fd, -1);
  EXPECT_EQ(error, "no caller came");
  // The silent connection was let go.
  EXPECT_EQ(ReadToEnd(silent), "");
  close(silent);
  close(listener);
}

struct HandedCase {
  const char* name;
  std::string request;
  WsHandedResult result;
  std::string answer;  // the response's start
  std::string says;    // in `error`, when it failed
};

class WsHandedOver : public testing::TestWithParam<HandedCase> {};

// A host hands the door a socket whose request it has not read: an
// upgrade is the call, a request for the page (or anything else) is
// answered whole and is no call.
TEST_P(WsHandedOver, IsAnsweredAndKeptOpen) {
  const HandedCase& c = GetParam();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_EQ(fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
  SendAll(sv[1], c.request);
  if (c.request.empty()) shutdown(sv[1], SHUT_WR);
  WsCaller caller;
  std::string error;
  int status = 0;
  EXPECT_EQ(WsHandshakeOn(sv[0], sv[0], Page(), Within(5000), caller, status, error), c.result)
      << error;
  if (c.result == WsHandedResult::kFailed) {
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  } else {
    std::string answer = ReadUntil(sv[1], "\r\n\r\n");
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    EXPECT_EQ(status, std::stoi(c.answer.substr(9, 3)));
  }
  if (c.result == WsHandedResult::kCaller) {
    EXPECT_EQ(caller.fd, sv[0]);
  }
  // Never closed here: the descriptor is the host's.
  EXPECT_GE(fcntl(sv[0], F_GETFD), 0);
  close(sv[0]);
  close(sv[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WsHandedOver,
    testing::Values(HandedCase{"upgrade", kUpgrade, WsHandedResult::kCaller, "HTTP/1.1 101 ", ""},
                    HandedCase{"page", "GET / HTTP/1.1\r\n\r\n", WsHandedResult::kAnswered,
                               "HTTP/1.1 200 ", ""},
                    HandedCase{"page_head", "HEAD / HTTP/1.1\r\n\r\n", WsHandedResult::kAnswered,
                               "HTTP/1.1 200 ", ""},
                    HandedCase{"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n",
                               WsHandedResult::kAnswered, "HTTP/1.1 404 ", ""},
                    HandedCase{"index_html", "GET /index.html HTTP/1.1\r\n\r\n",
                               WsHandedResult::kAnswered, "HTTP/1.1 404 ", ""},
                    HandedCase{"dot_dot", "GET /../index.html HTTP/1.1\r\n\r\n",
                               WsHandedResult::kAnswered, "HTTP/1.1 404 ", ""},
                    HandedCase{"garbage", "\xFF\xFB\x01", WsHandedResult::kAnswered,
                               "HTTP/1.1 400 ", ""},
                    HandedCase{"closed_silent", "", WsHandedResult::kFailed, "",
                               "the connection closed without a request"},
                    HandedCase{"half_a_request", "GET / HTTP/1.1\r\nHost: x\r\n",
                               WsHandedResult::kFailed, "", "no whole request came within 2 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// The frames a client sends in the same segment as its upgrade stay on the
// connection, whole, on every subprotocol.
TEST(WsHandedOver, LeavesTheFramesSentWithTheRequestOnTheConnection) {
  for (const char* protocol : {"binary", "telnet", "plain", ""}) {
    std::string request = kUpgrade;
    request.replace(request.find("telnet"), 6, protocol);
    if (*protocol == '\0')
      request.erase(request.find("Sec-WebSocket-Protocol"),
                    sizeof "Sec-WebSocket-Protocol: \r\n" - 1);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
    SendAll(sv[1], request + kFrame + kFrame);
    WsCaller caller;
    std::string error;
    int status = 0;
    ASSERT_EQ(WsHandshakeOn(sv[0], sv[0], Page(), Within(5000), caller, status, error),
              WsHandedResult::kCaller)
        << protocol << ": " << error;
    char buf[64];
    ssize_t n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), kFrame + kFrame)
        << protocol;
    close(sv[0]);
    close(sv[1]);
  }
}

// The door's own origins are what its socket says, never the request.
TEST(WsDoorOrigins, AreTheSocketsLocalAddressLocalhostAndTheListenersName) {
  std::string error;
  int listener = ListenSocket("127.0.0.1", 0, nullptr, error);
  ASSERT_GE(listener, 0) << error;
  const int port = BoundPort(listener);
  EXPECT_EQ(WsDoorOrigins(listener, {"bbs.example.org"}),
            (std::vector<WsOrigin>{{"http", "127.0.0.1", port},
                                   {"http", "localhost", port},
                                   {"http", "bbs.example.org", port}}));
  close(listener);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  EXPECT_TRUE(WsDoorOrigins(sv[0], {"x"}).empty());
  close(sv[0]);
  close(sv[1]);
}

TEST(WsPage, IsReadFromItsFolderOrSaysWhereItIsMissing) {
  ScratchDir dir;
  for (const char* f : {"index.html", "vuffel.js", "xterm.js"}) dir.Write(f, std::string("<") + f);
  WsOriginRule rule;
  rule.allowed = {{"http", "a", 80}};
  WsPolicy missing = WsLoadPolicy(rule, dir.Path());
  EXPECT_TRUE(missing.page.empty());
  EXPECT_NE(missing.page_missing.find(dir.Path() + "/xterm.css"), std::string::npos)
      << missing.page_missing;
  EXPECT_EQ(missing.origins.allowed, rule.allowed);
  dir.Write("xterm.css", "<css");
  WsPolicy whole = WsLoadPolicy({}, dir.Path());
  ASSERT_EQ(whole.page.size(), 4u);
  EXPECT_EQ(whole.page[0].path, "/");
  EXPECT_EQ(whole.page[0].body, "<index.html");
  EXPECT_EQ(whole.page[3].path, "/xterm.css");
  EXPECT_EQ(whole.page[3].type, "text/css; charset=utf-8");
  EXPECT_TRUE(whole.page_missing.empty());
}

TEST(WsPage, IsLookedForBesideTheProgramsFolder) {
  // This test program is in the build tree's tests/, as the door is in src/.
  std::string dir = WsPageDir();
  ASSERT_GE(dir.size(), 17u);
  EXPECT_EQ(dir.substr(dir.size() - 17), "/share/vuffel/web");
  EXPECT_EQ(access((dir + "/index.html").c_str(), R_OK), 0) << dir;
}

TEST(WsLineSetting, NamesTheFramingAfterTheLine) {
  struct Case {
    const char* text;
    LineKind kind;
    int port;
    bool utf8;
  } cases[] = {
      {"listen:8023,ws", LineKind::kListen, 8023, false},
      {"listen:0.0.0.0:80,ws,utf8", LineKind::kListen, 80, true},
      {"fd:3,ws", LineKind::kFd, 0, false},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<LineSetting> s = ParseLineSetting(c.text, error);
    ASSERT_TRUE(s.has_value()) << c.text << ": " << error;
    EXPECT_EQ(s->kind, c.kind) << c.text;
    EXPECT_EQ(s->port, c.port) << c.text;
    EXPECT_EQ(s->coding.framing, FramingKind::kWebSocket) << c.text;
    EXPECT_EQ(s->coding.utf8, c.utf8) << c.text;
  }
  std::string error;
  EXPECT_FALSE(ParseLineSetting("listen:8023,ws,telnet", error).has_value());
  EXPECT_EQ(error, "give telnet, raw, ws or rlogin once");
}

TEST(WsLineSetting, AHandedOverDescriptorMustBeASocket) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct Case {
    int fd;
    std::string says;
  } cases[] = {{pipe_fds[0], "not a socket"}, {987, "Bad file descriptor"}};
  for (const Case& c : cases) {
    std::string error;
    std::optional<LineSetting> s =
        ParseLineSetting(("fd:" + std::to_string(c.fd) + ",ws").c_str(), error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(OpenLine(*s, error, Within(1000)), nullptr);
    EXPECT_NE(error.find("descriptor " + std::to_string(c.fd) + ": " + c.says), std::string::npos)
        << error;
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(WsLineSetting, IsRefusedWhereNoCallerMakesAHandshake) {
  for (const char* text : {"connect:127.0.0.1:9,ws", "/dev/null,ws"}) {
    std::string error;
    std::optional<LineSetting> s = ParseLineSetting(text, error);
    ASSERT_TRUE(s.has_value()) << text << ": " << error;
    EXPECT_EQ(OpenLine(*s, error, Within(1000)), nullptr) << text;
    EXPECT_EQ(error, "ws is for listen:, fd: and stdio lines") << text;
  }
}

// Once the caller has upgraded, the listener is closed: another door may
// listen on the port during the call.
TEST(WsLineSetting, TheListenerIsClosedOnceTheCallerHasUpgraded) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string error;
    int probe = ListenSocket("127.0.0.1", 0, nullptr, error);
    ASSERT_GE(probe, 0) << error;
    const int port = BoundPort(probe);
    close(probe);
    std::optional<LineSetting> s =
        ParseLineSetting(("listen:127.0.0.1:" + std::to_string(port) + ",ws").c_str(), error);
    ASSERT_TRUE(s.has_value()) << error;
    std::unique_ptr<HostLine> line;
    std::string open_error;
    std::thread door([&] { line = OpenLine(*s, open_error, Within(5000)); });
    int client = -1;
    for (int64_t until = MonotonicUs() + 5'000'000; client < 0 && MonotonicUs() < until;) {
      client = Connect(port);
      if (client < 0) std::this_thread::yield();
    }
    if (client >= 0) SendAll(client, kUpgrade);
    door.join();
    if (!line && open_error.find("in use") != std::string::npos) {
      close(client);
      continue;  // the port was another's before the door could listen
    }
    ASSERT_NE(line, nullptr) << open_error;
    EXPECT_EQ(ReadUntil(client, "\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    int again = ListenSocket("127.0.0.1", port, nullptr, error);
    EXPECT_GE(again, 0) << error;
    if (again >= 0) close(again);
    line.reset();
    close(client);
    return;
  }
  FAIL() << "no free port in three tries";
}

// Without its libraries a WebSocket line is refused before anyone is
// answered: the caller who came gets nothing, and no call starts.
TEST(WsLineSetting, IsRefusedWhenItsLibrariesCannotBeLoaded) {
  struct Case {
    const char* wslay;
    const char* nettle;
    std::string says;
  } cases[] = {
      {"libvuffel-no-such-wslay.so.1", "libnettle.so.8",
       "libvuffel-no-such-wslay.so.1 (for WebSocket lines) could not be loaded: "
       "libvuffel-no-such-wslay.so.1: cannot open shared object file"},
      {"libwslay.so.1", "libvuffel-no-such-nettle.so.8",
       "libvuffel-no-such-nettle.so.8 (for WebSocket lines) could not be loaded: "
       "libvuffel-no-such-nettle.so.8: cannot open shared object file"},
      // Libraries that load but are not the ones asked for.
      {"libm.so.6", "libnettle.so.8", "libm.so.6: no wslay_event_context_server_init"},
      {"libwslay.so.1", "libm.so.6", "libm.so.6: no nettle_sha1_init"},
  };
  for (const Case& c : cases) {
    WsSetLibraries(c.wslay, c.nettle);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    SendAll(sv[1], kUpgrade);
    std::string error;
    std::optional<LineSetting> s =
        ParseLineSetting(("fd:" + std::to_string(sv[0]) + ",ws").c_str(), error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(OpenLine(*s, error, Within(1000)), nullptr) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    close(sv[0]);
    EXPECT_EQ(ReadToEnd(sv[1]), "") << c.says;
    close(sv[1]);

    int listener = ListenSocket("127.0.0.1", 0, nullptr, error);
    ASSERT_GE(listener, 0) << error;
    int client = Connect(BoundPort(listener));
    SendAll(client, kUpgrade);
    LineCoding coding;
    error.clear();
    EXPECT_EQ(WsListen(listener, "127.0.0.1", Within(1000), error, coding), -1) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    close(listener);
    EXPECT_EQ(ReadToEnd(client), "") << c.says;
    close(client);
  }
  WsSetLibraries("libwslay.so.1", "libnettle.so.8");
  std::string error;
  EXPECT_TRUE(WsLoadLibrary(error)) << error;
}

}  // namespace
}  // namespace posix
