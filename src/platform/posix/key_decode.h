// What one key from the sysop's terminal means to the PC keyboard.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/lines/line_utf8.h"

namespace posix {

struct LocalKey {
  enum Kind : uint8_t { kNone, kByte, kExtended, kBreak };
  Kind kind = kNone;
  uint8_t value = 0;  // the byte, or the scan code of an extended key
  friend bool operator==(const LocalKey&, const LocalKey&) = default;
};

// `is_function_key` is true when `code` is one of ncurses' KEY_* codes (the
// OK/KEY_CODE_YES answer of get_wch); otherwise `code` is a Unicode
// character. Keys the PC has no byte for come back as kNone.
LocalKey DecodeKey(bool is_function_key, uint32_t code);

// A letter typed with Alt held, which terminals send as ESC and the letter:
// the PC's extended key for it (Alt-H is 0, 35), either case alike.
// Anything but a letter comes back as kNone.
LocalKey AltKey(uint32_t letter);

// Keys from a terminal read byte by byte, without terminfo: the escape
// sequences that VT100, xterm and the Linux console send for cursor and
// function keys (CSI and SS3 forms, modifiers ignored), Alt and a letter,
// control keys as
// DecodeKey takes them, and text as UTF-8 (or, with `utf8` false, in the
// locale's single-byte character set).
class VtKeyDecoder {
 public:
  explicit VtKeyDecoder(bool utf8) : utf8_(utf8) {}
  // Takes one byte; every key it completes is appended to `keys`.
  void Feed(uint8_t c, std::vector<LocalKey>& keys);
  // Whether a sequence is begun and not finished (ESC alone, say).
  bool Pending() const { return state_ != State::kText; }
  // No more bytes came for the begun sequence: it was typed as it stands,
  // so ESC is the Escape key and what followed it ordinary keys.
  void Flush(std::vector<LocalKey>& keys);

 private:
  enum class State : uint8_t { kText, kEsc, kCsi, kSs3 };
  void Text(uint8_t c, std::vector<LocalKey>& keys);
  void Final(uint8_t c, std::vector<LocalKey>& keys);

  bool utf8_;
  State state_ = State::kText;
  // What followed ESC [ up to the final byte; a longer one is no key.
  char params_[16] = {};
  size_t params_len_ = 0;
  bool linux_function_ = false;  // ESC [ [ A..E: F1..F5 on the Linux console
  Utf8Decoder text_{Utf8Decoder::ControlGlyphs::kAsBytes};
};

}  // namespace posix
