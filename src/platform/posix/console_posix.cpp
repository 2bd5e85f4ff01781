// The video memory drawn on the sysop's terminal with ncursesw, the keys read
// from it, and what stays on it when the program ends.
#include "platform/posix/console_posix.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/pc/console_core.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text_video.h"
#include "platform/posix/host_io.h"
#include "platform/posix/key_decode.h"
#include "platform/posix/line_factory.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

enum class Mode { kUndecided, kTerminal, kHeadless };
Mode mode = Mode::kUndecided;
bool left = false;
SCREEN* screen = nullptr;

constexpr int kCells = pc::TextVideo::kWidth * pc::TextVideo::kHeight;
std::array<pc::Cell, kCells> drawn{};
bool drawn_valid = false;
uint64_t drawn_generation = 0;

uint8_t cursor_start = 6;
uint8_t cursor_end = 7;
int shown_visibility = -1;

// How colours are made on this terminal.
enum class Palette { kSixteen, kEightBold, kMono };
Palette palette = Palette::kMono;

// A terminal smaller than the screen shows what fits; said once at the end.
bool too_small = false;
int small_cols = 0;
int small_rows = 0;

// Kept for a crash signal, which may not call into ncurses.
termios saved_termios{};
bool have_saved_termios = false;
char leave_sequence[128] = {};
size_t leave_sequence_len = 0;

// PC colour order (blue first) to the terminal's (red first).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void AppendLeave(const char* cap) {
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return;
  size_t n = std::strlen(cap);
  if (leave_sequence_len + n >= sizeof leave_sequence) return;
  std::memcpy(leave_sequence + leave_sequence_len, cap, n);
  leave_sequence_len += n;
}

// Pair fg * 8 + bg; pair 0 (black on black) is the terminal's default pair,
// made black on black, so that 8 x 8 colours fit a terminal with 64 pairs.
void SetUpColours() {
  palette = Palette::kMono;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 128) {
    palette = Palette::kSixteen;
  } else if (COLOR_PAIRS >= 64) {
    palette = Palette::kEightBold;
  } else {
    return;
  }
  assume_default_colors(COLOR_BLACK, COLOR_BLACK);
  int foregrounds = palette == Palette::kSixteen ? 16 : 8;
  for (int fg = 0; fg < foregrounds; ++fg)
    for (int bg = 0; bg < 8; ++bg)
      if (fg * 8 + bg != 0)
        init_pair(static_cast<short>(fg * 8 + bg),
                  static_cast<short>(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
}

void LeaveAtExit() {
  ConsoleLeave(0);
}

void Start() {
  if (mode != Mode::kUndecided) return;
  mode = Mode::kHeadless;
  InstallSignalHandlers();
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  std::setlocale(LC_CTYPE, "");
  have_saved_termios = tcgetattr(STDIN_FILENO, &saved_termios) == 0;
  set_escdelay(25);
  screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return;  // an unknown terminal: headless
  mode = Mode::kTerminal;
  // A way out that bypasses ExitProgram still gives the terminal back.
  std::atexit(LeaveAtExit);
  raw();  // Ctrl-C comes as a key, which is Ctrl-Break
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  SetUpColours();
  AppendLeave(tigetstr(const_cast<char*>("sgr0")));
  AppendLeave(tigetstr(const_cast<char*>("cnorm")));
  AppendLeave(tigetstr(const_cast<char*>("rmcup")));
  AppendLeave("\r\n");
  drawn_valid = false;
  shown_visibility = -1;
}

attr_t CellAttrs(uint8_t attr, short& pair) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  attr_t a = (attr & 0x80) ? A_BLINK : A_NORMAL;
  switch (palette) {
    case Palette::kSixteen:
      pair = static_cast<short>(fg * 8 + bg);
      break;
    case Palette::kEightBold:
      pair = static_cast<short>((fg & 7) * 8 + bg);
      if (fg & 8) a |= A_BOLD;
      break;
    case Palette::kMono:
      pair = 0;
      if (fg & 8) a |= A_BOLD;
      if (bg != 0 && (fg & 7) == 0) a |= A_REVERSE;
      break;
  }
  return a;
}

// One cell as UTF-8 into `out`; returns the bytes written (at most 4).
size_t GlyphUtf8(uint8_t c, char* out) {
  return pc::Cp437ToUtf8(c, out);
}

// Row y of the video as UTF-8 with its trailing blanks dropped, into `out`
// (room for 80 x 3 bytes and a line end). Async-signal-safe.
size_t RowText(int y, char* out) {
  int last = 0;
  for (int x = 1; x <= pc::TextVideo::kWidth; ++x) {
    uint8_t c = pc::Video.At(x, y).ch;
    if (c != ' ' && c != 0 && c != 255) last = x;
  }
  size_t n = 0;
  for (int x = 1; x <= last; ++x) n += GlyphUtf8(pc::Video.At(x, y).ch, out + n);
  out[n++] = '\n';
  return n;
}

bool RowHoldsText(int y) {
  char buf[pc::TextVideo::kWidth * 3 + 1];
  return RowText(y, buf) > 1;
}

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Rows 1 up to the last one holding text (or, with only_text, just the rows
// that hold text) written to fd.
void WriteScreen(int fd, bool only_text) {
  int last = 0;
  for (int y = 1; y <= pc::TextVideo::kHeight; ++y)
    if (RowHoldsText(y)) last = y;
  char buf[pc::TextVideo::kWidth * 3 + 1];
  for (int y = 1; y <= last; ++y) {
    if (only_text && !RowHoldsText(y)) continue;
    WriteAll(fd, buf, RowText(y, buf));
  }
}

void ShowCursor() {
  int want = cursor_start > cursor_end ? 0 : 1;
  if (want != shown_visibility) {
    curs_set(want);
    shown_visibility = want;
  }
}

}  // namespace

bool ConsoleOnTerminal() {
  return mode == Mode::kTerminal;
}

void ConsoleGoHeadless() {
  if (mode == Mode::kTerminal) {
    endwin();
    delscreen(screen);
    screen = nullptr;
    leave_sequence_len = 0;
    if (have_saved_termios) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  }
  mode = Mode::kHeadless;
}

int ConsoleInputFd() {
  return mode == Mode::kTerminal && !left ? STDIN_FILENO : -1;
}

void ConsoleReadTerminal() {
  Start();
  if (mode != Mode::kTerminal || left) return;
  for (;;) {
    wint_t wc = 0;
    int r = wget_wch(stdscr, &wc);
    if (r == ERR) return;
    if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
      drawn_valid = false;
      continue;
    }
    LocalKey k = DecodeKey(r == KEY_CODE_YES, static_cast<uint32_t>(wc));
    switch (k.kind) {
      case LocalKey::kByte:
        pc::PushKey(k.value);
        break;
      case LocalKey::kExtended:
        pc::PushExtendedKey(k.value);
        break;
      case LocalKey::kBreak:
        pc::RequestBreak();
        break;
      case LocalKey::kNone:
        break;
    }
  }
}

void ConsoleDraw() {
  Start();
  if (mode != Mode::kTerminal || left) return;
  if (drawn_valid && drawn_generation == pc::Video.Generation() && shown_visibility >= 0) {
    ShowCursor();
    refresh();
    return;
  }
  int rows = 0;
  int cols = 0;
  getmaxyx(stdscr, rows, cols);
  if (rows < pc::TextVideo::kHeight || cols < pc::TextVideo::kWidth) {
    too_small = true;
    small_cols = cols;
    small_rows = rows;
  }
  int show_rows = rows < pc::TextVideo::kHeight ? rows : pc::TextVideo::kHeight;
  int show_cols = cols < pc::TextVideo::kWidth ? cols : pc::TextVideo::kWidth;
  if (!drawn_valid) clearok(stdscr, TRUE);
  for (int y = 1; y <= show_rows; ++y) {
    for (int x = 1; x <= show_cols; ++x) {
      const pc::Cell& cell = pc::Video.At(x, y);
      pc::Cell& was = drawn[static_cast<size_t>((y - 1) * pc::TextVideo::kWidth + (x - 1))];
      if (drawn_valid && was == cell) continue;
      was = cell;
      short pair = 0;
      attr_t a = CellAttrs(cell.attr, pair);
      wchar_t text[2] = {static_cast<wchar_t>(pc::Cp437ToUnicode(cell.ch)), 0};
      cchar_t cc;
      setcchar(&cc, text, a, pair, nullptr);
      mvwadd_wch(stdscr, y - 1, x - 1, &cc);
    }
  }
  drawn_valid = true;
  drawn_generation = pc::Video.Generation();
  int cx = pc::Video.X();
  int cy = pc::Video.Y();
  if (cx <= show_cols && cy <= show_rows) wmove(stdscr, cy - 1, cx - 1);
  ShowCursor();
  refresh();
}

void ConsoleResized() {
  if (mode != Mode::kTerminal || left) return;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  drawn_valid = false;
}

void ConsoleLeave(uint8_t code) {
  if (left) return;
  left = true;
  if (mode == Mode::kTerminal) {
    endwin();
    std::fflush(stdout);
    // The alternate screen is gone with endwin: the last screen is put on
    // the normal one so that it, a fatal-error report above all, stays.
    WriteScreen(STDOUT_FILENO, false);
    if (too_small)
      std::fprintf(stderr,
                   "vuffel: the terminal was %d x %d; the local screen needs 80 x 25 and was "
                   "shown cut\n",
                   small_cols, small_rows);
  } else if (code == 99) {
    // Headless, a fatal-error report goes to standard error.
    WriteScreen(STDERR_FILENO, true);
  }
  std::fflush(stderr);
}

void ConsoleCrashRestore() {
  if (mode != Mode::kTerminal || left) return;
  left = true;
  WriteAll(STDOUT_FILENO, leave_sequence, leave_sequence_len);
  if (have_saved_termios) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  WriteScreen(STDOUT_FILENO, false);
}

}  // namespace posix

// --- The console hooks of the shared code ---

namespace pc {

void BackendPoll() {
  posix::ConsoleReadTerminal();  // the first key poll brings the terminal up
  posix::ServiceUntil(0, false);
}

void BackendWaitForInput() {
  posix::ConsoleDraw();
  posix::ServiceUntil(posix::MonotonicNs() + 55 * 1000000LL, true);
}

void BackendBeep() {
  posix::ConsoleDraw();
  if (posix::ConsoleOnTerminal()) beep();
}

void BackendCursorShape(uint8_t start, uint8_t end) {
  posix::cursor_start = start;
  posix::cursor_end = end;
}

}  // namespace pc

void ConsoleInit() {
  posix::InstallSignalHandlers();
  posix::InstallLines();
  pc::ConsoleInitCore();
}

void ConsoleBypassBios(bool) {
  // Writes always go to the video memory here; the terminal is drawn from it.
}
