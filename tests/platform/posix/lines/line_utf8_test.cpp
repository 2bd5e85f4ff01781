/*
 * Checks both directions between code page 437 bytes and UTF-8. Utf8Encode turns one byte into its
 * UTF-8 form; Utf8Decoder gathers bytes until a character is complete and then appends the
 * matching byte, or nothing when there is none to give. Encode and Decode below wrap them for
 * whole strings, and the tables and loops go through those wrappers, apart from the keyboard mode,
 * which needs a decoder built with another argument.
 */
#include "platform/posix/lines/line_utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/cp437.h"

namespace posix {
namespace {

using namespace std::string_literals;

std::string Encode(const std::string& door) {
  std::string out;
  for (char c : door) Utf8Encode(static_cast<uint8_t>(c), out);
  return out;
}

// Starts with a new decoder each time, so no half sequence carries over between cases. Nothing is
// flushed at the end.
std::string Decode(const std::string& wire) {
  Utf8Decoder decoder;
  std::string out;
  for (char c : wire) decoder.Feed(static_cast<uint8_t>(c), out);
  return out;
}

struct EncodeCase {
  const char* name;
  std::string door;
  std::string wire;
};

// Bytes below 128 stay single, control codes included. High bytes grow to two or three: 0x86
// becomes C3 A5 and 0xB0 becomes E2 96 91.
const EncodeCase kEncodeCases[] = {
    {"ASCII passes", "Hej", "Hej"},
    {"control bytes pass, not their glyphs", "\x1B[0m\r\n\x07\x01\x7F", "\x1B[0m\r\n\x07\x01\x7F"},
    {"Swedish letters", "\x86\x84\x94\x8F\x8E\x99",
     "\xC3\xA5\xC3\xA4\xC3\xB6\xC3\x85\xC3\x84\xC3\x96"},
    {"box drawing and shades", "\xB0\xC9\xDB", "\xE2\x96\x91\xE2\x95\x94\xE2\x96\x88"},
    {"255 is a no-break space", "\xFF", "\xC2\xA0"},
};

TEST(Utf8Encode, Table) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.door), c.wire);
  }
}

struct DecodeCase {
  const char* name;
  std::string wire;
  std::string door;
};

// A bad sequence costs its own bytes and nothing after them, which the trailing "x" shows. In E2
// C3 A4 the C3 breaks off the first character and starts the next, giving 0x84. Literals are split
// before letters such as b because a hex escape would otherwise take the letter in as another
// digit.
const DecodeCase kDecodeCases[] = {
    {"ASCII and control bytes pass", "a\x1B[A\r\0"s, "a\x1B[A\r\0"s},
    {"Swedish letters", "\xC3\xA5\xC3\xA4\xC3\xB6\xC3\x85\xC3\x84\xC3\x96",
     "\x86\x84\x94\x8F\x8E\x99"},
    {"three-byte glyph", "\xE2\x96\x91", "\xB0"},
    {"a character code page 437 lacks is dropped",
     "a\xE2\x82\xAC"
     "b",
     "ab"},
    {"a four-byte character is dropped",
     "a\xF0\x9F\x98\x80"
     "b",
     "ab"},
    {"overlong two-byte form",
     "\xC0\xAF\xC1\xBF"
     "x",
     "x"},
    {"overlong three-byte form",
     "\xE0\x80\xAF"
     "x",
     "x"},
    {"overlong four-byte form",
     "\xF0\x8F\xBF\xBF"
     "x",
     "x"},
    {"surrogate",
     "\xED\xA0\x80"
     "x",
     "x"},
    {"beyond U+10FFFF",
     "\xF4\x90\x80\x80\xF5\x80"
     "x",
     "x"},
    {"stray continuation bytes",
     "\x80\xBF"
     "x\xA4",
     "x"},
    {"FE and FF",
     "\xFE\xFF"
     "x",
     "x"},
    {"a sequence broken off by ASCII keeps the ASCII",
     "\xC3"
     "A\xE2\x96"
     "B",
     "AB"},
    {"a sequence broken off by a new start", "\xE2\xC3\xA4", "\x84"},
    {"C1 controls are dropped",
     "\xC2\x80\xC2\x9B"
     "x",
     "x"},
};

TEST(Utf8Decoder, Table) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.wire), c.door);
  }
}

// A caller's text never becomes a control byte: the glyphs code page 437
// shows for 1..31 and 127 (U+266A for CR, U+263A for Ctrl-A, U+2302 for
// DEL) are dropped, as the bytes they stand for would end a line, erase or
// start an escape sequence.
TEST(Utf8Decoder, ControlGlyphsAreNoKeys) {
  EXPECT_EQ(Decode("a\xE2\x99\xAA"
                   "b\xE2\x98\xBA\xE2\x8C\x82\xE2\x86\x90"
                   "c"),
            "abc");
  // Begins at 1: the byte 0 is left out of this check.
  for (int b = 1; b < 128; ++b) {
    if (b >= 0x20 && b < 0x7F) continue;
    SCOPED_TRACE(b);
    const std::string glyph = pc::Cp437ToUtf8(static_cast<uint8_t>(b));
    // Guards the next check: a control byte returned as itself would pass through Decode instead
    // of being dropped.
    ASSERT_GE(glyph.size(), 2u) << "a glyph of its own";
    EXPECT_EQ(Decode("x" + glyph + "y"), "xy");
    // In this mode the same glyphs give their bytes: E2 99 AA, dropped above, types 0x0D.
    Utf8Decoder keyboard(Utf8Decoder::ControlGlyphs::kAsBytes);
    std::string typed;
    for (char g : glyph) keyboard.Feed(static_cast<uint8_t>(g), typed);
    EXPECT_EQ(typed, std::string(1, static_cast<char>(b))) << "the sysop's keyboard types it";
  }
}

// The size check rules out a byte that merely passed through unencoded. Getting each byte back
// also shows that no two of the 128 share a character, since one of them would then come back
// wrong.
TEST(Utf8Decoder, EveryHighByteComesBackAsItself) {
  for (int b = 128; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string door(1, static_cast<char>(b));
    std::string wire = Encode(door);
    EXPECT_GE(wire.size(), 2u);
    EXPECT_EQ(Decode(wire), door);
  }
}

}  // namespace
}  // namespace posix
