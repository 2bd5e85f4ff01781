// What one key from the sysop's terminal means to the PC keyboard.
#pragma once

#include <cstdint>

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

}  // namespace posix
