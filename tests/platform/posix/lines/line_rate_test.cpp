// A tty device runs at the rate the UART's divisor gives, or refuses it:
// a pty stands in for the serial device.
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

// Rates as 115200 / divisor gives them.
TEST_F(PtyRate, EachRateRunsAtItsSpeedOrIsRefused) {
  const struct {
    uint32_t rate;
    speed_t speed;  // B0: refused
  } cases[] = {
      {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
      {2400, B2400},     {300, B300},     {110, B110},     {50, B50},       {28800, B0},
      {23040, B0},       {16457, B0},     {14400, B0},     {1800, B1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const speed_t before = Speed();
    const bool taken = line_->SetLineSettings({c.rate, 8, 'N', 1});
    if (c.speed != B0) {
      EXPECT_TRUE(taken) << line_->SettingsError();
      EXPECT_EQ(Speed(), c.speed);
    } else {
      EXPECT_FALSE(taken);
      EXPECT_EQ(line_->SettingsError(), "no tty speed for " + std::to_string(c.rate) + " bit/s");
      EXPECT_EQ(Speed(), before) << "a refused rate leaves the tty as it was";
    }
  }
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
  EXPECT_FALSE(uart.Present()) << "16457 bit/s: the line is let go";
  EXPECT_EQ(uart.Read(pc::reg::LCR), 0xFF);
}

}  // namespace
}  // namespace posix
