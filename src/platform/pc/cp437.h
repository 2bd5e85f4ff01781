// Code page 437: the glyph of every byte as Unicode, and back.
#pragma once

#include <cstddef>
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
// The same into `out` (room for 4 bytes); the bytes written. Async-signal-safe.
size_t Utf8Into(char32_t u, char* out);
// UTF-8 of the glyph of byte `c`.
inline std::string Cp437ToUtf8(uint8_t c) {
  return Utf8(Cp437ToUnicode(c));
}
// The same into `out` (room for 3 bytes). Async-signal-safe.
inline size_t Cp437ToUtf8(uint8_t c, char* out) {
  return Utf8Into(Cp437ToUnicode(c), out);
}

}  // namespace pc
