// The sysop's terminal through ncursesw, for a terminal type that the
// terminfo database knows. The only file of the console that calls ncurses.
//
// The library is loaded with dlopen when a console is first drawn, not
// linked: a door runs headless under a BBS, and there the loader would map
// ncurses and tinfo into every node's process for nothing. Its entry points
// are looked up by name, with their types taken from the library's headers.
#include <curses.h>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/terminal.h"

namespace posix {
namespace {

// The packaged library of the ABI that the header describes.
static_assert(NCURSES_VERSION_MAJOR == 6, "the library's name below is ncurses 6's");
constexpr char kCursesLibrary[] = "libncursesw.so.6";

// Every function of the library the driver calls.
// clang-format off
#define VUFFEL_CURSES_FUNCTIONS(X)                                                              \
  X(setupterm) X(del_curterm) X(tigetstr) X(set_escdelay) X(newterm) X(delscreen) X(endwin)    \
  X(raw) X(noecho) X(nonl) X(keypad) X(nodelay) X(intrflush) X(scrollok) X(has_colors)         \
  X(start_color) X(assume_default_colors) X(init_pair) X(getmaxx) X(getmaxy) X(clearok)        \
  X(setcchar) X(wmove) X(wadd_wch) X(curs_set) X(wrefresh) X(beep) X(wget_wch) X(resizeterm)   \
  X(use_env)
// clang-format on

// The loaded library. Members carry a trailing underscore: several of the
// names are also macros of the header.
struct Curses {
#define VUFFEL_CURSES_MEMBER(name) decltype(&::name) name##_ = nullptr;
  VUFFEL_CURSES_FUNCTIONS(VUFFEL_CURSES_MEMBER)
#undef VUFFEL_CURSES_MEMBER
  WINDOW** stdscr_ = nullptr;
  TERMINAL** cur_term_ = nullptr;
  int* colors_ = nullptr;
  int* color_pairs_ = nullptr;
};

// Made when the library is loaded.
const Curses* api = nullptr;
const char* library_name = kCursesLibrary;

// The address of `name` in the library; nullptr with the loader's reason.
void* Find(void* library, const char* name, std::string& error) {
  dlerror();
  void* p = dlsym(library, name);
  if (p == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : std::string(library_name) + ": no " + name;
  }
  return p;
}

template <typename T>
bool Find(void* library, const char* name, T& into, std::string& error) {
  void* p = Find(library, name, error);
  into = reinterpret_cast<T>(p);
  return p != nullptr;
}

// Loads the library once; false with the loader's reason when it cannot
// be loaded or lacks an entry point.
bool LoadCurses(std::string& error) {
  if (api != nullptr) return true;
  void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : library_name;
    return false;
  }
  Curses c;
  bool ok = true;
#define VUFFEL_CURSES_FIND(name) ok = ok && Find(library, #name, c.name##_, error);
  VUFFEL_CURSES_FUNCTIONS(VUFFEL_CURSES_FIND)
#undef VUFFEL_CURSES_FIND
  ok = ok && Find(library, "stdscr", c.stdscr_, error) &&
       Find(library, "cur_term", c.cur_term_, error) && Find(library, "COLORS", c.colors_, error) &&
       Find(library, "COLOR_PAIRS", c.color_pairs_, error);
  if (!ok) {
    dlclose(library);
    return false;
  }
  api = new Curses(c);
  return true;
}

// The most rows and columns ncurses is told of. It keeps every cell of the
// terminal several times over and counts them in a short: a window of
// 3000 x 3000 would hold most of a gigabyte, and one past 32767 crashes it.
// The door draws 80 x 26 at the top left, so a terminal larger than this
// loses nothing by being told it is this size.
constexpr int kMostRows = 256;
constexpr int kMostCols = 512;

// The terminal's size as ncurses is told it, `cut` when that is less than
// the terminal has; false when it has none.
bool BoundedSize(int& rows, int& cols, bool& cut) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row < kMostRows ? ws.ws_row : kMostRows;
  cols = ws.ws_col < kMostCols ? ws.ws_col : kMostCols;
  cut = rows != ws.ws_row || cols != ws.ws_col;
  return true;
}

// PC colour order (blue first) to the terminal's (red first).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class CursesTerminal final : public Terminal {
 public:
  CursesTerminal(SCREEN* screen, const Glyphs& glyphs) : screen_(screen), glyphs_(glyphs) {
    api->raw_();  // Ctrl-C comes as a key, which is Ctrl-Break
    api->noecho_();
    api->nonl_();
    api->keypad_(Screen(), TRUE);
    api->nodelay_(Screen(), TRUE);
    api->intrflush_(Screen(), FALSE);
    api->scrollok_(Screen(), FALSE);
    SetUpColours();
  }

  ~CursesTerminal() override { End(); }

  void Size(int& rows, int& cols) override {
    rows = api->getmaxy_(Screen());
    cols = api->getmaxx_(Screen());
  }

  void Repaint() override { api->clearok_(Screen(), TRUE); }

  void Put(int x, int y, uint8_t ch, uint8_t attr) override {
    short pair = 0;
    attr_t a = CellAttrs(attr, pair);
    wchar_t text[2] = {static_cast<wchar_t>(glyphs_.shown[ch]), 0};
    cchar_t cc;
    api->setcchar_(&cc, text, a, pair, nullptr);
    if (api->wmove_(Screen(), y - 1, x - 1) != ERR) api->wadd_wch_(Screen(), &cc);
  }

  void Present(int x, int y, bool place, bool show_cursor) override {
    if (place) api->wmove_(Screen(), y - 1, x - 1);
    int want = show_cursor ? 1 : 0;
    if (want != visibility_) {
      api->curs_set_(want);
      visibility_ = want;
    }
    api->wrefresh_(Screen());
  }

  void Beep() override { api->beep_(); }

  bool ReadKeys(std::vector<LocalKey>& keys, size_t most) override {
    bool resized = false;
    for (size_t taken = 0; taken < most;) {
      wint_t wc = 0;
      int r = api->wget_wch_(Screen(), &wc);
      if (r == ERR) return resized;
      if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
        resized = true;
        continue;
      }
      ++taken;
      // Alt and a letter come as ESC and the letter together; an ESC the
      // sysop typed alone has nothing behind it yet.
      if (r == OK && wc == 27) {
        r = api->wget_wch_(Screen(), &wc);
        if (r == ERR) {
          keys.push_back(DecodeKey(false, 27));
          return resized;
        }
        if (LocalKey alt = AltKey(static_cast<uint32_t>(wc));
            r == OK && alt.kind != LocalKey::kNone) {
          keys.push_back(alt);
          continue;
        }
        keys.push_back(DecodeKey(false, 27));
        if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
          resized = true;
          continue;
        }
      }
      LocalKey k = DecodeKey(r == KEY_CODE_YES, static_cast<uint32_t>(wc));
      if (k.kind != LocalKey::kNone) keys.push_back(k);
    }
    return resized;
  }

  void Resized() override {
    int rows = 0;
    int cols = 0;
    bool cut = false;
    if (BoundedSize(rows, cols, cut)) api->resizeterm_(rows, cols);
  }

  void End() override {
    if (screen_ == nullptr) return;
    api->endwin_();
    api->delscreen_(screen_);
    screen_ = nullptr;
  }

  std::string LeaveSequence() override {
    std::string s;
    // What endwin would undo: the keypad's mode too, or the shell after a
    // crash gets cursor keys in application mode.
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
      const char* seq = api->tigetstr_(const_cast<char*>(cap));
      if (seq != nullptr && seq != reinterpret_cast<const char*>(-1)) s += seq;
    }
    return s + "\r\n";
  }

 private:
  static WINDOW* Screen() { return *api->stdscr_; }

  // How colours are made on this terminal.
  enum class Palette { kSixteen, kEightBold, kMono };

  // Pair fg * 8 + bg; pair 0 (black on black) is the terminal's default
  // pair, made black on black, so that 8 x 8 colours fit a terminal with 64
  // pairs.
  void SetUpColours() {
    palette_ = Palette::kMono;
    if (!api->has_colors_() || api->start_color_() == ERR) return;
    if (*api->colors_ >= 16 && *api->color_pairs_ >= 128) {
      palette_ = Palette::kSixteen;
    } else if (*api->color_pairs_ >= 64) {
      palette_ = Palette::kEightBold;
    } else {
      return;
    }
    api->assume_default_colors_(COLOR_BLACK, COLOR_BLACK);
    int foregrounds = palette_ == Palette::kSixteen ? 16 : 8;
    for (int fg = 0; fg < foregrounds; ++fg)
      for (int bg = 0; bg < 8; ++bg)
        if (fg * 8 + bg != 0)
          api->init_pair_(static_cast<short>(fg * 8 + bg),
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

std::unique_ptr<Terminal> OpenCursesTerminal(const Glyphs& glyphs, std::string& load_error,
                                             bool* cannot_address) {
  load_error.clear();
  if (cannot_address != nullptr) *cannot_address = false;
  // Without a terminal type there is nothing to look up: no need to load.
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') return nullptr;
  if (!LoadCurses(load_error)) return nullptr;
  // TERM not in the database. Asked apart, because newterm keeps part of a
  // screen it could not make.
  int found = 0;
  if (api->setupterm_(nullptr, STDOUT_FILENO, &found) != OK) return nullptr;
  // Without cursor addressing ncurses draws each row over the last one.
  const char* move = api->tigetstr_(const_cast<char*>("cup"));
  const bool addresses = move != nullptr && move != reinterpret_cast<const char*>(-1);
  api->del_curterm_(*api->cur_term_);
  if (!addresses) {
    if (cannot_address != nullptr) *cannot_address = true;
    return nullptr;
  }
  api->set_escdelay_(25);
  // A terminal too large to be told its size is made at the terminfo
  // entry's size (ncurses would read the real one) and sized at once.
  int rows = 0;
  int cols = 0;
  bool bounded = false;
  if (BoundedSize(rows, cols, bounded) && bounded) api->use_env_(FALSE);
  SCREEN* screen = api->newterm_(nullptr, stdout, stdin);
  api->use_env_(TRUE);
  if (screen == nullptr) return nullptr;
  auto terminal = std::make_unique<CursesTerminal>(screen, glyphs);
  if (bounded) terminal->Resized();
  return terminal;
}

void SetCursesLibrary(const char* soname) {
  library_name = soname;
}

}  // namespace posix
