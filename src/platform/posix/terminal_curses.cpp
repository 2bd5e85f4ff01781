// The sysop's terminal through ncursesw, for a terminal type that the
// terminfo database knows. The only file of the console that calls ncurses.
#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/terminal.h"

namespace posix {
namespace {

// PC colour order (blue first) to the terminal's (red first).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class CursesTerminal final : public Terminal {
 public:
  CursesTerminal(SCREEN* screen, const Glyphs& glyphs) : screen_(screen), glyphs_(glyphs) {
    raw();  // Ctrl-C comes as a key, which is Ctrl-Break
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    SetUpColours();
  }

  ~CursesTerminal() override { End(); }

  void Size(int& rows, int& cols) override { getmaxyx(stdscr, rows, cols); }

  void Repaint() override { clearok(stdscr, TRUE); }

  void Put(int x, int y, uint8_t ch, uint8_t attr) override {
    short pair = 0;
    attr_t a = CellAttrs(attr, pair);
    wchar_t text[2] = {static_cast<wchar_t>(glyphs_.shown[ch]), 0};
    cchar_t cc;
    setcchar(&cc, text, a, pair, nullptr);
    mvwadd_wch(stdscr, y - 1, x - 1, &cc);
  }

  void Present(int x, int y, bool place, bool show_cursor) override {
    if (place) wmove(stdscr, y - 1, x - 1);
    int want = show_cursor ? 1 : 0;
    if (want != visibility_) {
      curs_set(want);
      visibility_ = want;
    }
    refresh();
  }

  void Beep() override { beep(); }

  bool ReadKeys(std::vector<LocalKey>& keys) override {
    bool resized = false;
    for (;;) {
      wint_t wc = 0;
      int r = wget_wch(stdscr, &wc);
      if (r == ERR) return resized;
      if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
        resized = true;
        continue;
      }
      LocalKey k = DecodeKey(r == KEY_CODE_YES, static_cast<uint32_t>(wc));
      if (k.kind != LocalKey::kNone) keys.push_back(k);
    }
  }

  void Resized() override {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resizeterm(ws.ws_row, ws.ws_col);
  }

  void End() override {
    if (screen_ == nullptr) return;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }

  std::string LeaveSequence() override {
    std::string s;
    for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
      const char* seq = tigetstr(const_cast<char*>(cap));
      if (seq != nullptr && seq != reinterpret_cast<const char*>(-1)) s += seq;
    }
    return s + "\r\n";
  }

 private:
  // How colours are made on this terminal.
  enum class Palette { kSixteen, kEightBold, kMono };

  // Pair fg * 8 + bg; pair 0 (black on black) is the terminal's default
  // pair, made black on black, so that 8 x 8 colours fit a terminal with 64
  // pairs.
  void SetUpColours() {
    palette_ = Palette::kMono;
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
      palette_ = Palette::kSixteen;
    } else if (COLOR_PAIRS >= 64) {
      palette_ = Palette::kEightBold;
    } else {
      return;
    }
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    int foregrounds = palette_ == Palette::kSixteen ? 16 : 8;
    for (int fg = 0; fg < foregrounds; ++fg)
      for (int bg = 0; bg < 8; ++bg)
        if (fg * 8 + bg != 0)
          init_pair(static_cast<short>(fg * 8 + bg),
                    static_cast<short>(kCursesColour[fg & 7] + (fg & 8)), kCursesColour[bg]);
  }

  attr_t CellAttrs(uint8_t attr, short& pair) const {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    attr_t a = (attr & 0x80) ? A_BLINK : A_NORMAL;
    switch (palette_) {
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

  SCREEN* screen_;
  const Glyphs& glyphs_;
  Palette palette_ = Palette::kMono;
  int visibility_ = -1;
};

}  // namespace

std::unique_ptr<Terminal> OpenCursesTerminal(const Glyphs& glyphs) {
  // TERM unset or not in the database. Asked apart, because newterm keeps
  // part of a screen it could not make.
  int found = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &found) != OK) return nullptr;
  del_curterm(cur_term);
  set_escdelay(25);
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return nullptr;
  return std::make_unique<CursesTerminal>(screen, glyphs);
}

}  // namespace posix
