#include "platform/posix/line_setting.h"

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
    EXPECT_EQ(setting->telnet, c.telnet);
    EXPECT_EQ(setting->utf8, c.utf8);
  }
}

TEST(ParseLineSetting, BadTextsSayWhy) {
  const char* const kBad[] = {
      "fd:",
      "fd:-1",
      "fd:3x",
      "fd:99999999999",
      "fd:2147483648",
      "listen:",
      "listen:0",
      "listen:65536",
      "listen:host:",
      "listen::23",
      "listen:[::1]2323",
      "listen:[::1",
      "listen:23x",
      "tty",
      "COM1",
      "dev/ttyS0",
      "stdin",
      "stdio,",
      "stdio,bogus",
      "stdio,raw,telnet",
      "stdio,telnet,telnet",
      "stdio,utf8,utf8",
      ",utf8",
      "listen:+23",
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseLineSetting(text, error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace posix
