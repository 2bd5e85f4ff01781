// A tty device runs at the rate the UART's divisor gives, a rate without a
// termios speed code as a rate of its own: a pty stands in for the serial
// device.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/pc/uart_device.h"
#include "platform/posix/lines/line_host.h"
#include "platform/posix/lines/line_open.h"
#include "platform/posix/lines/line_setting.h"
#include "platform/posix/lines/tty_rate.h"
#include "platform/posix/lines/tty_rate_probe.h"

namespace posix {
namespace {

class PtyRate : public testing::Test {
 protected:
  void SetUp() override {
    HostLinesReset();
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    // Somewhere else than any rate below, as another program may leave it.
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    cfsetspeed(&t, B1200);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    std::string error;
    std::optional<LineSetting> setting = ParseLineSetting(name, error);
    ASSERT_TRUE(setting) << error;
    line_ = OpenLine(*setting, error, nullptr);
    ASSERT_TRUE(line_) << error;
  }
  void TearDown() override {
    line_.reset();
    close(master_);
    close(slave_);
  }
  speed_t Speed() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return cfgetospeed(&t);
  }

  int master_ = -1, slave_ = -1;
  std::unique_ptr<HostLine> line_;
};

// Rates as 115200 / divisor gives them; those a speed code names run at
// that code, the others (modems' connect rates among them) at the exact
// rate, as the kernel reads it back.
TEST_F(PtyRate, EachRateRunsAtItsSpeedOrExactly) {
  const struct {
    uint32_t rate;
    speed_t speed;  // B0: no speed code, the rate of its own
  } cases[] = {
      {115200, B115200}, {57600, B57600}, {38400, B38400}, {28800, B0},   {23040, B0},
      {19200, B19200},   {16457, B0},     {14400, B0},     {9600, B9600}, {2400, B2400},
      {1800, B1800},     {300, B300},     {110, B110},     {50, B50},     {14400, B0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_TRUE(line_->SetLineSettings({c.rate, 8, 'N', 1})) << line_->SettingsError();
    const posix_test::ProbedRates got = posix_test::ProbeRates(slave_);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.out, c.rate);
    EXPECT_EQ(got.in, c.rate);
    EXPECT_EQ(got.exact, c.speed == B0);
    if (c.speed != B0) {
      EXPECT_EQ(Speed(), c.speed);
    }
  }
}

// The rest of the settings still follow the UART at an exact rate (a pty
// keeps only the stop bits of them: it has 8 bits and no parity), and a
// rate of 0 (no divisor) leaves the rate alone.
TEST_F(PtyRate, ExactRateKeepsTheFrameSettings) {
  ASSERT_TRUE(line_->SetLineSettings({28800, 8, 'N', 2})) << line_->SettingsError();
  termios t{};
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(posix_test::ProbeRates(slave_).out, 28800u);
  ASSERT_TRUE(line_->SetLineSettings({0, 8, 'N', 1})) << line_->SettingsError();
  EXPECT_EQ(posix_test::ProbeRates(slave_).out, 28800u);
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

// When the line goes, the tty is back at the rate it had: a speed code as
// well as a rate of its own that another program left.
TEST_F(PtyRate, RateBackAsItWasWhenTheLineGoes) {
  ASSERT_TRUE(line_->SetLineSettings({14400, 8, 'N', 1})) << line_->SettingsError();
  line_.reset();
  EXPECT_EQ(Speed(), static_cast<speed_t>(B1200));
  EXPECT_FALSE(posix_test::ProbeRates(slave_).exact);

  ASSERT_TRUE(posix_test::ForceExactRate(slave_, 31250));
  char name[128];
  ASSERT_EQ(ttyname_r(slave_, name, sizeof name), 0);
  std::string error;
  std::optional<LineSetting> setting = ParseLineSetting(name, error);
  ASSERT_TRUE(setting) << error;
  line_ = OpenLine(*setting, error, nullptr);
  ASSERT_TRUE(line_) << error;
  for (uint32_t rate : {9600u, 28800u}) {
    ASSERT_TRUE(line_->SetLineSettings({rate, 8, 'N', 1})) << line_->SettingsError();
    line_.reset();
    const posix_test::ProbedRates back = posix_test::ProbeRates(slave_);
    EXPECT_TRUE(back.exact) << rate;
    EXPECT_EQ(back.out, 31250u) << rate;
    EXPECT_EQ(back.in, 31250u) << rate;
    line_ = OpenLine(*setting, error, nullptr);
    ASSERT_TRUE(line_) << error;
  }
}

// What is no tty refuses a rate with the reason, nothing set.
TEST(TtyExactRate, RefusedOffATty) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string error;
  EXPECT_FALSE(TtySetExactRate(fds[0], 28800, error));
  EXPECT_EQ(error.rfind("reading the tty's rate: ", 0), 0u) << error;
  close(fds[0]);
  close(fds[1]);
}

// The UART's start state is divisor 1: a door that asks for 115200 writes
// the divisor the chip already has, and the device must run at it all the
// same.
TEST_F(PtyRate, DeviceRunsAt115200FromTheStart) {
  ASSERT_EQ(Speed(), static_cast<speed_t>(B1200));
  pc::Uart8250 uart(1, 0x3F8, 4);
  uart.Connect(std::move(line_));
  ASSERT_TRUE(uart.Present());
  EXPECT_EQ(Speed(), static_cast<speed_t>(B115200));
  uart.Write(pc::reg::LCR, 0x83);
  uart.Write(pc::reg::DLL, 3);
  uart.Write(pc::reg::DLM, 0);
  uart.Write(pc::reg::LCR, 0x03);
  EXPECT_EQ(Speed(), static_cast<speed_t>(B38400));
  uart.Write(pc::reg::LCR, 0x83);
  uart.Write(pc::reg::DLL, 7);
  uart.Write(pc::reg::LCR, 0x03);
  EXPECT_TRUE(uart.Present()) << "16457 bit/s: the line stays";
  EXPECT_EQ(posix_test::ProbeRates(slave_).out, 16457u);
  uart.Write(pc::reg::LCR, 0x83);
  uart.Write(pc::reg::DLL, 4);
  uart.Write(pc::reg::LCR, 0x03);
  EXPECT_EQ(posix_test::ProbeRates(slave_).out, 28800u);
}

}  // namespace
}  // namespace posix
