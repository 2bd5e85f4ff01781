// How long an idle call may sleep: not at all right after the program did
// something, a whole second only while nothing but a descriptor or a signal
// can bring news, otherwise one timer tick.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "platform/pc/io_space.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/lines/line_host.h"
#include "socket_pair_line.h"

namespace posix {
namespace {

TEST(IdleBlock, LongSleepOnlyHeadlessQuietAndIdle) {
  struct Case {
    const char* name;
    bool on_terminal;
    bool lines_quiet;
    bool program_busy;
    int ms;
  };
  const Case cases[] = {
      {"headless, quiet lines", false, true, false, kQuietIdleMs},
      {"headless, a line busy", false, false, false, kTickMs},
      {"sysop terminal, quiet lines", true, true, false, kTickMs},
      {"sysop terminal, a line busy", true, false, false, kTickMs},
      {"headless, quiet lines, the program busy", false, true, true, 0},
      {"sysop terminal, the program busy", true, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdleBlockMs(c.on_terminal, c.lines_quiet, c.program_busy), c.ms);
  }
  EXPECT_GT(kQuietIdleMs, kTickMs);
}

// The driver takes a byte from its ring with interrupts off, and its
// handler ends every interrupt with a port write: both count as work, so an
// idle call right after them does not sleep on bytes the ring still holds.
// Looking (port reads, the interrupt flag turned back on) is no work.
TEST(IdleBlock, PortWritesAndInterruptsOffCountAsWork) {
  const struct {
    const char* name;
    void (*act)();
    bool work;
  } cases[] = {
      {"a port read", [] { (void)PortIn(0x21); }, false},
      {"interrupts on", [] { EnableInterrupts(); }, false},
      {"a port write", [] { PortOut(0x21, PortIn(0x21)); }, true},
      {"interrupts off",
       [] {
         DisableInterrupts();
         EnableInterrupts();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t before = pc::ProgramActivity();
    c.act();
    EXPECT_EQ(pc::ProgramActivity() != before, c.work);
  }
}

class RecordingPins : public pc::UartPins {
 public:
  void Receive(uint8_t c) override { received += static_cast<char>(c); }
  void SetModemStatus(const pc::ModemStatus&) override {}
  std::string received;
};

// A raw line over a socket pair.
class QuietLine : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pair_.Ok()); }
  SocketPairLine pair_{SOCK_STREAM};
  HostLine* line_ = &pair_.Line();
  int caller_ = pair_.Caller();
  RecordingPins pins_;
};

TEST_F(QuietLine, QuietOnlyWithNothingWaitingEitherWay) {
  line_->Poll(pins_);
  EXPECT_TRUE(line_->Quiet());
  EXPECT_TRUE(LinesQuiet());

  // A byte for the caller not yet written: the next wait must write it.
  line_->Transmit('a');
  EXPECT_FALSE(line_->Quiet());
  EXPECT_FALSE(LinesQuiet());
  line_->Flush();
  EXPECT_TRUE(line_->Quiet());

  // The UART takes one byte at a time; the rest waits for its character time.
  ASSERT_EQ(write(caller_, "xyz", 3), 3);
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
  ASSERT_EQ(shutdown(caller_, SHUT_RDWR), 0);
  line_->Poll(pins_);
  EXPECT_FALSE(line_->Quiet());
}

TEST_F(QuietLine, OutputStuckAtASlowCallerKeepsTheTick) {
  // The caller reads nothing: the socket fills and bytes stay behind.
  std::string chunk(4096, 'z');
  for (int i = 0; i < 1024 && line_->Quiet(); ++i) {
    for (char c : chunk) line_->Transmit(static_cast<uint8_t>(c));
    line_->Flush();
  }
  EXPECT_FALSE(line_->Quiet());
  EXPECT_EQ(IdleBlockMs(false, LinesQuiet(), false), kTickMs);
}

}  // namespace
}  // namespace posix
