// The sysop's console: the video memory drawn on the sysop's terminal, the
// keys read from it, and what stays on it when the program ends. This file
// takes the terminal (or decides on none) and holds the PC's console hooks;
// console_internal.h names the files that do the rest. The terminal's own
// driver (terminal.h) does the drawing and the reading.
#include "platform/posix/console_posix.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/pc/console_core.h"
#include "platform/pc/text_video.h"
#include "platform/posix/console_internal.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/host_io.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace console {

Mode mode = Mode::kUndecided;
bool left = false;
std::unique_ptr<OnTerminal> on_terminal;
std::unique_ptr<Terminal> terminal;
uint8_t cursor_start = 6;
uint8_t cursor_end = 7;

namespace {

void LeaveAtExit() {
  ConsoleLeave(0);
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

void Resized() {
  if (!Drawing()) return;
  terminal->Resized();
  DrawAllAgain();
}

}  // namespace

void Start() {
  if (mode != Mode::kUndecided) return;
  mode = Mode::kHeadless;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  // A host's pty that nobody watches (the caller on a socket) gets no screen.
  if (HostSetting("VUFFEL_SCREEN") == "off") return;
  on_terminal = std::make_unique<OnTerminal>();
  ChooseGlyphs();
  Utf8();
  ScreenRestore& restore = on_terminal->restore;
  restore.have_saved = tcgetattr(STDIN_FILENO, &restore.saved) == 0;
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
  WatchKeys();
  // A way out that bypasses ExitProgram still gives the terminal back.
  std::atexit(LeaveAtExit);
  // A terminal that cannot move its cursor takes no escape sequence either.
  HoldTerminalModes(!cannot_address);
  DrawAllAgain();
}

}  // namespace console

using namespace console;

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
  cursor_start = 6;
  cursor_end = 7;
  DrawReset();
  KeysReset();
  StallReset();
}

void ConsoleGoHeadless() {
  if (mode == Mode::kTerminal) {
    if (!left) UnwatchFd(STDIN_FILENO);
    StallGuard guard;
    ReleaseStopHandler();
    terminal->End();
    terminal.reset();
    OnTerminal& t = *on_terminal;
    if (t.alt_mode_set) WriteWhole(STDOUT_FILENO, kAltKeysBack, std::strlen(kAltKeysBack));
    t.alt_mode_set = false;
    t.restore.sequence_len = 0;
    fallback_note.clear();
    if (t.restore.have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &t.restore.saved);
  }
  mode = Mode::kHeadless;
}

}  // namespace posix

// --- The console hooks of the shared code ---

namespace pc {

void BackendPoll() {
  posix::console::ReadTerminal();  // the first key poll brings the terminal up
  posix::ServiceUntil(0, false);
}

void BackendWaitForInput() {
  posix::ConsoleDraw();
  posix::ServiceUntil(posix::MonotonicNs() + 55 * 1000000LL, true);
}

void BackendBeep() {
  posix::ConsoleDraw();
  if (posix::console::Drawing()) posix::console::ToScreen([] { posix::console::terminal->Beep(); });
}

void BackendCursorShape(uint8_t start, uint8_t end) {
  posix::console::cursor_start = start;
  posix::console::cursor_end = end;
}

bool BackendStatusRow() {
  if (!posix::console::Drawing()) return false;
  int rows = 0;
  int cols = 0;
  posix::console::terminal->Size(rows, cols);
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
  return posix::console::mode != posix::console::Mode::kHeadless;
}

// The line the port opens on, a handed-over one included: the sysop's
// setting alone would call a DOOR32.SYS socket stdio.
std::string ConsoleLineName(uint8_t port) {
  std::optional<std::string> line = posix::PortLineText(port);
  return line && !line->empty() ? *line : "stdio";
}
