// How long an idle call may sleep: a whole second only while nothing but a
// descriptor or a signal can bring news, otherwise one timer tick.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/posix/dos_posix.h"
#include "platform/posix/line_host.h"

namespace posix {
namespace {

TEST(IdleBlock, LongSleepOnlyHeadlessWithQuietLines) {
  struct Case {
    const char* name;
    bool on_terminal;
    bool lines_quiet;
    int ms;
  };
  const Case cases[] = {
      {"headless, quiet lines", false, true, kQuietIdleMs},
      {"headless, a line busy", false, false, kTickMs},
      {"sysop terminal, quiet lines", true, true, kTickMs},
      {"sysop terminal, a line busy", true, false, kTickMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdleBlockMs(c.on_terminal, c.lines_quiet), c.ms);
  }
  EXPECT_GT(kQuietIdleMs, kTickMs);
}

class RecordingPins : public pc::UartPins {
 public:
  void Receive(uint8_t c) override { received += static_cast<char>(c); }
  void SetModemStatus(const pc::ModemStatus&) override {}
  std::string received;
};

// A raw line over a socket pair, the caller at fds_[1].
class QuietLine : public testing::Test {
 protected:
  void SetUp() override {
    HostLinesReset();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    HostLineSetup setup;
    setup.in_fd = setup.out_fd = fds_[0];
    line_ = std::make_unique<HostLine>(setup);
  }
  void TearDown() override {
    line_.reset();
    close(fds_[0]);
    close(fds_[1]);
    HostLinesReset();
  }
  int fds_[2] = {-1, -1};
  std::unique_ptr<HostLine> line_;
  RecordingPins pins_;
};

TEST_F(QuietLine, QuietOnlyWithNothingWaitingEitherWay) {
  line_->Poll(pins_);
  EXPECT_TRUE(line_->Quiet());
  EXPECT_TRUE(LinesQuiet());

  // A byte for the caller not yet written: the next tick must write it.
  line_->Transmit('a');
  EXPECT_FALSE(line_->Quiet());
  EXPECT_FALSE(LinesQuiet());
  line_->Poll(pins_);
  EXPECT_TRUE(line_->Quiet());

  // The UART takes one byte at a time; the rest waits for its character time.
  ASSERT_EQ(write(fds_[1], "xyz", 3), 3);
  line_->Poll(pins_);
  EXPECT_EQ(pins_.received, "x");
  EXPECT_FALSE(line_->Quiet());
  EXPECT_FALSE(LinesQuiet());
}

TEST_F(QuietLine, ACallerWhoHungUpKeepsTheTick) {
  line_->Poll(pins_);
  ASSERT_TRUE(line_->Quiet());
  // Once the hang-up has been read, nothing more arrives on the descriptor to
  // wake a wait; the carrier drop itself must be seen on the next tick.
  ASSERT_EQ(shutdown(fds_[1], SHUT_RDWR), 0);
  line_->Poll(pins_);
  EXPECT_FALSE(line_->Quiet());
}

TEST_F(QuietLine, OutputStuckAtASlowCallerKeepsTheTick) {
  // The caller reads nothing: the socket fills and bytes stay behind.
  std::string chunk(4096, 'z');
  for (int i = 0; i < 1024 && line_->Quiet(); ++i) {
    for (char c : chunk) line_->Transmit(static_cast<uint8_t>(c));
    line_->Poll(pins_);
  }
  EXPECT_FALSE(line_->Quiet());
  EXPECT_EQ(IdleBlockMs(false, LinesQuiet()), kTickMs);
}

}  // namespace
}  // namespace posix
