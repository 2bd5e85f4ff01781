#include "platform/posix/key_decode.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace posix {
namespace {

struct KeyCase {
  const char* name;
  bool function_key;
  uint32_t code;
  LocalKey want;
};

constexpr LocalKey Byte(uint8_t b) {
  return {LocalKey::kByte, b};
}
constexpr LocalKey Scan(uint8_t s) {
  return {LocalKey::kExtended, s};
}

const KeyCase kCases[] = {
    {"a", false, 'a', Byte('a')},
    {"Z", false, 'Z', Byte('Z')},
    {"aring", false, 0x00E5, Byte(134)},
    {"auml", false, 0x00E4, Byte(132)},
    {"ouml", false, 0x00F6, Byte(148)},
    {"Aring", false, 0x00C5, Byte(143)},
    {"Auml", false, 0x00C4, Byte(142)},
    {"Ouml", false, 0x00D6, Byte(153)},
    {"eacute", false, 0x00E9, Byte(130)},
    {"box corner", false, 0x2554, Byte(201)},
    {"euro (not in 437)", false, 0x20AC, {}},
    {"CJK (not in 437)", false, 0x4E2D, {}},
    {"CR", false, 13, Byte(13)},
    {"LF is Enter too", false, 10, Byte(13)},
    {"Backspace", false, 8, Byte(8)},
    {"DEL is Backspace", false, 127, Byte(8)},
    {"ESC", false, 27, Byte(27)},
    {"Tab", false, 9, Byte(9)},
    {"Ctrl-C is Ctrl-Break", false, 3, {LocalKey::kBreak, 0}},
    {"NUL would start an extended key", false, 0, {}},
    {"F1", true, static_cast<uint32_t>(KEY_F(1)), Scan(59)},
    {"F5", true, static_cast<uint32_t>(KEY_F(5)), Scan(63)},
    {"F10", true, static_cast<uint32_t>(KEY_F(10)), Scan(68)},
    {"F11", true, static_cast<uint32_t>(KEY_F(11)), Scan(133)},
    {"F12", true, static_cast<uint32_t>(KEY_F(12)), Scan(134)},
    {"Up", true, KEY_UP, Scan(72)},
    {"Down", true, KEY_DOWN, Scan(80)},
    {"Left", true, KEY_LEFT, Scan(75)},
    {"Right", true, KEY_RIGHT, Scan(77)},
    {"Home", true, KEY_HOME, Scan(71)},
    {"End", true, KEY_END, Scan(79)},
    {"PgUp", true, KEY_PPAGE, Scan(73)},
    {"PgDn", true, KEY_NPAGE, Scan(81)},
    {"Ins", true, KEY_IC, Scan(82)},
    {"Del", true, KEY_DC, Scan(83)},
    {"Backspace key", true, KEY_BACKSPACE, Byte(8)},
    {"keypad Enter", true, KEY_ENTER, Byte(13)},
    {"F13 has no PC key", true, static_cast<uint32_t>(KEY_F(13)), {}},
    {"mouse has no PC key", true, KEY_MOUSE, {}},
};

TEST(DecodeKey, Table) {
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LocalKey got = DecodeKey(c.function_key, c.code);
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.value, c.want.value);
  }
}

// The same number means different things as a character and as a key code:
// 'A' + 200 is a character, KEY_F(1) is a function key.
TEST(DecodeKey, CharacterAndKeyCodeAreKeptApart) {
  EXPECT_EQ(DecodeKey(false, static_cast<uint32_t>(KEY_F(1))).kind, LocalKey::kNone);
  EXPECT_EQ(DecodeKey(true, 'a').kind, LocalKey::kNone);
}

}  // namespace
}  // namespace posix
