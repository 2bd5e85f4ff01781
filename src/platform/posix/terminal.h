// The sysop's terminal as the console draws on it. Two drivers stand behind
// one small interface: ncurses for a terminal type that the terminfo
// database knows, and plain ANSI (VT100) sequences for one it does not (or
// when ncurses cannot be loaded). Only terminal_curses.cpp calls into
// ncurses, which it loads when it is first asked for a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/key_decode.h"

namespace posix {

// What the terminal is sent for each code-page-437 glyph.
struct Glyphs {
  // kOther: another character set that holds more than ASCII (Latin-1, say);
  // kAscii: only ASCII, as in the C locale.
  enum Charset : uint8_t { kUtf8, kOther, kAscii };
  Charset charset = kUtf8;
  char32_t shown[256] = {};  // the glyph itself, or its ASCII look-alike
  char bytes[256][4] = {};   // `shown` in the character set
  uint8_t length[256] = {};  // of `bytes`
  bool all_exact = true;     // no look-alike was needed
  std::string charset_name;  // as the locale names it
};

// Every glyph as UTF-8.
Glyphs Utf8Glyphs();
// The glyphs that the current LC_CTYPE locale's character set holds, and an
// ASCII look-alike for the others.
Glyphs LocaleGlyphs();

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Rows and columns the terminal has now.
  virtual void Size(int& rows, int& cols) = 0;
  // What the terminal shows is not known any more: the next draw puts every
  // cell afresh.
  virtual void Repaint() = 0;
  // Cell (x, y), from 1, gets the glyph of byte `ch` in PC attribute `attr`.
  virtual void Put(int x, int y, uint8_t ch, uint8_t attr) = 0;
  // Sends what was put, with the cursor at (x, y) when `place`, shown or not.
  virtual void Present(int x, int y, bool place, bool show_cursor) = 0;
  virtual void Beep() = 0;
  // Keys the terminal has for the door, without blocking: about `most` of
  // them (a sequence broken off may give a few more); the rest stay in the
  // terminal for the next call. True when the terminal says it changed size.
  virtual bool ReadKeys(std::vector<LocalKey>& keys, size_t most) = 0;
  // The terminal changed size (SIGWINCH).
  virtual void Resized() = 0;
  // Back to the terminal's normal mode, for good.
  virtual void End() = 0;
  // What a crash handler writes to get there (the modes it puts back
  // itself).
  virtual std::string LeaveSequence() = 0;
};

// Nothing when the terminfo database does not know TERM (or it is unset);
// nothing, and the loader's reason in `load_error`, when the ncurses
// library cannot be loaded; nothing, and `cannot_address` set, when the
// type is known but cannot move the cursor (a dumb terminal, a printer).
// The library is loaded on the first call.
std::unique_ptr<Terminal> OpenCursesTerminal(const Glyphs& glyphs, std::string& load_error,
                                             bool* cannot_address = nullptr);
// The library OpenCursesTerminal loads (libncursesw.so.6 unless told):
// tests name one that cannot be loaded.
void SetCursesLibrary(const char* soname);
// Draws with the sequences that every ANSI terminal since the VT100 takes:
// 8 colours with bold for bright ones, no alternate screen. Keys are read
// as UTF-8 unless the character set is kOther (then a byte at a time in it).
std::unique_ptr<Terminal> OpenVtTerminal(const Glyphs& glyphs);
// For a terminal that cannot move its cursor: says once, as plain lines,
// that the screen is not drawn there and why, and draws nothing after
// that; the keys are read as the VT driver reads them.
std::unique_ptr<Terminal> OpenUndrawnTerminal(const Glyphs& glyphs, const std::string& notice);

}  // namespace posix
