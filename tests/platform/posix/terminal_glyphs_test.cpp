#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/pc/cp437.h"
#include "platform/posix/terminal.h"

namespace posix {
namespace {

std::string Bytes(const Glyphs& g, uint8_t c) {
  return std::string(g.bytes[c], g.length[c]);
}

// Sets LC_CTYPE for one test and puts the old one back.
class InLocale {
 public:
  explicit InLocale(const char* name) : old_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~InLocale() { std::setlocale(LC_CTYPE, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

TEST(Glyphs, Utf8HasEveryGlyph) {
  Glyphs g = Utf8Glyphs();
  EXPECT_EQ(g.charset, Glyphs::kUtf8);
  EXPECT_TRUE(g.all_exact);
  for (int c = 0; c < 256; ++c) {
    uint8_t b = static_cast<uint8_t>(c);
    EXPECT_EQ(g.shown[c], pc::Cp437ToUnicode(b)) << c;
    EXPECT_EQ(Bytes(g, b), pc::Cp437ToUtf8(b)) << c;
  }
}

// Under the C locale nothing but ASCII can be sent: every other glyph goes
// as its look-alike, one byte each, so the screen keeps its columns.
TEST(Glyphs, CLocaleSendsLookAlikes) {
  InLocale c("C");
  ASSERT_TRUE(c.ok());
  Glyphs g = LocaleGlyphs();
  EXPECT_EQ(g.charset, Glyphs::kAscii);
  EXPECT_FALSE(g.all_exact);
  EXPECT_FALSE(g.charset_name.empty());
  for (int ch = 0; ch < 256; ++ch) {
    uint8_t b = static_cast<uint8_t>(ch);
    char want = pc::Cp437ToAscii(b);
    EXPECT_EQ(Bytes(g, b), std::string(1, want)) << ch;
    EXPECT_EQ(g.shown[ch], static_cast<char32_t>(want)) << ch;
  }
  EXPECT_EQ(Bytes(g, 134) + Bytes(g, 132) + Bytes(g, 148), "aao");
}

TEST(Glyphs, Utf8LocaleSendsEveryGlyph) {
  InLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale here";
  Glyphs g = LocaleGlyphs();
  Glyphs want = Utf8Glyphs();
  EXPECT_EQ(g.charset, Glyphs::kUtf8);
  EXPECT_TRUE(g.all_exact);
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(Bytes(g, static_cast<uint8_t>(c)), Bytes(want, static_cast<uint8_t>(c))) << c;
}

}  // namespace
}  // namespace posix
