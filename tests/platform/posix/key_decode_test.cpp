#include "platform/posix/key_decode.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// --- Keys from a terminal that terminfo does not know ----------------------

constexpr LocalKey kBreak = {LocalKey::kBreak, 0};

std::vector<LocalKey> Keys(std::initializer_list<LocalKey> keys) {
  return keys;
}

struct VtCase {
  const char* name;
  std::string bytes;
  std::vector<LocalKey> want;
};

const VtCase kVtCases[] = {
    {"text", "hej", Keys({Byte('h'), Byte('e'), Byte('j')})},
    {"Swedish letters as UTF-8", "\xC3\xA5\xC3\xA4\xC3\xB6\xC3\x85\xC3\x84\xC3\x96",
     Keys({Byte(134), Byte(132), Byte(148), Byte(143), Byte(142), Byte(153)})},
    {"a glyph of the control range is a glyph, not a control key", "\xE2\x98\xBA", Keys({Byte(1)})},
    {"a character code page 437 lacks",
     "\xE2\x82\xAC"
     "a",
     Keys({Byte('a')})},
    {"a broken-off character",
     "\xC3"
     "a",
     Keys({Byte('a')})},
    {"Enter as CR, as LF", "\r\n", Keys({Byte(13), Byte(13)})},
    {"Backspace as DEL and as BS", "\x7F\x08", Keys({Byte(8), Byte(8)})},
    {"Ctrl-C is Ctrl-Break", "\x03", Keys({kBreak})},
    {"NUL is no key", std::string("\0a", 2), Keys({Byte('a')})},
    {"cursor keys, CSI", "\x1B[A\x1B[B\x1B[C\x1B[D",
     Keys({Scan(72), Scan(80), Scan(77), Scan(75)})},
    {"cursor keys, SS3", "\x1BOA\x1BOB\x1BOC\x1BOD",
     Keys({Scan(72), Scan(80), Scan(77), Scan(75)})},
    {"a modifier is ignored", "\x1B[1;5A\x1B[3;2~", Keys({Scan(72), Scan(83)})},
    {"Home and End", "\x1B[H\x1B[F\x1BOH\x1BOF\x1B[1~\x1B[4~\x1B[7~\x1B[8~",
     Keys({Scan(71), Scan(79), Scan(71), Scan(79), Scan(71), Scan(79), Scan(71), Scan(79)})},
    {"Ins Del PgUp PgDn", "\x1B[2~\x1B[3~\x1B[5~\x1B[6~",
     Keys({Scan(82), Scan(83), Scan(73), Scan(81)})},
    {"F1 to F4, SS3", "\x1BOP\x1BOQ\x1BOR\x1BOS", Keys({Scan(59), Scan(60), Scan(61), Scan(62)})},
    {"F1 with a modifier, CSI", "\x1B[1;2P", Keys({Scan(59)})},
    {"F1 to F12, VT220", "\x1B[11~\x1B[15~\x1B[17~\x1B[21~\x1B[23~\x1B[24~",
     Keys({Scan(59), Scan(63), Scan(64), Scan(68), Scan(133), Scan(134)})},
    {"F1 and F5, Linux console", "\x1B[[A\x1B[[E", Keys({Scan(59), Scan(63)})},
    {"keypad Enter", "\x1BOM", Keys({Byte(13)})},
    {"unknown sequences are no keys", "\x1B[99~\x1B[200~\x1B[?1;2cx\x1BOzy",
     Keys({Byte('x'), Byte('y')})},
    {"an overlong sequence is eaten whole", "\x1B[" + std::string(40, '1') + "~a",
     Keys({Byte('a')})},
    {"Alt and a letter, either case", "\x1Bh\x1BH\x1Bx\x1Bq\x1Bm",
     Keys({Scan(35), Scan(35), Scan(45), Scan(16), Scan(50)})},
    // What a stock xterm sends for Alt-H unless asked for ESC and the letter
    // (the console asks, DECSET 1036): a sysop in France types it.
    {"a letter with its eighth bit set is the glyph, not Alt", "\xC3\xA8", Keys({Byte(138)})},
    {"ESC before another key",
     "\x1B"
     "1\x1B-",
     Keys({Byte(27), Byte('1'), Byte(27), Byte('-')})},
    {"ESC ESC [ A", "\x1B\x1B[A", Keys({Byte(27), Scan(72)})},
    {"a control byte breaks a sequence off", "\x1B[1\r", Keys({Byte(13)})},
};

std::vector<LocalKey> FeedAll(VtKeyDecoder& d, const std::string& bytes) {
  std::vector<LocalKey> keys;
  for (char c : bytes) d.Feed(static_cast<uint8_t>(c), keys);
  return keys;
}

TEST(VtKeyDecoder, Table) {
  for (const VtCase& c : kVtCases) {
    SCOPED_TRACE(c.name);
    VtKeyDecoder d(true);
    EXPECT_EQ(FeedAll(d, c.bytes), c.want);
    EXPECT_FALSE(d.Pending());
  }
}

// What one read brings may end inside a sequence or a character; the next
// read completes it.
TEST(VtKeyDecoder, SequencesAndCharactersCarryAcrossReads) {
  VtKeyDecoder d(true);
  EXPECT_TRUE(FeedAll(d, "a\x1B[").size() == 1);
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(FeedAll(d, "A\xC3"), Keys({Scan(72)}));
  EXPECT_EQ(FeedAll(d, "\xA5"), Keys({Byte(134)}));
}

// ESC with nothing after it, once the wait for the rest is over, is the
// Escape key; a begun sequence left alone is what was typed.
TEST(VtKeyDecoder, FlushTakesABegunSequenceAsTyped) {
  struct FlushCase {
    const char* name;
    std::string bytes;
    std::vector<LocalKey> want;
  };
  const FlushCase cases[] = {
      {"ESC alone", "\x1B", Keys({Byte(27)})},
      {"ESC [", "\x1B[", Keys({Byte(27), Byte('[')})},
      {"ESC O", "\x1BO", Keys({Byte(27), Byte('O')})},
      {"ESC [ 1 ;", "\x1B[1;", Keys({Byte(27), Byte('['), Byte('1'), Byte(';')})},
      {"ESC [ [", "\x1B[[", Keys({Byte(27), Byte('['), Byte('[')})},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    VtKeyDecoder d(true);
    EXPECT_TRUE(FeedAll(d, c.bytes).empty());
    std::vector<LocalKey> keys;
    d.Flush(keys);
    EXPECT_EQ(keys, c.want);
    EXPECT_FALSE(d.Pending());
    EXPECT_EQ(FeedAll(d, "a"), Keys({Byte('a')}));
  }
}

}  // namespace
}  // namespace posix
