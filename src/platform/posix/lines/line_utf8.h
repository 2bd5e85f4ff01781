// A caller whose terminal speaks UTF-8: the door's code-page-437 bytes go
// out as the UTF-8 of their glyphs, and UTF-8 from the caller comes in as
// code-page-437 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace posix {

// Bytes below 128 (control bytes too) pass as they are; 128..255 become
// the UTF-8 of their glyph.
void Utf8Encode(uint8_t c, std::string& out);

// Takes UTF-8 a byte at a time, across reads. A character that code page
// 437 lacks is dropped, and so is every malformed sequence (overlong forms,
// surrogates, stray continuation bytes, beyond U+10FFFF); a byte that
// breaks off a sequence is taken afresh.
class Utf8Decoder {
 public:
  void Feed(uint8_t c, std::string& out);

 private:
  char32_t code_ = 0;
  int needed_ = 0;      // continuation bytes still to come
  uint8_t low_ = 0x80;  // the allowed range of the next continuation byte
  uint8_t high_ = 0xBF;
};

}  // namespace posix
