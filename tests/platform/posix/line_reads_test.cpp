// When the UART's line reads its descriptor: a byte the last wait's poll saw
// is there at the next register access, and one that came with no wait in
// between still arrives.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/dos.h"
#include "platform/pc/io_space.h"
#include "platform/posix/host_io.h"
#include "platform/posix/line_factory.h"
#include "platform/posix/line_host.h"

namespace posix {
namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kRbr = 0, kLsr = 5;
constexpr uint8_t kLsrDr = 0x01;

class LineReads : public testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 4; ++n) unsetenv(("VUFFEL_COM" + std::to_string(n)).c_str());
    HostIoReset();
    pc::IoSpaceReset();
    InstallSignalHandlers();
    InstallLines();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    setenv("VUFFEL_COM1", ("fd:" + std::to_string(fds_[0])).c_str(), 1);
    // The line opens at the first access; a few more find nothing.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(PortIn(kCom1 + kLsr) & kLsrDr, 0);
  }
  void TearDown() override {
    pc::IoSpaceReset();
    HostIoReset();
    HostLinesReset();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    unsetenv("VUFFEL_COM1");
  }
  int fds_[2] = {-1, -1};
};

TEST_F(LineReads, AByteTheWaitSawIsThereAtTheNextAccess) {
  for (char c : std::string("kq")) {
    SCOPED_TRACE(c);
    ASSERT_EQ(write(fds_[1], &c, 1), 1);
    ServiceFds(1000);  // wakes for the byte at once
    ASSERT_NE(PortIn(kCom1 + kLsr) & kLsrDr, 0);
    EXPECT_EQ(PortIn(kCom1 + kRbr), static_cast<uint8_t>(c));
    usleep(200);  // the next byte may follow after one character time
  }
}

TEST_F(LineReads, AByteThatCameWithoutAWaitStillArrives) {
  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  uint8_t lsr = 0;
  for (int turn = 0; turn < 2000 && (lsr & kLsrDr) == 0; ++turn) {
    usleep(100);  // not a wait of the door's: nothing polls the line
    lsr = PortIn(kCom1 + kLsr);
  }
  ASSERT_NE(lsr & kLsrDr, 0);
  EXPECT_EQ(PortIn(kCom1 + kRbr), 'x');
}

}  // namespace
}  // namespace posix
