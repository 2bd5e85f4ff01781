// A host line behind the emulated UART: a program that reads the receiver
// late (the host ran something else for longer than a character time)
// still gets every byte, never an overrun.
#include <sys/socket.h>
#include <time.h>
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

TEST(HostLineReceive, LateReaderLosesNothing) {
  HostLinesReset();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string error;
  std::optional<LineSetting> setting = ParseLineSetting("fd:0", error);
  ASSERT_TRUE(setting) << error;
  setting->fd = fds[0];
  std::unique_ptr<HostLine> line = OpenLine(*setting, error, nullptr);
  ASSERT_TRUE(line) << error;
  pc::Uart8250 uart(1, 0x3F8, 4);
  uart.Connect(std::move(line));  // 115200 bit/s: a character time under 87 us

  const std::string sent = "abcdefgh";
  ASSERT_EQ(write(fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string got;
  for (int turn = 0; turn < 400 && got.size() < sent.size(); ++turn) {
    // Polled often, read rarely: twenty character times between reads.
    for (int i = 0; i < 20; ++i) {
      uart.Poll();
      timespec pause{0, 87'000};
      nanosleep(&pause, nullptr);
    }
    uint8_t lsr = uart.Read(pc::reg::LSR);
    EXPECT_EQ(lsr & pc::lsr::OE, 0) << "after " << got;
    if ((lsr & pc::lsr::DR) != 0) got += static_cast<char>(uart.Read(pc::reg::RBR));
  }
  EXPECT_EQ(got, sent);
  close(fds[1]);
  uart.Reset();
  close(fds[0]);
  HostLinesReset();
}

}  // namespace
}  // namespace posix
