// The video memory drawn on the sysop's terminal, the keys read from it, and
// what stays on it when the program ends. The terminal's own driver
// (terminal.h) does the drawing and the reading.
#include "platform/posix/console_posix.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/console_core.h"
#include "platform/pc/text_video.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/host_io.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/key_decode.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/terminal.h"

namespace posix {
namespace {

enum class Mode { kUndecided, kTerminal, kHeadless };
Mode mode = Mode::kUndecided;
bool left = false;
constexpr int kCells = pc::TextVideo::kWidth * pc::TextVideo::kHeight;

// What only a console on a terminal needs, made when one is opened: a
// headless door keeps none of it. (Before `terminal`, which refers to it and
// so goes first at exit.)
struct OnTerminal {
  Glyphs shown;                          // what the terminal is sent for each glyph
  std::array<pc::Cell, kCells> drawn{};  // what it shows, as last drawn
  // Kept for a crash signal, which may not call into the terminal's driver.
  termios saved_termios{};
  bool have_saved_termios = false;
  char leave_sequence[128] = {};
  size_t leave_sequence_len = 0;
};
std::unique_ptr<OnTerminal> on_terminal;
std::unique_ptr<Terminal> terminal;
bool drawn_valid = false;
uint64_t drawn_generation = 0;

uint8_t cursor_start = 6;
uint8_t cursor_end = 7;

// A sysop's terminal that takes nothing (a host's pty that nobody reads)
// would hold a write to it, and with it the caller, for good: the door's
// own signals wait for its next poll. A write that has not finished after
// kStalledScreenS is let go by discarding what the terminal holds, again
// every second while it stays stuck, and the door goes on without its
// screen. The timer's signal is one the door has no other use for; one
// sent by anything but the timer is ignored.
constexpr int kStalledScreenS = 5;
constexpr int kStallSignal = SIGURG;
timer_t stall_timer{};
bool stall_timer_made = false;
volatile sig_atomic_t screen_stalled = 0;

void OnStalledScreen(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER) return;
  screen_stalled = 1;
  tcflush(STDOUT_FILENO, TCOFLUSH);
}

void MakeStallTimer() {
  if (stall_timer_made) return;
  struct sigaction sa {};
  sa.sa_sigaction = OnStalledScreen;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(kStallSignal, &sa, nullptr);
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = kStallSignal;
  stall_timer_made = timer_create(CLOCK_MONOTONIC, &ev, &stall_timer) == 0;
}

// The stall timer runs while one lives: around every write to the terminal
// (one at a time: an inner one's end would stop the outer's timer).
class StallGuard {
 public:
  StallGuard() { Arm(kStalledScreenS); }
  ~StallGuard() { Arm(0); }
  StallGuard(const StallGuard&) = delete;
  StallGuard& operator=(const StallGuard&) = delete;

 private:
  static void Arm(int seconds) {
    if (!stall_timer_made) return;
    itimerspec when{};
    when.it_value.tv_sec = seconds;
    when.it_interval.tv_sec = seconds > 0 ? 1 : 0;
    timer_settime(stall_timer, 0, &when, nullptr);
  }
};

// Every glyph as UTF-8, for what standard error gets. Made when first
// needed (a headless door needs it only for a fatal-error report), and
// before a crash signal can ask for it on a terminal.
const Glyphs& Utf8() {
  static const Glyphs* glyphs = new Glyphs(Utf8Glyphs());
  return *glyphs;
}

// A terminal smaller than the screen shows what fits; said once at the end.
bool too_small = false;
int small_cols = 0;
int small_rows = 0;
// How the terminal was drawn when it was not as its type and locale ask;
// said at the end.
std::string fallback_note;
// Where the status line was last drawn (0: nowhere) and what it was then.
int status_drawn_y = 0;
uint64_t status_drawn_generation = 0;

void LeaveAtExit() {
  ConsoleLeave(0);
}

void ReadTerminal();
// Whether the waits wake for the terminal's keys.
bool watching_keys = false;

// The terminal's input, watched by every wait like a line's descriptor.
void OnTerminalReady(short revents) {
  ReadTerminal();
  // The sysop's terminal went away: as a hangup, and nothing more to draw.
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    ConsoleGoHeadless();
    NoteHangup();
  }
}

// The locale's glyphs for the screen. Under a locale that holds nothing
// but ASCII (the C locale: no locale chosen, as in a bare service or `env
// -i`), keys above ASCII from the terminal are read as UTF-8, which is what
// such a terminal almost surely sends, while the screen keeps to ASCII.
void ChooseGlyphs() {
  std::setlocale(LC_CTYPE, "");
  Glyphs& shown = on_terminal->shown;
  shown = LocaleGlyphs();
  if (shown.charset == Glyphs::kAscii) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (!shown.all_exact)
    fallback_note += "vuffel: the locale's character set (" + shown.charset_name +
                     ") is not UTF-8: glyphs it lacks were shown as ASCII look-alikes (a UTF-8 "
                     "locale, e.g. LANG=C.UTF-8, shows them all)\n";
}

// TERM as the note names it: printable ASCII only, and not too long.
std::string PrintableTerm() {
  const char* type = std::getenv("TERM");
  std::string s;
  for (const char* p = type; p != nullptr && *p != '\0' && s.size() < 40; ++p)
    s += *p >= ' ' && *p <= '~' ? *p : '?';
  return s;
}

void Start() {
  if (mode != Mode::kUndecided) return;
  mode = Mode::kHeadless;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  // A host's pty that nobody watches (the caller on a socket) gets no screen.
  if (HostSetting("VUFFEL_SCREEN") == "off") return;
  on_terminal = std::make_unique<OnTerminal>();
  ChooseGlyphs();
  Utf8();
  on_terminal->have_saved_termios = tcgetattr(STDIN_FILENO, &on_terminal->saved_termios) == 0;
  MakeStallTimer();
  StallGuard guard;
  std::string load_error;
  bool cannot_address = false;
  terminal = OpenCursesTerminal(on_terminal->shown, load_error, &cannot_address);
  if (cannot_address) {
    // Drawing there would pile every row onto one line: the sysop is told
    // why, the keys still work, and the last screen is left at the end.
    const std::string why = "the terminal type \"" + PrintableTerm() + "\" cannot move its cursor";
    terminal = OpenUndrawnTerminal(
        on_terminal->shown,
        "vuffel: " + why +
            ", so the door's screen is not drawn here; the call goes on and the keys work "
            "(Alt-H hangs up, Ctrl-C breaks off). The last screen is shown at the end.\r\n");
    fallback_note += "vuffel: " + why +
                     ": the local screen was not drawn during the call; its last screen is "
                     "above\n";
  } else if (terminal == nullptr) {
    terminal = OpenVtTerminal(on_terminal->shown);
    std::string type = PrintableTerm();
    if (!load_error.empty()) {
      fallback_note += "vuffel: ncurses could not be loaded (" + load_error + ")";
    } else if (type.empty()) {
      fallback_note += "vuffel: TERM is not set";
    } else {
      fallback_note += "vuffel: the terminal type \"" + type + "\" is unknown here";
    }
    fallback_note += ": the local screen was drawn as a plain ANSI (VT100) terminal\n";
  }
  mode = Mode::kTerminal;
  WatchFd(STDIN_FILENO, POLLIN, OnTerminalReady);
  watching_keys = true;
  // A way out that bypasses ExitProgram still gives the terminal back.
  std::atexit(LeaveAtExit);
  std::string leave = terminal->LeaveSequence();
  OnTerminal& t = *on_terminal;
  t.leave_sequence_len = leave.size() < sizeof t.leave_sequence ? leave.size() : 0;
  std::memcpy(t.leave_sequence, leave.data(), t.leave_sequence_len);
  drawn_valid = false;
}

// Row y of the video in `glyphs` with its trailing blanks dropped, into
// `out` (room for 80 x 4 bytes and a line end). Async-signal-safe.
size_t RowText(int y, const Glyphs& glyphs, char* out) {
  int last = 0;
  for (int x = 1; x <= pc::TextVideo::kWidth; ++x) {
    uint8_t c = pc::Video.At(x, y).ch;
    if (c != ' ' && c != 0 && c != 255) last = x;
  }
  size_t n = 0;
  for (int x = 1; x <= last; ++x) {
    uint8_t c = pc::Video.At(x, y).ch;
    for (uint8_t i = 0; i < glyphs.length[c]; ++i) out[n++] = glyphs.bytes[c][i];
  }
  out[n++] = '\n';
  return n;
}

constexpr size_t kRowBytes = pc::TextVideo::kWidth * 4 + 1;

bool RowHoldsText(int y) {
  char buf[kRowBytes];
  return RowText(y, Utf8(), buf) > 1;
}

// Rows 1 up to the last one holding text (or, with only_text, just the rows
// that hold text) written to fd.
void WriteScreen(int fd, const Glyphs& glyphs, bool only_text) {
  int last = 0;
  for (int y = 1; y <= pc::TextVideo::kHeight; ++y)
    if (RowHoldsText(y)) last = y;
  char buf[kRowBytes];
  for (int y = 1; y <= last; ++y) {
    if (only_text && !RowHoldsText(y)) continue;
    WriteWhole(fd, buf, RowText(y, glyphs, buf));
  }
}

// Keys taken from the terminal that the PC's key buffer had no room for
// yet, oldest first. The terminal keeps its own buffer: the door reads from
// it only while these are gone, so however many keys the sysop types or
// pastes, none is lost and the door holds no more than one read of them.
constexpr size_t kReadAtOnce = 16;
std::vector<LocalKey> held;
size_t held_next = 0;

// Into the key buffer, when it has room for the key.
bool TakeKey(const LocalKey& k) {
  switch (k.kind) {
    case LocalKey::kByte:
      if (pc::KeyRoom() < 1) return false;
      pc::PushKey(k.value);
      return true;
    case LocalKey::kExtended:
      if (pc::KeyRoom() < 2) return false;
      pc::PushExtendedKey(k.value);
      return true;
    case LocalKey::kBreak:
      pc::RequestBreak();
      return true;
    case LocalKey::kNone:
      return true;
  }
  return true;
}

// Reads the terminal's keys into the key buffer while it has room, without
// blocking. Run at every wake-up: Start, far from the waiting door's code,
// is called only until the mode is decided.
void ReadTerminal() {
  if (mode == Mode::kUndecided) Start();
  if (mode != Mode::kTerminal || left) return;
  for (;;) {
    while (held_next < held.size() && TakeKey(held[held_next])) ++held_next;
    if (held_next < held.size()) break;
    held.clear();
    held_next = 0;
    if (terminal->ReadKeys(held, kReadAtOnce)) drawn_valid = false;
    if (held.empty()) break;
  }
  // Ctrl-Break does not queue on the PC: one among the keys held is acted on
  // at once.
  for (size_t i = held_next; i < held.size(); ++i) {
    if (held[i].kind != LocalKey::kBreak) continue;
    pc::RequestBreak();
    held[i].kind = LocalKey::kNone;
  }
  // With the buffer full the waits need not wake for more keys: the door
  // takes them at its next key read, which reads on.
  bool want = held_next >= held.size();
  if (want != watching_keys) {
    watching_keys = want;
    WatchFd(STDIN_FILENO, want ? POLLIN : 0, OnTerminalReady);
  }
}

void Resized() {
  if (mode != Mode::kTerminal || left) return;
  terminal->Resized();
  drawn_valid = false;
}

// Leaving in a crash signal handler: async-signal-safe calls only.
void CrashRestore() {
  if (mode != Mode::kTerminal || left) return;
  left = true;
  const OnTerminal& t = *on_terminal;
  WriteWhole(STDOUT_FILENO, t.leave_sequence, t.leave_sequence_len);
  if (t.have_saved_termios) tcsetattr(STDIN_FILENO, TCSANOW, &t.saved_termios);
  WriteScreen(STDOUT_FILENO, t.shown, false);
}

}  // namespace

void ConsoleOpen() {
  SetResizeHandler(Resized);
  // Added after the lines' restore, so that it runs first, as the sysop's
  // terminal is the one to mend before anything else.
  AddCrashRestore(CrashRestore);
}

bool ConsoleOnTerminal() {
  return mode == Mode::kTerminal;
}

void ConsoleReset() {
  if (mode == Mode::kTerminal) ConsoleGoHeadless();
  on_terminal.reset();
  mode = Mode::kUndecided;
  left = false;
  drawn_valid = false;
  drawn_generation = 0;
  cursor_start = 6;
  cursor_end = 7;
  too_small = false;
  small_cols = 0;
  small_rows = 0;
  fallback_note.clear();
  status_drawn_y = 0;
  status_drawn_generation = 0;
  held.clear();
  held_next = 0;
  watching_keys = false;
  screen_stalled = 0;
}

void ConsoleGoHeadless() {
  if (mode == Mode::kTerminal) {
    if (!left) UnwatchFd(STDIN_FILENO);
    StallGuard guard;
    terminal->End();
    terminal.reset();
    on_terminal->leave_sequence_len = 0;
    fallback_note.clear();
    if (on_terminal->have_saved_termios)
      tcsetattr(STDIN_FILENO, TCSANOW, &on_terminal->saved_termios);
  }
  mode = Mode::kHeadless;
}

namespace {

// A terminal the stall timer had to let go is given up as one that went
// away is; the sysop is told why once, on standard error.
void LetStalledScreenGo() {
  if (mode != Mode::kTerminal || left || !screen_stalled) return;
  ConsoleGoHeadless();
  StallGuard guard;
  std::fprintf(stderr,
               "vuffel: the local screen took nothing for %d s; the call goes on without it\n",
               kStalledScreenS);
  std::fflush(stderr);
}

// Sends what the terminal's driver was given, under the stall timer.
template <typename Send>
void ToScreen(Send send) {
  {
    StallGuard guard;
    send();
  }
  LetStalledScreenGo();
}

}  // namespace

// The status line's cells: the text on black-on-grey, as wide as the screen.
constexpr uint8_t kStatusAttr = 0x70;

// What the end says of the terminal's size: the size it has at the end,
// and when that is big enough, the one it last had while it was not.
std::string SizeNote() {
  if (!too_small) return "";
  int rows = 0;
  int cols = 0;
  terminal->Size(rows, cols);
  const auto size = [](int c, int r) { return std::to_string(c) + " x " + std::to_string(r); };
  if (rows < pc::TextVideo::kHeight || cols < pc::TextVideo::kWidth)
    return "vuffel: the terminal is " + size(cols, rows) +
           "; the local screen needs 80 x 25 and was shown cut\n";
  return "vuffel: the terminal was " + size(small_cols, small_rows) +
         " for part of the call and is " + size(cols, rows) +
         " now; the local screen needs 80 x 25 and was shown cut while it was smaller\n";
}

void ConsoleDraw() {
  // As ReadTerminal: at every wake-up, so the call that decides once is
  // made only while undecided.
  if (mode == Mode::kUndecided) Start();
  if (mode != Mode::kTerminal || left) return;
  LetStalledScreenGo();  // the terminal's start may have stalled already
  if (mode != Mode::kTerminal) return;
  int rows = 0;
  int cols = 0;
  terminal->Size(rows, cols);
  int show_rows = rows < pc::TextVideo::kHeight ? rows : pc::TextVideo::kHeight;
  int show_cols = cols < pc::TextVideo::kWidth ? cols : pc::TextVideo::kWidth;
  // Below the screen when the terminal has the row, else over its last row;
  // nothing before the door has given a text.
  int status_y = 0;
  if (ConsoleStatusShown() && !pc::StatusText().empty() && rows > 0)
    status_y = rows > pc::TextVideo::kHeight ? pc::TextVideo::kHeight + 1 : show_rows;
  bool status_moved = status_y != status_drawn_y;
  if (status_moved && status_drawn_y >= 1 && status_drawn_y <= show_rows) {
    // The row it covered is the screen's again: drawn afresh from the video.
    for (int x = 1; x <= pc::TextVideo::kWidth; ++x) {
      pc::Cell& was =
          on_terminal
              ->drawn[static_cast<size_t>((status_drawn_y - 1) * pc::TextVideo::kWidth + (x - 1))];
      was = pc::Video.At(x, status_drawn_y);
      was.ch = static_cast<uint8_t>(was.ch ^ 1);
    }
  } else if (status_moved && drawn_valid && status_drawn_y > show_rows) {
    for (int x = 1; x <= show_cols; ++x) terminal->Put(x, status_drawn_y, ' ', 0x07);
  }
  bool status_due = status_moved || status_drawn_generation != pc::StatusGeneration();
  if (!drawn_valid || drawn_generation != pc::Video.Generation() || status_moved) {
    if (rows < pc::TextVideo::kHeight || cols < pc::TextVideo::kWidth) {
      too_small = true;
      small_cols = cols;
      small_rows = rows;
    }
    if (!drawn_valid) {
      terminal->Repaint();
      status_due = true;
    }
    for (int y = 1; y <= show_rows; ++y) {
      if (y == status_y) continue;
      for (int x = 1; x <= show_cols; ++x) {
        const pc::Cell& cell = pc::Video.At(x, y);
        pc::Cell& was =
            on_terminal->drawn[static_cast<size_t>((y - 1) * pc::TextVideo::kWidth + (x - 1))];
        if (drawn_valid && was == cell) continue;
        was = cell;
        terminal->Put(x, y, cell.ch, cell.attr);
      }
    }
    drawn_valid = true;
    drawn_generation = pc::Video.Generation();
  }
  if (status_due && status_y != 0) {
    const std::string& text = pc::StatusText();
    for (int x = 1; x <= show_cols; ++x) {
      size_t i = static_cast<size_t>(x - 1);
      terminal->Put(x, status_y, i < text.size() ? static_cast<uint8_t>(text[i]) : ' ',
                    kStatusAttr);
    }
  }
  status_drawn_y = status_y;
  status_drawn_generation = pc::StatusGeneration();
  int cx = pc::Video.X();
  int cy = pc::Video.Y();
  ToScreen([&] {
    terminal->Present(cx, cy, cx <= show_cols && cy <= show_rows, cursor_start <= cursor_end);
  });
}

void ConsoleWaitNotice(const std::string& text) {
  Start();
  if (mode != Mode::kTerminal || left) return;
  ReadTerminal();
  terminal->Repaint();
  int rows = 0;
  int cols = 0;
  terminal->Size(rows, cols);
  int y = rows / 2 > 0 ? rows / 2 : 1;
  for (size_t i = 0; i < text.size() && static_cast<int>(i) < cols; ++i)
    terminal->Put(static_cast<int>(i) + 1, y, static_cast<uint8_t>(text[i]), 0x07);
  // The door's first screen replaces all of it.
  drawn_valid = false;
  ToScreen([y] { terminal->Present(1, y + 1, true, true); });
}

void ConsoleLeave(uint8_t code) {
  if (left) return;
  left = true;
  if (mode == Mode::kTerminal) {
    UnwatchFd(STDIN_FILENO);
    const std::string size_note = SizeNote();  // asked before the driver lets go
    StallGuard guard;
    terminal->End();
    std::fflush(stdout);
    // The door's screen is gone (ncurses leaves the alternate screen): the
    // last screen is put on the normal one so that it, a fatal-error report
    // above all, stays.
    WriteScreen(STDOUT_FILENO, on_terminal->shown, false);
    std::fputs(size_note.c_str(), stderr);
    std::fputs(fallback_note.c_str(), stderr);
  } else if (code == 99) {
    // Headless, a fatal-error report goes to standard error: 99 is the exit
    // code of the door's fatal error, whose report is what the screen holds.
    WriteScreen(STDERR_FILENO, Utf8(), true);
  }
  std::fflush(stderr);
}

}  // namespace posix

// --- The console hooks of the shared code ---

namespace pc {

void BackendPoll() {
  posix::ReadTerminal();  // the first key poll brings the terminal up
  posix::ServiceUntil(0, false);
}

void BackendWaitForInput() {
  posix::ConsoleDraw();
  posix::ServiceUntil(posix::MonotonicNs() + 55 * 1000000LL, true);
}

void BackendBeep() {
  posix::ConsoleDraw();
  if (posix::ConsoleOnTerminal() && !posix::left) posix::ToScreen([] { posix::terminal->Beep(); });
}

void BackendCursorShape(uint8_t start, uint8_t end) {
  posix::cursor_start = start;
  posix::cursor_end = end;
}

bool BackendStatusRow() {
  if (!posix::ConsoleOnTerminal() || posix::left) return false;
  int rows = 0;
  int cols = 0;
  posix::terminal->Size(rows, cols);
  return rows > TextVideo::kHeight;
}

}  // namespace pc

// The host's side is ready from the start (start.h); the terminal itself is
// taken at the first draw or key poll.
void ConsoleInit() {
  pc::ConsoleInitCore();
}

void ConsoleBypassBios(bool) {
  // Writes always go to the video memory here; the terminal is drawn from it.
}

bool ConsoleHasScreen() {
  return posix::mode != posix::Mode::kHeadless;
}

// The line the port opens on, a handed-over one included: the sysop's
// setting alone would call a DOOR32.SYS socket stdio.
std::string ConsoleLineName(uint8_t port) {
  std::optional<std::string> line = posix::PortLineText(port);
  return line && !line->empty() ? *line : "stdio";
}
