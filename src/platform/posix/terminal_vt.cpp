// The sysop's terminal when the terminfo database does not know it (TERM
// unset, or a type this machine has no entry for, as when a newer terminal
// logs in over ssh): drawn with the few sequences that every ANSI terminal
// since the VT100 takes, and its keys decoded here. Without it the door
// would run blind and deaf on such a terminal, with no way to end it but
// Ctrl-C.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/host_calls.h"
#include "platform/posix/terminal.h"

namespace posix {
namespace {

// A lone ESC is the Escape key once this long has passed without the rest
// of a sequence.
constexpr int64_t kEscapeNs = 25 * 1000000LL;

// PC colour n is ANSI colour kAnsiColour[n].
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

class VtTerminal final : public Terminal {
 public:
  // With `draws` false nothing is drawn: `notice` is written once instead.
  VtTerminal(const Glyphs& glyphs, bool draws, std::string notice)
      : glyphs_(glyphs),
        keys_(glyphs.charset != Glyphs::kOther),
        draws_(draws),
        notice_(std::move(notice)) {
    have_modes_ = tcgetattr(STDIN_FILENO, &modes_) == 0;
    if (have_modes_) {
      // As ncurses' raw(): keys one at a time, no echo, Ctrl-C as a key
      // (it is Ctrl-Break). Output is left cooked.
      raw_ = modes_;
      raw_.c_iflag &=
          ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      raw_.c_cc[VMIN] = 0;  // a read returns what there is, at once
      raw_.c_cc[VTIME] = 0;
    }
    Resized();
  }

  ~VtTerminal() override { End(); }

  void Size(int& rows, int& cols) override {
    rows = rows_;
    cols = cols_;
  }

  void Repaint() override { repaint_ = true; }

  void Put(int x, int y, uint8_t ch, uint8_t attr) override {
    if (!draws_) return;
    if (repaint_) {
      out_ += "\x1b[0m\x1b[H\x1b[2J";  // SGR 0 first, so ED blanks in the default colours
      repaint_ = false;
      begun_ = true;
      at_x_ = at_y_ = 1;
      sgr_ = -1;
    }
    if (x != at_x_ || y != at_y_) MoveTo(x, y);
    if (attr != sgr_) Sgr(attr);
    out_.append(glyphs_.bytes[ch], glyphs_.length[ch]);
    // Past the last column the cursor's place is the terminal's business.
    at_x_ = x < cols_ ? x + 1 : -1;
  }

  void Present(int x, int y, bool place, bool show_cursor) override {
    if (!draws_) {
      if (!notice_.empty()) out_ += notice_;
      notice_.clear();
      Flush();
      return;
    }
    if (place && (x != at_x_ || y != at_y_)) MoveTo(x, y);
    if (static_cast<int>(show_cursor) != cursor_visible_) {
      out_ += show_cursor ? "\x1b[?25h" : "\x1b[?25l";  // DECTCEM
      cursor_visible_ = show_cursor;
    }
    Flush();
  }

  void Beep() override {
    out_ += '\a';
    Flush();
  }

  bool ReadKeys(std::vector<LocalKey>& keys, size_t most) override {
    // A byte makes at most one key, but for a sequence broken off: reading
    // no more bytes than keys are wanted leaves the rest in the terminal.
    unsigned char buf[256];
    size_t want = most < sizeof buf ? most : sizeof buf;
    bool any = false;
    while (want > 0) {
      ssize_t n = read(STDIN_FILENO, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) any = true;
      for (ssize_t i = 0; i < n; ++i) keys_.Feed(buf[i], keys);
      break;
    }
    int64_t now = MonotonicNs();
    if (any) pending_since_ = now;
    if (keys_.Pending() && now - pending_since_ >= kEscapeNs) keys_.Flush(keys);
    return false;
  }

  // Also after a stop: a job-control shell puts its own modes back while
  // the door is stopped, and shows or hides the cursor as it likes.
  void Resized() override {
    if (have_modes_ && !ended_) tcsetattr(STDIN_FILENO, TCSANOW, &raw_);
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows_ = ws.ws_row;
      cols_ = ws.ws_col;
    }
    at_x_ = at_y_ = -1;
    cursor_visible_ = -1;
  }

  void End() override {
    if (ended_) return;
    ended_ = true;
    if (begun_) {
      out_ += LeaveSequence();
      Flush();
    }
    if (have_modes_) tcsetattr(STDIN_FILENO, TCSANOW, &modes_);
  }

  // The colours back to normal, the cursor shown, and a clear screen for
  // the last screen's text that follows.
  std::string LeaveSequence() override { return draws_ ? "\x1b[0m\x1b[?25h\x1b[H\x1b[2J" : ""; }

 private:
  void MoveTo(int x, int y) {  // CUP
    out_ += "\x1b[" + std::to_string(y) + ';' + std::to_string(x) + 'H';
    at_x_ = x;
    at_y_ = y;
  }

  // SGR from scratch: bold for a bright foreground, as on terminals with 8
  // colours, and blink.
  void Sgr(uint8_t attr) {
    out_ += "\x1b[0";
    if (attr & 0x08) out_ += ";1";
    if (attr & 0x80) out_ += ";5";
    out_ += ";3";
    out_ += kAnsiColour[attr & 7];
    out_ += ";4";
    out_ += kAnsiColour[(attr >> 4) & 7];
    out_ += 'm';
    sgr_ = attr;
  }

  void Flush() {
    WriteWhole(STDOUT_FILENO, out_.data(), out_.size());
    out_.clear();
  }

  const Glyphs& glyphs_;
  VtKeyDecoder keys_;
  termios modes_{};
  termios raw_{};  // the door's own modes, put back after a stop
  bool have_modes_ = false;
  int rows_ = 25;
  int cols_ = 80;
  std::string out_;
  bool repaint_ = true;
  bool begun_ = false;  // something was drawn: the screen is the door's
  bool ended_ = false;
  int at_x_ = -1;  // where the terminal's cursor stands; -1: not known
  int at_y_ = -1;
  int sgr_ = -1;
  int cursor_visible_ = -1;
  int64_t pending_since_ = 0;
  bool draws_;
  std::string notice_;
};

}  // namespace

std::unique_ptr<Terminal> OpenVtTerminal(const Glyphs& glyphs) {
  return std::make_unique<VtTerminal>(glyphs, true, "");
}

std::unique_ptr<Terminal> OpenUndrawnTerminal(const Glyphs& glyphs, const std::string& notice) {
  return std::make_unique<VtTerminal>(glyphs, false, notice);
}

}  // namespace posix
