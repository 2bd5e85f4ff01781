// An exact rate is only as good as what the driver made of it: a real
// serial driver rounds the rate to what its clock can divide down to, or
// refuses it, where a pty takes any rate as it is. A driver that does so is
// stood in for here, over a pty, through the rate's ioctl seam. This file
// uses the kernel's termios2 and so cannot include <termios.h> (nor
// <pty.h>).
#include "platform/posix/lines/tty_rate.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace posix {
namespace {

constexpr uint32_t kAsked = 28800;

// What the stand-in driver does with a termios2 that asks for kAsked.
struct Driver {
  uint32_t out = kAsked;  // the rate it makes of it, each way
  uint32_t in = kAsked;
  int refuse = 0;                // the errno it refuses the setting with; 0: takes it
  bool read_back_fails = false;  // a read after the setting fails
};

Driver driver;
bool rate_was_set = false;

int DriverIoctl(int fd, unsigned long request, void* arg) {
  if (request == TCSETS2) {
    termios2 t = *static_cast<const termios2*>(arg);
    if ((t.c_cflag & CBAUD) == BOTHER && t.c_ospeed == kAsked) {
      if (driver.refuse != 0) {
        errno = driver.refuse;
        return -1;
      }
      t.c_ospeed = driver.out;
      t.c_ispeed = driver.in;
      // A pty keeps an input rate of its own only when told it has one.
      t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD << IBSHIFT)) | (BOTHER << IBSHIFT);
      rate_was_set = true;
    }
    return ioctl(fd, TCSETS2, &t);
  }
  if (request == TCGETS2 && rate_was_set && driver.read_back_fails) {
    errno = EIO;
    return -1;
  }
  return ioctl(fd, request, arg);
}

termios2 Read(int fd) {
  termios2 t{};
  EXPECT_EQ(ioctl(fd, TCGETS2, &t), 0);
  return t;
}

class TtyRateDriver : public testing::Test {
 protected:
  void SetUp() override {
    driver = Driver{};
    rate_was_set = false;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    // At 1200 by its speed code, as another program may leave it.
    termios2 t = Read(slave_);
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= B1200;
    ASSERT_EQ(ioctl(slave_, TCSETS2, &t), 0);
    SetTtyIoctlForTest(DriverIoctl);
  }
  void TearDown() override {
    SetTtyIoctlForTest(nullptr);
    close(slave_);
    close(master_);
  }

  int master_ = -1, slave_ = -1;
};

// A rate the driver made within 2% of the one asked for still samples right
// at the other end and is kept; one further away, a read back that fails,
// or a refusal leaves the tty at the rate it had, with the reason.
TEST_F(TtyRateDriver, RateIsKeptOnlyWhenTheDriverMadeItNearEnough) {
  const struct {
    const char* what;
    Driver driver;
    const char* error;  // nullptr: the rate is kept
  } cases[] = {
      {"taken exactly", {kAsked, kAsked, 0, false}, nullptr},
      {"2% fast", {29376, 29376, 0, false}, nullptr},
      {"2% slow", {28224, 28224, 0, false}, nullptr},
      {"just over 2% fast",
       {29377, 29377, 0, false},
       "the tty did not take 28800 bit/s (it runs at 29377 bit/s)"},
      {"just over 2% slow",
       {28223, 28223, 0, false},
       "the tty did not take 28800 bit/s (it runs at 28223 bit/s)"},
      {"output right, input far",
       {kAsked, 38400, 0, false},
       "the tty did not take 28800 bit/s (it runs at 28800 bit/s)"},
      {"input right, output far",
       {38400, kAsked, 0, false},
       "the tty did not take 28800 bit/s (it runs at 38400 bit/s)"},
      {"not read back", {kAsked, kAsked, 0, true}, "the tty did not take 28800 bit/s"},
      {"refused", {kAsked, kAsked, EINVAL, false}, "setting 28800 bit/s: Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    driver = c.driver;
    std::string error;
    const bool kept = TtySetExactRate(slave_, kAsked, error);
    const termios2 now = Read(slave_);
    if (c.error == nullptr) {
      EXPECT_TRUE(kept) << error;
      EXPECT_EQ(error, "");
      EXPECT_EQ(now.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
      EXPECT_EQ(now.c_ospeed, c.driver.out);
      EXPECT_EQ(now.c_ispeed, c.driver.in);
    } else {
      EXPECT_FALSE(kept);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(now.c_cflag & CBAUD, static_cast<tcflag_t>(B1200)) << "not the rate it had";
      EXPECT_EQ(now.c_ospeed, 1200u);
    }
  }
}

// What the restore reads goes through the same seam: a rate of its own is
// read as the driver holds it, and put back as it was.
TEST_F(TtyRateDriver, RatesReadAndPutBackThroughTheSeam) {
  driver.out = driver.in = 28780;
  std::string error;
  ASSERT_TRUE(TtySetExactRate(slave_, kAsked, error)) << error;
  TtyRates rates;
  ASSERT_TRUE(TtyReadRates(slave_, rates));
  EXPECT_TRUE(rates.exact);
  EXPECT_EQ(rates.out, 28780u);
  EXPECT_EQ(rates.in, 28780u);

  termios2 t = Read(slave_);
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT))) | B9600;
  ASSERT_EQ(ioctl(slave_, TCSETS2, &t), 0);
  TtyPutRatesBack(slave_, rates);
  EXPECT_EQ(Read(slave_).c_ospeed, 28780u);
  EXPECT_EQ(Read(slave_).c_ispeed, 28780u);
}

}  // namespace
}  // namespace posix
