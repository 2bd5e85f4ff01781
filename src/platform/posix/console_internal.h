// What the console's files share: the terminal it draws on, where it
// stands, and what each of them does for the others. Not for the rest of
// the back-end (console_posix.h and posix_internal.h are).
//
//   console_posix.cpp   taking the terminal, going headless, the PC's hooks
//   console_stall.cpp   the timer that lets a terminal go that takes nothing
//   console_keys.cpp    keys from the terminal into the PC's key buffer
//   console_draw.cpp    the video memory and the status line drawn
//   console_leave.cpp   the terminal given back: every way out, a crash, a stop
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pc/text_video.h"
#include "platform/posix/terminal.h"

namespace posix::console {

enum class Mode { kUndecided, kTerminal, kHeadless };
extern Mode mode;
// The terminal was given back for good (the program is ending).
extern bool left;

constexpr int kCells = pc::TextVideo::kWidth * pc::TextVideo::kHeight;

// Written to the terminal's descriptors as they are, from a crash or stop
// signal's handler as well: no call into the terminal's driver.
struct ScreenRestore {
  termios saved{};  // the modes the terminal had before the door took it
  bool have_saved = false;
  char sequence[160] = {};  // the driver's way back, and the keys' mode put back
  size_t sequence_len = 0;
  // Writes the sequence to `out_fd` and puts the saved modes back on `in_fd`.
  // Async-signal-safe.
  void Apply(int in_fd, int out_fd) const;
  // `s`, and with `alt_keys_back` the keys' mode put back after it; nothing
  // when it does not fit.
  void SetSequence(const std::string& s, bool alt_keys_back);
};

// What only a console on a terminal needs, made when one is opened: a
// headless door keeps none of it. (Before `terminal`, which refers to it and
// so goes first at exit.)
struct OnTerminal {
  Glyphs shown;                          // what the terminal is sent for each glyph
  std::array<pc::Cell, kCells> drawn{};  // what it shows, as last drawn
  ScreenRestore restore;
  // The keys' mode was asked for (see kAltKeysOn): it is put back.
  bool alt_mode_set = false;
};
extern std::unique_ptr<OnTerminal> on_terminal;
extern std::unique_ptr<Terminal> terminal;

// What the sysop's terminal is asked for at the start so that Alt and a
// letter come as ESC and the letter (xterm's metaSendsEscape, DECSET 1036,
// saved first), and what puts it back as it was.
extern const char kAltKeysOn[];
extern const char kAltKeysAgain[];  // after a stop: set again, the saved one kept
extern const char kAltKeysBack[];

// --- console_posix.cpp ---
// Takes the terminal (or decides on headless) the first time it is asked.
void Start();
// The PC's cursor shape: shown when its start is not below its end.
extern uint8_t cursor_start;
extern uint8_t cursor_end;
// Whether the console may still draw: on a terminal and not given back.
inline bool Drawing() {
  return mode == Mode::kTerminal && !left;
}

// --- console_stall.cpp ---
constexpr int kStalledScreenS = 5;
void MakeStallTimer();
// The stall timer runs while one lives: around every write to the terminal
// (one at a time: an inner one's end would stop the outer's timer).
class StallGuard {
 public:
  StallGuard();
  ~StallGuard();
  StallGuard(const StallGuard&) = delete;
  StallGuard& operator=(const StallGuard&) = delete;
};
// A terminal the stall timer had to let go is given up as one that went
// away is; the sysop is told why once, on standard error.
void LetStalledScreenGo();
// Sends what the terminal's driver was given, under the stall timer.
template <typename Send>
void ToScreen(Send send) {
  {
    StallGuard guard;
    send();
  }
  LetStalledScreenGo();
}
void StallReset();

// --- console_keys.cpp ---
// Reads the terminal's keys into the key buffer while it has room.
void ReadTerminal();
// Whether the waits wake for the terminal's keys (set when it is taken).
void WatchKeys();
void KeysReset();

// --- console_draw.cpp ---
// The whole terminal is drawn afresh at the next draw.
void DrawAllAgain();
// What the end says of the terminal's size (asked before the driver ends).
std::string SizeNote();
void DrawReset();
// How the terminal was drawn when it was not as its type and locale ask;
// said at the end.
extern std::string fallback_note;

// --- console_leave.cpp ---
// Every glyph as UTF-8, for what standard error gets.
const Glyphs& Utf8();
// Rows 1 up to the last one holding text (or, with only_text, just the rows
// that hold text) written to fd. Async-signal-safe.
void WriteScreen(int fd, const Glyphs& glyphs, bool only_text);
// Once the terminal is taken: the keys' mode asked for (with `alt_keys`: a
// terminal that is drawn on), what a crash writes made, and a stop signal
// that puts the terminal back while the door is stopped.
void HoldTerminalModes(bool alt_keys);
// The stop signal's handler as it was before HoldTerminalModes.
void ReleaseStopHandler();
// Leaving in a crash signal handler: async-signal-safe calls only.
void CrashRestore();

}  // namespace posix::console
