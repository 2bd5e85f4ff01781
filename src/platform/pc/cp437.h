// Code page 437: the glyph of every byte as Unicode, and back.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The glyph shown for byte `c`, the 32 control-range glyphs and 127
// included (byte 0 shows as a blank, 255 as a no-break space).
char32_t Cp437ToUnicode(uint8_t c);
// The byte whose glyph is `u`, or -1 when code page 437 lacks it. Printable
// ASCII maps to itself; the control-range glyphs map to bytes 1..31 and 127.
int UnicodeToCp437(char32_t u);
// A printable ASCII stand-in for the glyph of byte `c`, for a terminal
// that can show no other: å ä ö as a a o, box lines as - | +.
char Cp437ToAscii(uint8_t c);
// UTF-8 of a code point.
std::string Utf8(char32_t u);
// UTF-8 of the glyph of byte `c`.
inline std::string Cp437ToUtf8(uint8_t c) {
  return Utf8(Cp437ToUnicode(c));
}

}  // namespace pc
