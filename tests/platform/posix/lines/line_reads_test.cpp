// When the UART's line reads and writes its descriptor: a byte the last
// wait's poll saw is there at the next register access, register accesses
// alone never read, and what the program sends between two waits goes out
// as one write at the second.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/io_space.h"
#include "platform/posix/host_io.h"
#include "platform/posix/lines/factory_fixture.h"
#include "platform/posix/lines/line_factory.h"
#include "platform/posix/lines/line_host.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kRbr = 0, kThr = 0, kLsr = 5;
constexpr uint8_t kLsrDr = 0x01, kLsrThre = 0x20;

class LineReads : public FactoryFixture {
 protected:
  void SetUp() override {
    FactoryFixture::SetUp();
    // Each write of the door's is one packet at the caller's end.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
    setenv("VUFFEL_COM1", ("fd:" + std::to_string(fds_[0])).c_str(), 1);
    // The line opens at the first access; a few more find nothing.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(PortIn(kCom1 + kLsr) & kLsrDr, 0);
  }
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

TEST_F(LineReads, RegisterAccessesAloneNeverReadTheDescriptor) {
  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(PortIn(kCom1 + kLsr) & kLsrDr, 0);
  int unread = 0;
  ASSERT_EQ(ioctl(fds_[0], FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 1);
  ServiceFds(0);  // even a wait that only looks
  ASSERT_NE(PortIn(kCom1 + kLsr) & kLsrDr, 0);
  EXPECT_EQ(PortIn(kCom1 + kRbr), 'x');
}

// The packets the caller received so far.
std::vector<std::string> Packets(int fd) {
  std::vector<std::string> got;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.emplace_back(buf, n);
  return got;
}

// Register accesses on a settled line find nothing new to do, whether or
// not a byte for the caller waits in the out-buffer (the dog typing), and
// what then changes it still shows at the next access: a byte a look saw,
// a carrier lost to a hang-up signal. The collected byte goes out at the
// next wait only.
class SettledLine : public LineReads, public testing::WithParamInterface<bool> {};

TEST_P(SettledLine, StillShowsWhatChanges) {
  constexpr uint16_t kMsr = 6;
  constexpr uint8_t kMsrDcd = 0x80;
  const bool collected = GetParam();
  if (collected) {
    ASSERT_NE(PortIn(kCom1 + kLsr) & kLsrThre, 0);
    PortOut(kCom1 + kThr, 'z');
  }
  for (int i = 0; i < 50; ++i) ASSERT_NE(PortIn(kCom1 + kMsr) & kMsrDcd, 0);
  ASSERT_EQ(write(fds_[1], "q", 1), 1);
  EXPECT_TRUE(ServiceUntil(0, false));  // a look: no wait, no flush
  ASSERT_NE(PortIn(kCom1 + kLsr) & kLsrDr, 0);
  EXPECT_EQ(PortIn(kCom1 + kRbr), 'q');
  for (int i = 0; i < 50; ++i) ASSERT_EQ(PortIn(kCom1 + kLsr) & kLsrDr, 0);
  EXPECT_TRUE(Packets(fds_[1]).empty()) << "written before a wait";
  ServiceFds(0);
  EXPECT_EQ(Packets(fds_[1]),
            collected ? std::vector<std::string>{"z"} : std::vector<std::string>{});
  LinesCutCarrier();
  EXPECT_EQ(PortIn(kCom1 + kMsr) & kMsrDcd, 0);
}

INSTANTIATE_TEST_SUITE_P(LineReads, SettledLine, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "WithAByteCollected" : "Quiet";
                         });

TEST_F(LineReads, ABurstBetweenTwoWaitsIsOneWrite) {
  const std::string burst = "\x1b[2J\x1b[HVuffel\r\nHejsan hej!\r\n";
  for (void (*wait)() : {+[] { WaitMs(0); }, +[] { DosIdle(); }, +[] { ServiceFds(0); }}) {
    for (char c : burst) {
      ASSERT_NE(PortIn(kCom1 + kLsr) & kLsrThre, 0);
      PortOut(kCom1 + kThr, static_cast<uint8_t>(c));
    }
    EXPECT_TRUE(Packets(fds_[1]).empty()) << "written before the wait";
    wait();
    EXPECT_EQ(Packets(fds_[1]), std::vector<std::string>{burst});
  }
}

TEST_F(LineReads, ABurstLongerThanTheCollectionGoesOutAsItFills) {
  std::string burst(2 * kTxCap + 100, 'x');
  for (char c : burst) {
    ASSERT_NE(PortIn(kCom1 + kLsr) & kLsrThre, 0);
    PortOut(kCom1 + kThr, static_cast<uint8_t>(c));
  }
  ServiceFds(0);
  std::vector<std::string> got = Packets(fds_[1]);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), kTxCap);
  EXPECT_EQ(got[1].size(), kTxCap);
  EXPECT_EQ(got[2].size(), 100u);
}

TEST_F(LineReads, AWaitWakesWhenASlowCallerMakesRoom) {
  int small = 4096;
  ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  size_t sent = 0;
  while ((PortIn(kCom1 + kLsr) & kLsrThre) != 0 && sent < 10'000'000) {
    PortOut(kCom1 + kThr, 'x');
    ++sent;
  }
  ASSERT_EQ(PortIn(kCom1 + kLsr) & kLsrThre, 0) << "the caller never filled up";
  // The caller takes what is there while the door waits.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    usleep(50'000);
    Packets(fds_[1]);
    _exit(0);
  }
  // The wait wakes for the room rather than sleeping its time out.
  EXPECT_TRUE(ServiceFds(5000));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(PortIn(kCom1 + kLsr) & kLsrThre, 0);
}

}  // namespace
}  // namespace posix
