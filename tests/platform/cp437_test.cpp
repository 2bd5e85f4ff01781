#include "platform/pc/cp437.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

// Every glyph has a stand-in of one printable ASCII character, so a screen
// drawn with them keeps its columns.
TEST(Cp437ToAscii, EveryGlyphIsOnePrintableCharacter) {
  for (int c = 0; c < 256; ++c) {
    char a = Cp437ToAscii(static_cast<uint8_t>(c));
    EXPECT_TRUE(a >= 32 && a <= 126) << "byte " << c << " gives " << static_cast<int>(a);
  }
}

TEST(Cp437ToAscii, PrintableAsciiIsItself) {
  for (int c = 32; c < 127; ++c) EXPECT_EQ(Cp437ToAscii(static_cast<uint8_t>(c)), c);
}

TEST(Cp437ToAscii, LookAlikes) {
  struct Case {
    const char* name;
    uint8_t c;
    char want;
  };
  const Case cases[] = {
      {"aring", 134, 'a'},
      {"auml", 132, 'a'},
      {"ouml", 148, 'o'},
      {"Aring", 143, 'A'},
      {"Auml", 142, 'A'},
      {"Ouml", 153, 'O'},
      {"eacute", 130, 'e'},
      {"uuml", 129, 'u'},
      {"Ccedil", 128, 'C'},
      {"single horizontal", 196, '-'},
      {"double horizontal", 205, '-'},
      {"single vertical", 179, '|'},
      {"double vertical", 186, '|'},
      {"top left corner", 218, '+'},
      {"double cross", 206, '+'},
      {"full block", 219, '#'},
      {"light shade", 176, '#'},
      {"NUL shows blank", 0, ' '},
      {"no-break space", 255, ' '},
      {"right arrow head", 16, '>'},
      {"left arrow head", 17, '<'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cp437ToAscii(c.c), c.want);
  }
}

}  // namespace
}  // namespace pc
