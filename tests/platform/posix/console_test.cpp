// The sysop's console on a real terminal (a pty in the test's place of the
// sysop's): the keys held for the PC's key buffer, what every way out and a
// crash give back, and what each draw sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/console_core.h"
#include "platform/posix/console_internal.h"
#include "platform/posix/console_keys.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_io.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

// --- Held keys ---------------------------------------------------------------

// A terminal whose keys were all typed at once: it gives what it is asked
// for and keeps the rest, as a terminal's input buffer does.
class TypedAhead final : public Terminal {
 public:
  explicit TypedAhead(std::deque<LocalKey> keys) : keys_(std::move(keys)) {}
  void Size(int& rows, int& cols) override { rows = 25, cols = 80; }
  void Repaint() override {}
  void Put(int, int, uint8_t, uint8_t) override {}
  void Present(int, int, bool, bool) override {}
  void Beep() override {}
  bool ReadKeys(std::vector<LocalKey>& keys, size_t most) override {
    for (size_t i = 0; i < most && !keys_.empty(); ++i) {
      keys.push_back(keys_.front());
      keys_.pop_front();
    }
    return false;
  }
  void Resized() override {}
  void End() override {}
  std::string LeaveSequence() override { return ""; }
  size_t Left() const { return keys_.size(); }

 private:
  std::deque<LocalKey> keys_;
};

// The bytes the door reads for `keys`: an extended key is 0 and its scan.
std::vector<uint8_t> AsRead(const std::deque<LocalKey>& keys) {
  std::vector<uint8_t> bytes;
  for (const LocalKey& k : keys) {
    if (k.kind == LocalKey::kExtended) bytes.push_back(0);
    bytes.push_back(k.value);
  }
  return bytes;
}

// A paste of 40 lines, and extended keys among them, taken by a door that
// reads `per_turn` bytes between two looks at the terminal: every key
// arrives, in order, and no more than one read is held outside the
// terminal however long the paste.
TEST(HeldKeys, ALongPasteArrivesWholeInOrder) {
  std::deque<LocalKey> typed;
  for (int line = 0; line < 40; ++line) {
    for (char c : "line " + std::to_string(line) + " of the paste")
      typed.push_back({LocalKey::kByte, static_cast<uint8_t>(c)});
    if (line % 7 == 3) typed.push_back({LocalKey::kExtended, 72});  // Up
    typed.push_back({LocalKey::kByte, 13});
  }
  const std::vector<uint8_t> want = AsRead(typed);
  for (int per_turn : {1, 2, 3, 7, 31, 64}) {
    SCOPED_TRACE("bytes read between looks: " + std::to_string(per_turn));
    pc::ClearKeys();
    TypedAhead terminal(typed);
    HeldKeys held;
    std::vector<uint8_t> got;
    for (int turn = 0; turn < 100000 && got.size() < want.size(); ++turn) {
      held.Pump(terminal);
      const size_t taken = typed.size() - terminal.Left();
      const size_t in_buffer = static_cast<size_t>(32 - pc::KeyRoom());
      ASSERT_LE(taken, got.size() + in_buffer + HeldKeys::kReadAtOnce) << "more held than one read";
      for (int i = 0; i < per_turn && pc::KeyWaiting(); ++i) got.push_back(pc::PopKey());
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(held.Empty());
  }
}

// --- On a pty ----------------------------------------------------------------

// The console's terminal is a pty whose other side the test reads. The
// terminal type is unset, so the plain VT driver draws: what it sends is
// plain text between its sequences. While the pty stands in for standard
// output, gtest's own reports would go there too: the checks are noted
// with Check and reported once standard output is back.
class ConsoleOnPty : public testing::Test {
 protected:
  void SetUp() override { Open(80, 30); }

  void Open(int cols, int rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &ws), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    const char* term = std::getenv("TERM");
    had_term_ = term != nullptr;
    if (had_term_) term_ = term;
    unsetenv("TERM");
    locale_ = std::setlocale(LC_CTYPE, nullptr);
    std::fflush(stdout);
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
  }

  void TearDown() override {
    Close();
    for (const std::string& p : problems_) ADD_FAILURE() << p;
  }

  void Close() {
    ConsoleReset();
    std::fflush(stdout);
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
    close(slave_);
    close(master_);
    if (had_term_) setenv("TERM", term_.c_str(), 1);
    std::setlocale(LC_CTYPE, locale_.c_str());
  }

  void Check(bool ok, const std::string& what) {
    if (!ok) problems_.push_back(what);
  }
  static bool Has(const std::string& sent, const std::string& part) {
    return sent.find(part) != std::string::npos;
  }

  // What the terminal was sent since the last look.
  std::string Sent() {
    std::string out;
    char buf[4096];
    while (poll(std::vector<pollfd>{{master_, POLLIN, 0}}.data(), 1, 0) == 1) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  termios Now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  bool SameModes(const termios& a, const termios& b) const {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
  }

  int master_ = -1;
  int slave_ = -1;
  int saved_in_ = -1;
  int saved_out_ = -1;
  termios before_{};
  bool had_term_ = false;
  std::string term_;
  std::string locale_;
  std::vector<std::string> problems_;
};

// Every way out, the crash's included, puts the terminal's modes back as
// they were and the xterm's Alt mode as it was; the last screen stays.
TEST_F(ConsoleOnPty, EveryWayOutGivesTheTerminalBack) {
  struct Way {
    std::string name;
    std::function<void()> leave;
    bool leaves_screen;
  };
  const Way ways[] = {
      {"exit code 0", [] { ConsoleLeave(0); }, true},
      {"exit code 99", [] { ConsoleLeave(99); }, true},
      {"exit code 255", [] { ConsoleLeave(255); }, true},
      {"crash", [] { console::CrashRestore(); }, true},
      {"terminal given up", [] { ConsoleGoHeadless(); }, false},
  };
  for (const Way& way : ways) {
    ConsoleReset();
    pc::Video.Reset(0x07);
    for (char c : std::string("last words")) ConsoleWrite(static_cast<uint8_t>(c));
    ConsoleDraw();
    Check(ConsoleOnTerminal() && !(Now().c_lflag & ICANON), way.name + ": the terminal not taken");
    Check(Has(Sent(), console::kAltKeysOn), way.name + ": the Alt mode not asked for");
    way.leave();
    Check(SameModes(Now(), before_), way.name + ": the terminal's modes not put back");
    const std::string sent = Sent();
    const size_t back = sent.find(console::kAltKeysBack);
    Check(back != std::string::npos, way.name + ": the Alt mode not put back");
    // After the way back, on the terminal's normal screen.
    Check(!way.leaves_screen ||
              (back != std::string::npos && sent.find("last words\r\n", back) != std::string::npos),
          way.name + ": the last screen not left");
  }
}

// Stopped (SIGTSTP), the door puts the terminal's modes and the Alt mode
// back first; continued, it takes the terminal again at its next wait. A
// child of its own process group (a shell's job) on the same pty is the
// door here, and stops itself.
TEST_F(ConsoleOnPty, AStopGivesTheTerminalBackUntilTheDoorGoesOn) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    InstallSignalHandlers();
    ConsoleOpen();
    ConsoleDraw();
    raise(SIGTSTP);
    for (int i = 0; i < 3; ++i) DosIdle();  // SIGCONT is taken at a wait
    _exit(ConsoleOnTerminal() ? 0 : 1);
  }
  Check(child > 0, "no child");
  if (child <= 0) return;
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  Check(WIFSTOPPED(status), "the door did not stop");
  const std::string at_stop = Sent();
  Check(Has(at_stop, console::kAltKeysOn), "the Alt mode not asked for");
  Check(Has(at_stop.substr(at_stop.find(console::kAltKeysOn) + 1), console::kAltKeysBack),
        "stopped: the Alt mode not put back");
  Check(SameModes(Now(), before_), "stopped: the terminal's modes not put back");
  kill(child, SIGCONT);
  waitpid(child, &status, 0);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the door did not go on");
  Check(Has(Sent(), console::kAltKeysAgain), "continued: the Alt mode not asked for again");
  Check(!(Now().c_lflag & ICANON), "continued: the terminal not taken again");
}

// The status line is drawn again whenever its text changes, at the next
// draw.
TEST_F(ConsoleOnPty, StatusLineIsDrawnAtEachChange) {
  ConsoleWrite('x');
  ConsoleStatusText(" first status");
  ConsoleDraw();
  Check(Has(Sent(), " first status"), "the first text not drawn");
  ConsoleStatusText(" second status");
  ConsoleDraw();
  Check(Has(Sent(), " second status"), "a new text not drawn at the next draw");
}

// On a terminal without a spare row the status line covers row 25; once it
// goes, the row is the screen's again.
TEST_F(ConsoleOnPty, TheRowUnderTheStatusLineComesBackWhenItGoes) {
  Close();
  Open(80, 25);
  ConsoleGotoXY(1, 25);
  for (char c : std::string("bottom row text")) ConsoleWrite(static_cast<uint8_t>(c));
  ConsoleStatusText(" the status");
  ConsoleDraw();
  Check(Has(Sent(), "bottom row text"), "row 25 not drawn");
  ConsoleShowStatus(true);
  ConsoleDraw();
  Check(Has(Sent(), " the status"), "the status line not drawn over row 25");
  ConsoleShowStatus(false);
  ConsoleDraw();
  Check(Has(Sent(), "bottom row text"), "row 25 not drawn again once the status line went");
}

}  // namespace
}  // namespace posix
