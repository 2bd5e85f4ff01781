#include "platform/posix/lines/line_ws.h"

#include <gtest/gtest.h>

#include "platform/posix/lines/line_codec.h"
#include "platform/posix/lines/line_ws_handshake.h"
#include "platform/posix/lines/ws_library.h"

#include <string>

namespace posix {
namespace {

using namespace std::string_literals;

constexpr uint8_t kText = 1, kBinary = 2, kContinuation = 0, kClose = 8, kPing = 9, kPong = 10;

// A frame as a client sends it: masked (unless told not), FIN set unless
// told not.
std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true,
                        bool masked = true) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    f += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() < 65536) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      f += static_cast<char>((uint64_t{payload.size()} >> shift) & 0xFF);
  }
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < payload.size(); ++i)
    f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

std::string CloseFrame(uint16_t code) {
  return ClientFrame(kClose,
                     std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
}

// A server frame taken apart; false when `wire` does not start with a
// whole unmasked frame.
struct ServerFrame {
  bool fin = false;
  uint8_t opcode = 0;
  std::string payload;
};

bool TakeFrame(std::string& wire, ServerFrame& frame) {
  if (wire.size() < 2) return false;
  auto b = [&](size_t i) { return static_cast<uint8_t>(wire[i]); };
  if ((b(1) & 0x80) != 0) return false;  // a server never masks
  size_t length = b(1) & 0x7F, at = 2;
  if (length == 126) {
    if (wire.size() < 4) return false;
    length = (size_t{b(2)} << 8) | b(3);
    at = 4;
  } else if (length == 127) {
    return false;  // nothing here sends that much
  }
  if (wire.size() < at + length) return false;
  frame.fin = (b(0) & 0x80) != 0;
  frame.opcode = b(0) & 0x0F;
  frame.payload = wire.substr(at, length);
  wire.erase(0, at + length);
  return true;
}

uint16_t CloseCode(const ServerFrame& frame) {
  if (frame.payload.size() < 2) return 0;
  return static_cast<uint16_t>((static_cast<uint8_t>(frame.payload[0]) << 8) |
                               static_cast<uint8_t>(frame.payload[1]));
}

// RFC 6455's own example key and its accept value.
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string Upgrade(const std::string& extra = "", const std::string& key = kKey) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8023\r\nUpgrade: websocket\r\n"
         "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
         key + "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// A table row's name as a test name.
auto RowName = [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
};

TEST(WsAcceptKey, MatchesTheProtocolsExample) {
  EXPECT_EQ(WsAcceptKey(kKey), kAccept);
}

struct ProtocolCase {
  const char* name;
  std::string header;  // the Sec-WebSocket-Protocol line, if any
  WsSubprotocol kind;
  std::string answered;  // the protocol the response names, if any
};

class WsSubprotocols : public testing::TestWithParam<ProtocolCase> {};

TEST_P(WsSubprotocols, AreChosenAsTheClientAsks) {
  const ProtocolCase& c = GetParam();
  WsPolicy policy;
  WsHandshake h(policy);
  ASSERT_EQ(h.Feed(Upgrade(c.header)), WsHandshake::Result::kUpgrade) << h.Response();
  EXPECT_EQ(h.Status(), 101);
  EXPECT_EQ(h.Subprotocol(), c.kind);
  EXPECT_NE(h.Response().find("Sec-WebSocket-Accept: " + kAccept + "\r\n"), std::string::npos);
  bool named = h.Response().find("Sec-WebSocket-Protocol:") != std::string::npos;
  if (c.answered.empty()) {
    EXPECT_FALSE(named) << h.Response();
  } else {
    EXPECT_NE(h.Response().find("Sec-WebSocket-Protocol: " + c.answered + "\r\n"),
              std::string::npos)
        << h.Response();
  }
  EXPECT_EQ(h.Response().substr(h.Response().size() - 4), "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WsSubprotocols,
    testing::Values(
        ProtocolCase{"none", "", WsSubprotocol::kBinary, ""},
        ProtocolCase{"binary", "Sec-WebSocket-Protocol: binary\r\n", WsSubprotocol::kBinary,
                     "binary"},
        ProtocolCase{"telnet", "Sec-WebSocket-Protocol: telnet\r\n", WsSubprotocol::kTelnet,
                     "telnet"},
        ProtocolCase{"plain", "Sec-WebSocket-Protocol: plain\r\n", WsSubprotocol::kPlain, "plain"},
        ProtocolCase{"first known of a list", "Sec-WebSocket-Protocol: xterm, plain, telnet\r\n",
                     WsSubprotocol::kPlain, "plain"},
        ProtocolCase{"over two headers",
                     "Sec-WebSocket-Protocol: vt100\r\nSec-WebSocket-Protocol: telnet\r\n",
                     WsSubprotocol::kTelnet, "telnet"}),
    RowName);

struct RefusalCase {
  const char* name;
  std::string request;
  int status;
  std::string says;  // in the response
};

class WsRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(WsRefusals, AreAnsweredAndClosed) {
  const RefusalCase& c = GetParam();
  WsPolicy policy;
  std::string error;
  ASSERT_TRUE(WsParseOriginList("https://bbs.example.org", policy.origins, error)) << error;
  WsHandshake h(policy, {{"http", "127.0.0.1", 8023}});
  ASSERT_EQ(h.Feed(c.request), WsHandshake::Result::kServed);
  EXPECT_EQ(h.Status(), c.status);
  EXPECT_EQ(h.Response().rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u)
      << h.Response();
  EXPECT_NE(h.Response().find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(h.Response().find(c.says), std::string::npos) << h.Response();
  EXPECT_EQ(h.Response().find("Sec-WebSocket-Accept"), std::string::npos);
  // Nothing more is taken once answered.
  EXPECT_EQ(h.Feed("GET / HTTP/1.1\r\n\r\n"), WsHandshake::Result::kServed);
  EXPECT_EQ(h.Status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WsRefusals,
    testing::Values(
        RefusalCase{"no key",
                    "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n",
                    400, "Sec-WebSocket-Key"},
        RefusalCase{"key of 15 bytes", Upgrade("", "dGhlIHNhbXBsZSBub25jZQ="), 400,
                    "Sec-WebSocket-Key"},
        RefusalCase{"key not base64", Upgrade("", "!!!!!!!!!!!!!!!!!!!!!!=="), 400,
                    "Sec-WebSocket-Key"},
        RefusalCase{"old version",
                    "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: " +
                        kKey + "\r\nSec-WebSocket-Version: 8\r\n\r\n",
                    400, "Sec-WebSocket-Version: 13\r\n"},
        RefusalCase{"no Connection upgrade",
                    "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " +
                        kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
                    400, "Connection: Upgrade"},
        RefusalCase{"HTTP/1.0 upgrade",
                    "GET / HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 400,
                    "HTTP/1.1"},
        RefusalCase{"unknown subprotocol", Upgrade("Sec-WebSocket-Protocol: vt100, ansi\r\n"), 400,
                    "vt100, ansi"},
        RefusalCase{"page of another origin", Upgrade("Origin: http://evil.example.com\r\n"), 403,
                    "http://evil.example.com"},
        RefusalCase{"same host on another port", Upgrade("Origin: http://127.0.0.1:8024\r\n"), 403,
                    "8024"},
        RefusalCase{"POST", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405,
                    "Allow: GET, HEAD\r\n"},
        RefusalCase{"HTTP/1.9", "GET / HTTP/1.9\r\nHost: h\r\n\r\n", 505, "HTTP/1.1"},
        RefusalCase{"HTTP/2.0 upgrade", "GET / HTTP/2.0\r\nUpgrade: websocket\r\n\r\n", 505,
                    "HTTP/1.1"},
        RefusalCase{"HTTP/1.x", "GET / HTTP/1.x\r\nHost: h\r\n\r\n", 400, "not an HTTP request"},
        RefusalCase{"HTTP/1.1 and more", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", 400,
                    "not an HTTP request"},
        RefusalCase{"a space after the version", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n", 400,
                    "not an HTTP request"},
        RefusalCase{"two spaces in the request line", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400,
                    "not an HTTP request"},
        RefusalCase{"version 13 and a space",
                    "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: " +
                        kKey + "\r\nSec-WebSocket-Version: 13 \r\n\r\n",
                    400, "Sec-WebSocket-Version: 13\r\n"},
        RefusalCase{"version 013",
                    "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: " +
                        kKey + "\r\nSec-WebSocket-Version: 013\r\n\r\n",
                    400, "Sec-WebSocket-Version: 13\r\n"},
        RefusalCase{"an upgrade by HEAD",
                    "HEAD /x HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: " +
                        kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
                    404, "Content-Length: 13\r\n"},
        RefusalCase{"telnet negotiation", "\xFF\xFD\x01", 400, "not an HTTP request"},
        RefusalCase{"garbage request line", "GET\r\n\r\n", 400, "not an HTTP request"},
        RefusalCase{"header without a colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400,
                    "not an HTTP request"},
        RefusalCase{"head too long",
                    "GET / HTTP/1.1\r\nX-Filler: " + std::string(kWsMaxRequest, 'a') + "\r\n\r\n",
                    400, "too long"},
        RefusalCase{"a path outside the page", "GET /../../etc/passwd HTTP/1.1\r\n\r\n", 404,
                    "no such page"}),
    RowName);

// The Origin rule against a door listening for http on 127.0.0.1:8023 (its
// own names, from its socket: that address and localhost) and a sysop's
// VUFFEL_WS_ORIGINS. The request's Host header says what the client
// claims, and counts for nothing.
struct OriginCase {
  const char* name;
  std::string list;  // VUFFEL_WS_ORIGINS
  std::string origin_header;
  std::string host;  // the Host header's value
  bool upgrades;
};

class WsOrigins : public testing::TestWithParam<OriginCase> {};

TEST_P(WsOrigins, AreComparedWithTheDoorsOwnNamesAndTheSysopsList) {
  const OriginCase& c = GetParam();
  WsPolicy policy;
  std::string error;
  ASSERT_TRUE(WsParseOriginList(c.list, policy.origins, error)) << error;
  WsHandshake h(policy, {{"http", "127.0.0.1", 8023}, {"http", "localhost", 8023}});
  std::string request = Upgrade(c.origin_header);
  request.replace(request.find("Host: 127.0.0.1:8023"), 20, "Host: " + c.host);
  WsHandshake::Result result = h.Feed(request);
  EXPECT_EQ(result, c.upgrades ? WsHandshake::Result::kUpgrade : WsHandshake::Result::kServed)
      << h.Response();
  EXPECT_EQ(h.Status(), c.upgrades ? 101 : 403) << h.Response();
}

const std::string kList = "https://bbs.example.org";
const std::string kDoor = "127.0.0.1:8023";

INSTANTIATE_TEST_SUITE_P(
    Table, WsOrigins,
    testing::Values(
        OriginCase{"none_sent", kList, "", kDoor, true},
        OriginCase{"same_origin", kList, "Origin: http://127.0.0.1:8023\r\n", kDoor, true},
        OriginCase{"same_in_capitals", kList, "Origin: HTTP://127.0.0.1:8023\r\n", kDoor, true},
        OriginCase{"localhost_on_loopback", kList, "Origin: http://localhost:8023\r\n", kDoor,
                   true},
        OriginCase{"same_origin_whatever_the_host_header", kList,
                   "Origin: http://127.0.0.1:8023\r\n", "bbs.example.org", true},
        OriginCase{"other_scheme", kList, "Origin: https://127.0.0.1:8023\r\n", kDoor, false},
        OriginCase{"other_port", kList, "Origin: http://127.0.0.1:8024\r\n", kDoor, false},
        OriginCase{"default_port", kList, "Origin: http://127.0.0.1\r\n", kDoor, false},
        OriginCase{"host_ending_with_the_doors", kList, "Origin: http://x127.0.0.1:8023\r\n", kDoor,
                   false},
        OriginCase{"name_ending_with_the_doors", kList, "Origin: http://evil.localhost:8023\r\n",
                   kDoor, false},
        OriginCase{"host_beginning_with_the_doors", kList,
                   "Origin: http://127.0.0.1.evil.example:8023\r\n", kDoor, false},
        OriginCase{"a_path_after_it", kList, "Origin: http://127.0.0.1:8023/x\r\n", kDoor, false},
        OriginCase{"a_user_before_it", kList, "Origin: http://me@127.0.0.1:8023\r\n", kDoor, false},
        OriginCase{"host_header_agreeing_with_another_origin", kList,
                   "Origin: http://evil.example\r\n", "evil.example:80", false},
        OriginCase{"host_header_agreeing_on_the_doors_port", kList,
                   "Origin: http://evil.example:8023\r\n", "evil.example:8023", false},
        OriginCase{"null", kList, "Origin: null\r\n", kDoor, false},
        OriginCase{"null_listed", kList + ", null", "Origin: null\r\n", kDoor, true},
        OriginCase{"listed", kList, "Origin: https://bbs.example.org\r\n", kDoor, true},
        OriginCase{"listed_with_its_port", kList, "Origin: https://bbs.example.org:443\r\n", kDoor,
                   true},
        OriginCase{"listed_with_a_slash", "https://bbs.example.org/",
                   "Origin: https://bbs.example.org\r\n", kDoor, true},
        OriginCase{"listed_of_another_scheme", kList, "Origin: http://bbs.example.org\r\n", kDoor,
                   false},
        OriginCase{"listed_on_another_port", kList, "Origin: https://bbs.example.org:8443\r\n",
                   kDoor, false},
        OriginCase{"ending_with_the_listed", kList, "Origin: https://evilbbs.example.org\r\n",
                   kDoor, false},
        OriginCase{"beginning_with_the_listed", kList,
                   "Origin: https://bbs.example.org.evil.example\r\n", kDoor, false},
        OriginCase{"listed_agreeing_host_header", kList, "Origin: https://evil.example\r\n",
                   "bbs.example.org", false},
        OriginCase{"every_origin", "*", "Origin: http://anything.example\r\n", kDoor, true},
        OriginCase{"every_origin_null_too", "*", "Origin: null\r\n", kDoor, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WsOriginList, IsOriginsStarAndNull) {
  WsOriginRule rule;
  std::string error;
  ASSERT_TRUE(WsParseOriginList(" http://a.example:81,https://B.example/  null ", rule, error))
      << error;
  EXPECT_EQ(rule.allowed,
            (std::vector<WsOrigin>{{"http", "a.example", 81}, {"https", "b.example", 443}}));
  EXPECT_TRUE(rule.null);
  EXPECT_FALSE(rule.any);
  for (const char* bad : {"bbs.example.org", "http://", "http://a:0", "http://a:65536",
                          "http://a:080", "http://a/b", "ftp//x", "http://[::1", "**"}) {
    EXPECT_FALSE(WsParseOriginList(std::string("http://ok ") + bad, rule, error)) << bad;
    EXPECT_NE(error.find(std::string("\"") + bad + "\" is no origin"), std::string::npos) << error;
  }
}

TEST(WsHandshake, ServesThePageByAFixedTableOnly) {
  WsPolicy policy;
  policy.page = {{"/", "text/html; charset=utf-8", "<html>door</html>"},
                 {"/xterm.js", "text/javascript", "js();"}};
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/", 200, "<html>door</html>"},
      {"/?ws=ws://host:2323", 200, "<html>door</html>"},
      {"/xterm.js", 200, "js();"},
      {"/xterm.js#x", 200, "js();"},
      {"/index.html", 404, "no such page\n"},
      {"/favicon.ico", 404, "no such page\n"},
      {"/../xterm.js", 404, "no such page\n"},
      {"//etc/passwd", 404, "no such page\n"},
      {"/%2e%2e/xterm.js", 404, "no such page\n"},
  };
  for (const Case& c : cases) {
    WsHandshake h(policy);
    ASSERT_EQ(h.Feed("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"),
              WsHandshake::Result::kServed)
        << c.target;
    EXPECT_EQ(h.Status(), c.status) << c.target;
    const std::string& r = h.Response();
    ASSERT_GE(r.size(), c.body.size());
    EXPECT_EQ(r.substr(r.size() - c.body.size()), c.body) << c.target;
    EXPECT_NE(r.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos)
        << r;
  }
}

// HEAD of a page file: its headers as GET gives them, without the body.
TEST(WsHandshake, AnswersHeadWithTheHeadersAlone) {
  WsPolicy policy;
  policy.page = {{"/", "text/html; charset=utf-8", "<html>door</html>"}};
  WsHandshake get(policy), head(policy);
  ASSERT_EQ(get.Feed("GET / HTTP/1.1\r\n\r\n"), WsHandshake::Result::kServed);
  ASSERT_EQ(head.Feed("HEAD / HTTP/1.1\r\n\r\n"), WsHandshake::Result::kServed);
  EXPECT_EQ(head.Status(), 200);
  EXPECT_EQ(get.Response(), head.Response() + "<html>door</html>");
  WsHandshake missing(policy);
  ASSERT_EQ(missing.Feed("HEAD /favicon.ico HTTP/1.1\r\n\r\n"), WsHandshake::Result::kServed);
  EXPECT_EQ(missing.Status(), 404);
  const std::string& r = missing.Response();
  EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n") << r;
  EXPECT_NE(r.find("Content-Length: 13\r\n"), std::string::npos) << r;  // "no such page\n"
}

TEST(WsHandshake, SaysWhereThePageIsMissing) {
  WsPolicy policy;
  policy.page_missing = "the web page is not installed in /usr/share/vuffel/web";
  WsHandshake h(policy);
  ASSERT_EQ(h.Feed("GET / HTTP/1.1\r\n\r\n"), WsHandshake::Result::kServed);
  EXPECT_EQ(h.Status(), 404);
  EXPECT_NE(h.Response().find(policy.page_missing), std::string::npos);
}

// A request comes in any pieces; the first frames may come in the same
// read as its end.
TEST(WsHandshake, TakesARequestSplitAtEveryByte) {
  WsPolicy policy;
  const std::string frame = ClientFrame(kBinary, "hi");
  for (const std::string& end : {"\r\n"s, "\n"s}) {
    std::string request = Upgrade();
    if (end == "\n") {
      std::string lf;
      for (char c : request)
        if (c != '\r') lf += c;
      request = lf;
    }
    const std::string wire = request + frame;
    for (size_t split = 1; split < request.size(); ++split) {
      WsHandshake h(policy);
      ASSERT_EQ(h.Feed(wire.substr(0, split)), WsHandshake::Result::kMore) << split;
      ASSERT_EQ(h.Feed(wire.substr(split)), WsHandshake::Result::kUpgrade) << split;
      EXPECT_EQ(h.Rest(), frame) << split;
    }
    WsHandshake bytewise(policy);
    WsHandshake::Result r = WsHandshake::Result::kMore;
    for (char c : request) r = bytewise.Feed(&c, 1);
    EXPECT_EQ(r, WsHandshake::Result::kUpgrade);
    EXPECT_EQ(bytewise.Rest(), "");
  }
}

class WsFramesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(WsLoadLibrary(error)) << error;
  }
  // Feeds `wire` in reads of `chunk` bytes; the data comes back.
  std::string Feed(WsFrames& frames, const std::string& wire, size_t chunk = 1 << 20) {
    std::string data;
    for (size_t at = 0; at < wire.size(); at += chunk)
      frames.FromWire(wire.data() + at, std::min(chunk, wire.size() - at), data, out_);
    return data;
  }
  std::string out_;
};

TEST_F(WsFramesTest, FramesSplitAcrossReadsArriveWhole) {
  const std::string payload =
      "Hej Vuffel! \x86\x84\x94" + std::string(300, 'x');  // a 16-bit length
  const std::string wire = ClientFrame(kBinary, "ab") + ClientFrame(kBinary, payload);
  for (size_t chunk : {1, 2, 3, 7, 130, 1000}) {
    WsFrames frames(WsSubprotocol::kBinary);
    out_.clear();
    EXPECT_EQ(Feed(frames, wire, chunk), "ab" + payload) << chunk;
    EXPECT_EQ(out_, "") << chunk;
    EXPECT_FALSE(frames.Ended());
  }
}

TEST_F(WsFramesTest, PayloadPassesBeforeItsFrameIsWhole) {
  WsFrames frames(WsSubprotocol::kBinary);
  const std::string wire = ClientFrame(kBinary, "abcdefgh");
  EXPECT_EQ(Feed(frames, wire.substr(0, wire.size() - 3)), "abcde");
  EXPECT_EQ(Feed(frames, wire.substr(wire.size() - 3)), "fgh");
}

TEST_F(WsFramesTest, FragmentsAreJoinedAroundAPing) {
  WsFrames frames(WsSubprotocol::kPlain);
  const std::string wire = ClientFrame(kText, "EX", false) + ClientFrame(kPing, "beat") +
                           ClientFrame(kContinuation, "I", false) +
                           ClientFrame(kContinuation, "T\r", true) + ClientFrame(kText, "ok");
  EXPECT_EQ(Feed(frames, wire, 5), "EXIT\rok");
  ServerFrame pong;
  ASSERT_TRUE(TakeFrame(out_, pong));
  EXPECT_EQ(pong.opcode, kPong);
  EXPECT_EQ(pong.payload, "beat");
  EXPECT_EQ(out_, "");
  EXPECT_FALSE(frames.Ended());
}

TEST_F(WsFramesTest, PingIsAnsweredWithItsPayload) {
  WsFrames frames(WsSubprotocol::kBinary);
  EXPECT_EQ(Feed(frames, ClientFrame(kPing, "") + ClientFrame(kPing, "12345")), "");
  ServerFrame a, b;
  ASSERT_TRUE(TakeFrame(out_, a));
  ASSERT_TRUE(TakeFrame(out_, b));
  EXPECT_EQ(a.opcode, kPong);
  EXPECT_EQ(a.payload, "");
  EXPECT_EQ(b.opcode, kPong);
  EXPECT_EQ(b.payload, "12345");
  // A pong the caller sends unasked is ignored.
  EXPECT_EQ(Feed(frames, ClientFrame(kPong, "x") + ClientFrame(kBinary, "y")), "y");
  EXPECT_EQ(out_, "");
}

struct EndCase {
  const char* name;
  std::string wire;
  std::string data;   // what arrives before the end
  uint16_t sent;      // the code of the close the door answers with
  uint16_t received;  // the code of the caller's close
};

class WsFramesEnd : public WsFramesTest, public testing::WithParamInterface<EndCase> {};

TEST_P(WsFramesEnd, EndsTheCallWithTheRightClose) {
  const EndCase& c = GetParam();
  WsFrames frames(WsSubprotocol::kBinary);
  EXPECT_EQ(Feed(frames, c.wire + ClientFrame(kBinary, "late")), c.data);
  EXPECT_TRUE(frames.Ended());
  ServerFrame close;
  ASSERT_TRUE(TakeFrame(out_, close));
  EXPECT_EQ(close.opcode, kClose);
  EXPECT_EQ(CloseCode(close), c.sent == 1005 ? 0 : c.sent);
  EXPECT_EQ(frames.CloseSent(), c.sent);
  EXPECT_EQ(frames.CloseReceived(), c.received);
  EXPECT_EQ(out_, "");
  // Nothing goes out after the close, nor is anything taken.
  std::string more;
  frames.ToWire("after", out_);
  frames.Close(kWsCloseNormal, out_);
  frames.FromWire("x", 1, more, out_);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(more, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WsFramesEnd,
    testing::Values(
        EndCase{"caller_closes", ClientFrame(kBinary, "bye") + CloseFrame(1001), "bye", 1001, 1001},
        EndCase{"caller_closes_without_code", ClientFrame(kClose, ""), "", 1005, 1005},
        EndCase{"unmasked_frame",
                ClientFrame(kBinary, "a") + ClientFrame(kBinary, "b", true, false), "a",
                kWsCloseProtocol, 0},
        EndCase{"frame_over_the_bound",
                ClientFrame(kBinary, "a") + ClientFrame(kBinary, std::string(kWsMaxFrame + 1, 'z')),
                "a", kWsCloseTooBig, 0},
        EndCase{"frame_at_the_bound_then_unmasked",
                ClientFrame(kBinary, std::string(kWsMaxFrame, 'z')) +
                    ClientFrame(kBinary, "b", true, false),
                std::string(kWsMaxFrame, 'z'), kWsCloseProtocol, 0},
        EndCase{"continuation_without_a_start", ClientFrame(kContinuation, "x"), "",
                kWsCloseProtocol, 0},
        EndCase{"unknown_opcode", ClientFrame(3, "x"), "", kWsCloseProtocol, 0},
        EndCase{"length_of_2_to_the_40", "\x82\xFF\0\0\x01\0\0\0\0\0\x01\x02\x03\x04"s, "",
                kWsCloseTooBig, 0},
        EndCase{"length_with_its_top_bit", "\x82\xFF\x80\0\0\0\0\0\0\x01\x01\x02\x03\x04"s, "",
                kWsCloseProtocol, 0},
        EndCase{"16_bit_length_not_minimal", "\x82\xFE\0\x05\x01\x02\x03\x04vwxyz"s, "",
                kWsCloseProtocol, 0},
        EndCase{"64_bit_length_not_minimal", "\x82\xFF\0\0\0\0\0\0\x01\0\x01\x02\x03\x04"s, "",
                kWsCloseProtocol, 0},
        EndCase{"reserved_bit", "\xC2\x81\x01\x02\x03\x04x"s, "", kWsCloseProtocol, 0},
        EndCase{"fragmented_ping", ClientFrame(kPing, "x", false), "", kWsCloseProtocol, 0},
        EndCase{"ping_over_125_bytes", ClientFrame(kPing, std::string(126, 'p')), "",
                kWsCloseProtocol, 0},
        EndCase{"close_of_one_byte", ClientFrame(kBinary, "a") + ClientFrame(kClose, "\x03"), "a",
                kWsCloseProtocol, 0},
        EndCase{"new_message_inside_a_fragmented_one",
                ClientFrame(kText, "a", false) + ClientFrame(kText, "b"), "a", kWsCloseProtocol, 0},
        EndCase{"bad_utf8_in_text", ClientFrame(kText, "ok") + ClientFrame(kText, "\xC3("), "ok",
                1007, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A header announcing more than a frame may carry is refused once its
// length is read: no payload needs to follow.
TEST_F(WsFramesTest, AnOverlongHeaderIsRefusedAtTheHeader) {
  WsFrames frames(WsSubprotocol::kBinary);
  const std::string header = "\x82\xFF\0\0\x01\0\0\0\0\0"s;  // 2^40 bytes, mask not yet
  EXPECT_EQ(Feed(frames, header.substr(0, 9)), "");
  EXPECT_FALSE(frames.Ended());
  EXPECT_EQ(out_, "");
  EXPECT_EQ(Feed(frames, header.substr(9)), "");
  EXPECT_TRUE(frames.Ended());
  ServerFrame close;
  ASSERT_TRUE(TakeFrame(out_, close));
  EXPECT_EQ(close.opcode, kClose);
  EXPECT_EQ(CloseCode(close), kWsCloseTooBig);
}

TEST_F(WsFramesTest, TheDoorsBytesGoOutAsOneFrameOfTheSubprotocolsKind) {
  struct Case {
    WsSubprotocol kind;
    uint8_t opcode;
  } cases[] = {{WsSubprotocol::kBinary, kBinary},
               {WsSubprotocol::kTelnet, kBinary},
               {WsSubprotocol::kPlain, kText}};
  for (const Case& c : cases) {
    WsFrames frames(c.kind);
    out_.clear();
    const std::string burst = "\x1B[1;33mVuffel\r\n" + std::string(200, '-');
    frames.ToWire(burst, out_);
    frames.ToWire("", out_);
    ServerFrame f;
    ASSERT_TRUE(TakeFrame(out_, f));
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.opcode, c.opcode);
    EXPECT_EQ(f.payload, burst);
    EXPECT_EQ(out_, "");
    frames.Close(kWsCloseNormal, out_);
    ASSERT_TRUE(TakeFrame(out_, f));
    EXPECT_EQ(f.opcode, kClose);
    EXPECT_EQ(CloseCode(f), kWsCloseNormal);
    EXPECT_TRUE(frames.Ended());
  }
}

// The framing on a whole line's codec, as a line opens it after its
// opener's handshake.
class WsLine : public WsFramesTest {
 protected:
  LineCodec Open(WsSubprotocol kind, bool utf8 = false) {
    LineCoding coding;
    coding.framing = FramingKind::kWebSocket;
    coding.utf8 = utf8;
    coding.ws_upgraded = kind;
    return LineCodec(coding);
  }
  // The caller's frames in; what reaches the UART.
  std::string In(LineCodec& codec, const std::string& frames, int64_t now_us = 0) {
    std::string uart;
    codec.FromWire(frames, now_us, uart, out_);
    return uart;
  }
  // The door's bytes out, then the wait's flush: the payloads that went out.
  std::vector<ServerFrame> Out(LineCodec& codec, const std::string& bytes, bool all = false) {
    for (char c : bytes) codec.ToWire(static_cast<uint8_t>(c), out_);
    codec.Flush(1'000'000, all, out_);
    return Frames();
  }
  std::vector<ServerFrame> Frames() {
    std::vector<ServerFrame> frames;
    ServerFrame f;
    while (TakeFrame(out_, f)) frames.push_back(f);
    EXPECT_EQ(out_, "") << "a broken frame on the wire";
    return frames;
  }
};

// Enter and Backspace reach the line editor as over any line: CR LF as CR,
// DEL as BS; cursor keys not at all.
TEST_F(WsLine, KeysArriveAsOnEveryLine) {
  LineCodec codec = Open(WsSubprotocol::kBinary);
  EXPECT_EQ(In(codec, ClientFrame(kBinary, "hejj\x7f\r\n") + ClientFrame(kBinary, "\x1b[A\r")),
            "hejj\b\r\r");
}

TEST_F(WsLine, HoldsTheDoorsBytesUntilTheFlushThenSendsOneFrame) {
  LineCodec codec = Open(WsSubprotocol::kBinary);
  for (char c : std::string("Vuffel\r\n")) codec.ToWire(static_cast<uint8_t>(c), out_);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(codec.HeldOut(), 8u);
  codec.Flush(0, false, out_);
  EXPECT_EQ(codec.HeldOut(), 0u);
  std::vector<ServerFrame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, kBinary);
  EXPECT_EQ(frames[0].payload, "Vuffel\r\n");
}

// However long the door sends between two waits, what is held stays bounded:
// each kilobyte goes out as a frame of its own.
TEST_F(WsLine, HoldsAtMostAFramesWorth) {
  LineCodec codec = Open(WsSubprotocol::kBinary);
  const std::string burst(2500, 'x');
  size_t most = 0;
  for (char c : burst) {
    codec.ToWire(static_cast<uint8_t>(c), out_);
    most = std::max(most, codec.HeldOut());
  }
  EXPECT_LE(most, 1024u);
  codec.Flush(0, false, out_);
  std::string all;
  std::vector<ServerFrame> frames = Frames();
  for (const ServerFrame& f : frames) all += f.payload;
  EXPECT_EQ(all, burst);
  EXPECT_EQ(frames.size(), 3u);
}

TEST_F(WsLine, TelnetInsideTheFrames) {
  LineCodec codec = Open(WsSubprotocol::kTelnet);
  codec.Start(out_);
  std::vector<ServerFrame> offer = Frames();
  ASSERT_EQ(offer.size(), 1u);
  EXPECT_EQ(offer[0].payload, "\xFF\xFB\x01\xFF\xFB\x03");  // WILL ECHO, WILL SGA
  // The caller's negotiation is answered inside a frame; its data is taken
  // apart from it; IAC IAC is one 255.
  EXPECT_EQ(In(codec, ClientFrame(kBinary, "\xFF\xFD\x18hej\xFF\xFF\r\n")), "hej\xFF\r");
  std::vector<ServerFrame> answer = Frames();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].payload, "\xFF\xFC\x18");  // WONT TTYPE
  // The door's 255 is doubled, its lone CR held until the hold is over.
  std::vector<ServerFrame> sent = Out(codec, "a\xFF\r");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, "a\xFF\xFF");
  EXPECT_GT(codec.HeldOut(), 0u);
  codec.Flush(10'000'000, false, out_);
  sent = Frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, "\r\0"s);
}

struct PlainCase {
  const char* name;
  bool utf8;  // the line set up with ,utf8 as well
};

class WsPlain : public WsLine, public testing::WithParamInterface<PlainCase> {};

// Text frames carry UTF-8 both ways, whether or not the line itself is set
// up for UTF-8.
TEST_P(WsPlain, CarriesTheLinesBytesAsUtf8Text) {
  LineCodec codec = Open(WsSubprotocol::kPlain, GetParam().utf8);
  EXPECT_EQ(In(codec, ClientFrame(kText, "\xC3\xA5\xC3\xA4\xC3\xB6\r")), "\x86\x84\x94\r");
  std::vector<ServerFrame> sent = Out(codec, "\x86\xC4\xCD");  // å ─ ═
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].opcode, kText);
  EXPECT_EQ(sent[0].payload, "\xC3\xA5\xE2\x94\x80\xE2\x95\x90");
}

INSTANTIATE_TEST_SUITE_P(Table, WsPlain,
                         testing::Values(PlainCase{"cp437_line", false},
                                         PlainCase{"utf8_line", true}),
                         RowName);

// A plain caller's line is UTF-8 (its opener makes it so): every glyph comes
// as its byte, even a pair of bytes that would read as UTF-8 themselves.
TEST_F(WsLine, PlainTextIsDecodedOnce) {
  LineCodec codec = Open(WsSubprotocol::kPlain, true);
  EXPECT_EQ(In(codec, ClientFrame(kText, "\xE2\x94\x9C\xC3\xA4\r")), "\xC3\x84\r");  // ├ä
}

// A WebSocket line whose opener made no upgrade has no caller to speak
// to: it has ended, and sends nothing.
TEST_F(WsLine, WithoutAnUpgradeHasEndedAtOnce) {
  LineCoding coding;
  coding.framing = FramingKind::kWebSocket;
  LineCodec codec(coding);
  EXPECT_TRUE(codec.Ended());
  codec.Start(out_);
  EXPECT_EQ(In(codec, ClientFrame(kBinary, "EXIT\r")), "");
  EXPECT_TRUE(Out(codec, "door", true).empty());
}

TEST_F(WsLine, ClosingTheLineSendsWhatIsHeldThenANormalClose) {
  LineCodec codec = Open(WsSubprotocol::kBinary);
  std::vector<ServerFrame> sent = Out(codec, "bye", true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, "bye");
  EXPECT_EQ(sent[1].opcode, kClose);
  EXPECT_EQ(CloseCode(sent[1]), kWsCloseNormal);
  // Once closed, nothing more goes out.
  EXPECT_TRUE(codec.Ended());
  EXPECT_TRUE(Out(codec, "more", true).empty());
}

TEST_F(WsLine, TheCallersCloseEndsTheCall) {
  LineCodec codec = Open(WsSubprotocol::kBinary);
  EXPECT_EQ(In(codec, ClientFrame(kBinary, "x") + CloseFrame(1001)), "x");
  EXPECT_TRUE(codec.Ended());
  std::vector<ServerFrame> answer = Frames();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(CloseCode(answer[0]), 1001);
  // The door's bytes after it go nowhere.
  EXPECT_TRUE(Out(codec, "late", true).empty());
}

}  // namespace
}  // namespace posix
