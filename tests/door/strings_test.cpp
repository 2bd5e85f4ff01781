#include "door/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct StrToLongCase {
  const char* text;
  int32_t value;
};

class StrToLongTest : public testing::TestWithParam<StrToLongCase> {};

// The row's text spelled out: "-$10" is TextMinusHex10, "  42" TextSpaceSpace42,
// "" TextEmpty.
std::string TextName(const testing::TestParamInfo<StrToLongCase>& info) {
  std::string name = "Text";
  for (const char* p = info.param.text; *p != '\0'; ++p) {
    if (*p == ' ') {
      name += "Space";
    } else if (*p == '+') {
      name += "Plus";
    } else if (*p == '-') {
      name += "Minus";
    } else if (*p == '$') {
      name += "Hex";
    } else {
      name += *p;
    }
  }
  return *info.param.text == '\0' ? name + "Empty" : name;
}

TEST_P(StrToLongTest, Converts) {
  EXPECT_EQ(StrToLong(CountedString(GetParam().text)), GetParam().value)
      << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrToLongTest,
    testing::Values(StrToLongCase{"0", 0}, StrToLongCase{"17", 17}, StrToLongCase{"  42", 42},
                    StrToLongCase{"+5", 5}, StrToLongCase{"-5", -5}, StrToLongCase{"007", 7},
                    StrToLongCase{"2147483647", INT32_MAX}, StrToLongCase{"-2147483648", INT32_MIN},
                    StrToLongCase{"2147483648", 0}, StrToLongCase{"-2147483649", 0},
                    StrToLongCase{"99999999999999999999", 0}, StrToLongCase{"$FF", 255},
                    StrToLongCase{"$ff", 255}, StrToLongCase{"$FFFFFFFF", -1},
                    StrToLongCase{"-$10", -16}, StrToLongCase{"$7fffffff", INT32_MAX},
                    StrToLongCase{"$123456789", 0}, StrToLongCase{"$", 0}, StrToLongCase{"-", 0},
                    StrToLongCase{"+", 0}, StrToLongCase{"", 0}, StrToLongCase{"   ", 0},
                    StrToLongCase{"12 ", 0}, StrToLongCase{"12a", 0}, StrToLongCase{"1-2", 0},
                    StrToLongCase{"--1", 0}, StrToLongCase{"$G", 0}, StrToLongCase{" - 1", 0},
                    StrToLongCase{"$-1", 0}, StrToLongCase{"0x10", 0}),
    TextName);

TEST(LongToStrTest, FormatsPlainDecimal) {
  EXPECT_EQ(LongToStr(0), "0");
  EXPECT_EQ(LongToStr(15), "15");
  EXPECT_EQ(LongToStr(-7), "-7");
  EXPECT_EQ(LongToStr(INT32_MAX), "2147483647");
  EXPECT_EQ(LongToStr(INT32_MIN), "-2147483648");
}

TEST(StringHelpersTest, UpperAsciiTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperAscii("c:\\bbs\x84z{"), "C:\\BBS\x84Z{");
}

TEST(StringHelpersTest, RepeatChar) {
  EXPECT_EQ(RepeatChar(196, 3), "\xC4\xC4\xC4");
  EXPECT_EQ(RepeatChar('x', 0), "");
  EXPECT_EQ(RepeatChar('x', 255).Length(), 255);
}

TEST(StringHelpersTest, AddBackslash) {
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("C:"), "C:");
  EXPECT_EQ(AddBackslash("C:\\BBS\\"), "C:\\BBS\\");
  EXPECT_EQ(AddBackslash("C:\\BBS"), "C:\\BBS\\");
}

TEST(CountedStringTest, AssignmentCutsToTheDestinationsMaximum) {
  CountedString small = CountedString::WithMax(3);
  small = "abcdef";
  EXPECT_EQ(small, "abc");
  EXPECT_EQ(small.Max(), 3);
  CountedString copy = small;  // a copy keeps the maximum
  copy = "xyzw";
  EXPECT_EQ(copy, "xyz");
  CountedString big = std::string(300, 'a');
  EXPECT_EQ(big.Length(), 255);
  EXPECT_FALSE(big.Append('b'));
}

TEST(CountedStringTest, ConcatenationIsCutAt255) {
  CountedString a = std::string(200, 'a');
  CountedString b = std::string(100, 'b');
  CountedString c = a + b;
  EXPECT_EQ(c.Length(), 255);
  EXPECT_EQ(c[254], 'b');
}

}  // namespace
