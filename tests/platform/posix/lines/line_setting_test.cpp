#include "platform/posix/lines/line_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace posix {
namespace {

struct GoodCase {
  const char* text;  // null: the variable is unset
  LineKind kind;
  const char* path;
  int fd;
  const char* host;
  int port;
  bool telnet;
  bool utf8;
};

const GoodCase kGoodCases[] = {
    {nullptr, LineKind::kStdio, "", -1, "", 0, false, false},
    {"", LineKind::kStdio, "", -1, "", 0, false, false},
    {"stdio", LineKind::kStdio, "", -1, "", 0, false, false},
    {"stdio,utf8", LineKind::kStdio, "", -1, "", 0, false, true},
    {"stdio,telnet", LineKind::kStdio, "", -1, "", 0, true, false},
    {"/dev/ttyS0", LineKind::kDevice, "/dev/ttyS0", -1, "", 0, false, false},
    {"/dev/pts/7,utf8,raw", LineKind::kDevice, "/dev/pts/7", -1, "", 0, false, true},
    {"fd:3", LineKind::kFd, "", 3, "", 0, false, false},
    {"fd:0,telnet,utf8", LineKind::kFd, "", 0, "", 0, true, true},
    {"listen:2323", LineKind::kListen, "", -1, "127.0.0.1", 2323, true, false},
    {"listen:0.0.0.0:23,raw", LineKind::kListen, "", -1, "0.0.0.0", 23, false, false},
    {"listen:localhost:65535,utf8", LineKind::kListen, "", -1, "localhost", 65535, true, true},
    {"listen:[::1]:1", LineKind::kListen, "", -1, "::1", 1, true, false},
    {"connect:127.0.0.1:2323", LineKind::kConnect, "", -1, "127.0.0.1", 2323, false, false},
    {"connect:localhost:1,telnet", LineKind::kConnect, "", -1, "localhost", 1, true, false},
    {"connect:[::1]:65535,utf8", LineKind::kConnect, "", -1, "::1", 65535, false, true},
    {"connect:bbs.example.net:23,raw,utf8", LineKind::kConnect, "", -1, "bbs.example.net", 23,
     false, true},
    {"connect:[fe80::1%eth0]:23", LineKind::kConnect, "", -1, "fe80::1%eth0", 23, false, false},
};

TEST(ParseLineSetting, GoodTexts) {
  for (const GoodCase& c : kGoodCases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    std::string error;
    auto setting = ParseLineSetting(c.text, error);
    ASSERT_TRUE(setting.has_value()) << error;
    EXPECT_EQ(setting->kind, c.kind);
    EXPECT_EQ(setting->path, c.path);
    EXPECT_EQ(setting->fd, c.fd);
    EXPECT_EQ(setting->host, c.host);
    EXPECT_EQ(setting->port, c.port);
    EXPECT_EQ(setting->coding.framing, c.telnet ? FramingKind::kTelnet : FramingKind::kRaw);
    EXPECT_EQ(setting->coding.utf8, c.utf8);
  }
}

TEST(ParseLineSetting, BadTextsSayWhy) {
  const std::string kNotALine = "\" (a device path, stdio, fd:N, listen: or connect:)";
  const std::string kListen = "listen: wants [HOST:]PORT with PORT 1..65535";
  const std::string kConnect = "connect: wants HOST:PORT with PORT 1..65535";
  const struct {
    const char* text;
    std::string error;
  } kBad[] = {
      {"fd:", "fd: wants a descriptor number"},
      {"fd:-1", "fd: wants a descriptor number"},
      {"fd:3x", "fd: wants a descriptor number"},
      {"fd:99999999999", "fd: wants a descriptor number"},
      {"fd:2147483648", "fd: wants a descriptor number"},
      {"listen:", kListen},
      {"listen:0", kListen},
      {"listen:65536", kListen},
      {"listen:host:", kListen},
      {"listen::23", kListen},
      {"listen:[::1]2323", "listen: wants [HOST]:PORT"},
      {"listen:[::1", "listen: wants [HOST]:PORT"},
      {"listen:23x", kListen},
      {"listen:+23", kListen},
      {"connect:", kConnect},
      {"connect:2323", kConnect},  // no host: nothing to guess
      {"connect::2323", kConnect},
      {"connect:[]:2323", kConnect},
      {"connect:host:", kConnect},
      {"connect:host:0", kConnect},
      {"connect:host:65536", kConnect},
      {"connect:host:23 ", kConnect},
      {"connect:host:-23", kConnect},
      {"connect:[::1]", "connect: wants [HOST]:PORT"},
      {"connect:[::1]2323", "connect: wants [HOST]:PORT"},
      {"connect:[::1:2323", "connect: wants [HOST]:PORT"},
      {"connect:host:23,bogus", "unknown line option \"bogus\""},
      {"connect:host:23,raw,telnet", "give telnet, raw, ws or rlogin once"},
      {"connect:host:23,utf8,utf8", "utf8 given twice"},
      {"Connect:host:23", "not a line: \"Connect:host:23" + kNotALine},
      {"connect", "not a line: \"connect" + kNotALine},
      {"tty", "not a line: \"tty" + kNotALine},
      {"COM1", "not a line: \"COM1" + kNotALine},
      {"dev/ttyS0", "not a line: \"dev/ttyS0" + kNotALine},
      {"stdin", "not a line: \"stdin" + kNotALine},
      {",utf8", "not a line: \"" + kNotALine},
      {"stdio,", "unknown line option \"\""},
      {"stdio,bogus", "unknown line option \"bogus\""},
      {"stdio,raw,telnet", "give telnet, raw, ws or rlogin once"},
      {"stdio,telnet,telnet", "give telnet, raw, ws or rlogin once"},
      {"stdio,utf8,utf8", "utf8 given twice"},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseLineSetting(c.text, error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace posix
