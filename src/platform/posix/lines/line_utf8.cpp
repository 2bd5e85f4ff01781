#include "platform/posix/lines/line_utf8.h"

#include "platform/pc/cp437.h"

namespace posix {

void Utf8Encode(uint8_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += pc::Cp437ToUtf8(c);
  }
}

void Utf8Decoder::Feed(uint8_t c, std::string& out) {
  if (needed_ > 0) {
    if (c >= low_ && c <= high_) {
      code_ = (code_ << 6) | (c & 0x3F);
      low_ = 0x80;
      high_ = 0xBF;
      if (--needed_ == 0) {
        int byte = pc::UnicodeToCp437(code_);
        if (byte >= 0) out += static_cast<char>(byte);
      }
      return;
    }
    needed_ = 0;  // broken off: drop what was gathered, look at `c` afresh
  }
  low_ = 0x80;
  high_ = 0xBF;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c >= 0xC2 && c <= 0xDF) {
    code_ = c & 0x1F;
    needed_ = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    code_ = c & 0x0F;
    needed_ = 2;
    if (c == 0xE0) low_ = 0xA0;   // overlong
    if (c == 0xED) high_ = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    code_ = c & 0x07;
    needed_ = 3;
    if (c == 0xF0) low_ = 0x90;   // overlong
    if (c == 0xF4) high_ = 0x8F;  // beyond U+10FFFF
  }
  // 80..C1 (continuation without a start, overlong two-byte starts) and
  // F5..FF never start a character.
}

}  // namespace posix
