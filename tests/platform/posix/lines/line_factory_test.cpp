#include "platform/posix/lines/line_factory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dos.h"
#include "platform/pc/io_space.h"
#include "platform/posix/host_io.h"
#include "platform/posix/lines/factory_fixture.h"
#include "platform/posix/lines/line_host.h"

namespace posix {
namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kRbr = 0, kLsr = 5, kMsr = 6;
constexpr uint8_t kLsrDr = 0x01, kMsrCts = 0x10, kMsrDcd = 0x80;

// COM n as the door sees it: the UART's registers, its line made by the
// factory from VUFFEL_COM<n>.
class LineFactory : public FactoryFixture {};

TEST_F(LineFactory, ALineThatCannotOpenLeavesThePortAbsent) {
  const struct {
    int port;
    const char* text;
  } cases[] = {{2, "bogus"}, {3, "fd:987"}, {4, "/nonexistent/ttyS9"}, {1, "listen:99999"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name = "VUFFEL_COM" + std::to_string(c.port);
    setenv(name.c_str(), c.text, 1);
    uint16_t base = pc::kComBase[c.port - 1];
    EXPECT_EQ(PortIn(base + kLsr), 0xFF);  // no chip answers
    EXPECT_EQ(PortIn(base + kMsr), 0xFF);
    EXPECT_EQ(LineOpenError().rfind(name + ": ", 0), 0u) << LineOpenError();
  }
}

TEST_F(LineFactory, InheritedSocketBytesThenSigterm) {
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  setenv("VUFFEL_COM1", ("fd:" + std::to_string(fds_[0])).c_str(), 1);
  uint8_t msr = PortIn(kCom1 + kMsr);
  EXPECT_NE(msr & kMsrDcd, 0);
  EXPECT_NE(msr & kMsrCts, 0);
  EXPECT_EQ(LineOpenError(), "");

  ASSERT_EQ(write(fds_[1], "A", 1), 1);
  uint8_t lsr = 0;
  for (int turn = 0; turn < 1000 && (lsr & kLsrDr) == 0; ++turn) {
    ServiceFds(10);
    lsr = PortIn(kCom1 + kLsr);
  }
  ASSERT_NE(lsr & kLsrDr, 0);
  EXPECT_EQ(PortIn(kCom1 + kRbr), 'A');

  PortOut(kCom1 + kRbr, 'z');  // the transmit holding register, to the caller
  ServiceFds(0);               // written at the next wait
  char got = 0;
  ASSERT_EQ(read(fds_[1], &got, 1), 1);
  EXPECT_EQ(got, 'z');

  raise(SIGTERM);
  ServiceFds(0);  // the hangup is acted on at the next wait
  EXPECT_EQ(PortIn(kCom1 + kMsr) & kMsrDcd, 0);
}

// In local mode no line is open: the hangup is no lost carrier, and the
// program ends at the next wait with exit code 0.
TEST_F(LineFactory, SigtermWithNoLineOpenEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        raise(SIGTERM);
        ServiceFds(0);
        std::_Exit(42);  // not reached when the hangup ends the program
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace posix
