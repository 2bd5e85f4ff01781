#include "screen/ansi.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/text_video.h"
#include "support/case_name.h"
#include "support/machine.h"

namespace {

constexpr int kAny = -1;

// A run of cells expected from column x of row y onwards.
struct CellRun {
  int x;
  int y;
  std::string text;
  int attr = kAny;
};

struct ScreenCase {
  const char* name;
  std::string input;
  // Where the cursor and attribute stand before the input.
  int start_x = 1;
  int start_y = 1;
  uint8_t start_attr = 0x07;
  // Every cell holds '.' in 07h first, so erased cells stand out.
  bool dotted = false;
  int want_x = 1;
  int want_y = 1;
  uint8_t want_attr = 0x07;
  std::vector<CellRun> runs = {};
};

std::string Blanks(int n) {
  return std::string(n, ' ');
}
std::string Dots(int n) {
  return std::string(n, '.');
}

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiScreenTest : public testing::TestWithParam<ScreenCase> {
 protected:
  void SetUp() override { FreshMachine(); }
};

void Feed(const std::string& bytes) {
  for (unsigned char c : bytes) LocalScreenChar(c);
}

TEST_P(AnsiScreenTest, Renders) {
  const ScreenCase& c = GetParam();
  if (c.dotted) {
    for (int y = 1; y <= pc::TextVideo::kHeight; ++y)
      for (int x = 1; x <= pc::TextVideo::kWidth; ++x) pc::Video.MutableAt(x, y) = {'.', 0x07};
  }
  ConsoleGotoXY(static_cast<uint8_t>(c.start_x), static_cast<uint8_t>(c.start_y));
  ConsoleAttr = c.start_attr;

  Feed(c.input);

  EXPECT_EQ(ConsoleWhereX(), c.want_x) << "cursor column";
  EXPECT_EQ(ConsoleWhereY(), c.want_y) << "cursor row";
  EXPECT_EQ(ConsoleAttr, c.want_attr) << "ConsoleAttr";
  EXPECT_EQ(ansi::AnsiState, ansi::State::Text) << "the sequence must be over";
  for (const CellRun& r : c.runs) {
    SCOPED_TRACE("run at column " + std::to_string(r.x) + ", row " + std::to_string(r.y));
    EXPECT_EQ(pc::Video.RowBytes(r.y).substr(r.x - 1, r.text.size()), r.text);
    if (r.attr == kAny) continue;
    for (size_t i = 0; i < r.text.size(); ++i) {
      const int x = r.x + static_cast<int>(i);
      ASSERT_EQ(pc::Video.At(x, r.y).attr, r.attr) << "attribute at column " << x;
    }
  }
}

// Sequences the screen gives up on are shown as text, without the ESC.
INSTANTIATE_TEST_SUITE_P(Abandoned, AnsiScreenTest,
                         testing::Values(ScreenCase{.name = "EscThenLetterShowsIt",
                                                    .input = "\x1bx",
                                                    .want_x = 2,
                                                    .want_y = 1,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "x ", 0x07}}},
                                         ScreenCase{.name = "UnknownFinalShown",
                                                    .input = "\x1b[5z",
                                                    .want_x = 4,
                                                    .want_y = 1,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "[5z ", 0x07}}},
                                         ScreenCase{.name = "SixthParameterOverflows",
                                                    .input = "\x1b[1;2;3;4;5;6m",
                                                    .want_x = 13,
                                                    .want_y = 1,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "[1;2;3;4;56m ", 0x07}}},
                                         ScreenCase{.name = "TwoSeparatorsInARow",
                                                    .input = "\x1b[5;;1H",
                                                    .want_x = 7,
                                                    .want_y = 1,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "[5;;1H ", 0x07}}},
                                         ScreenCase{.name = "NextSequenceStillWorks",
                                                    .input = "\x1b[5;;1H\x1b[3;4H*",
                                                    .want_x = 5,
                                                    .want_y = 3,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "[5;;1H "}, {4, 3, "*"}}},
                                         ScreenCase{.name = "OnlyTenBytesShown",
                                                    .input = "\x1b[123456789012z",
                                                    .want_x = 11,
                                                    .want_y = 1,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "[123456789 "}}},
                                         ScreenCase{.name = "EscEscShowsTheEscGlyph",
                                                    .input = "\x1b\x1b[2C",
                                                    .want_x = 5,
                                                    .want_y = 1,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "\x1b[2C"}}},
                                         ScreenCase{.name = "ModeChangesAreSwallowed",
                                                    .input = "a\x1b[?7hb\x1b[=3l",
                                                    .want_x = 3,
                                                    .want_y = 1,
                                                    .want_attr = 0x07,
                                                    .runs = {{1, 1, "ab "}}}),
                         CaseName());

INSTANTIATE_TEST_SUITE_P(Rendition, AnsiScreenTest,
                         testing::Values(ScreenCase{.name = "ResetBoldRed",
                                                    .input = "\x1b[0;1;31m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x0C},
                                         ScreenCase{.name = "BlueBackgroundKeepsBold",
                                                    .input = "\x1b[0;1;31m\x1b[44m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x1C},
                                         ScreenCase{.name = "ReverseThenBoldBit3",
                                                    .input = "\x1b[0;1;31m\x1b[44m\x1b[7m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0xC9},
                                         ScreenCase{.name = "ReverseOffSwapsBack",
                                                    .input = "\x1b[0;34;47m\x1b[7m\x1b[27m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x71},
                                         ScreenCase{.name = "EmptySgrSetsBold",
                                                    .input = "\x1b[m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x0F},
                                         ScreenCase{.name = "ResetClearsBold",
                                                    .input = "\x1b[1;31m\x1b[0m\x1b[32m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x02},
                                         ScreenCase{.name = "BlinkKeepsBold",
                                                    .input = "\x1b[0;1;37m\x1b[5;34m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x89},
                                         // Underline and rapid blink, which a PC
                                         // screen cannot show, are bold and blink,
                                         // and stay through a colour change.
                                         ScreenCase{.name = "UnderlineIsBold",
                                                    .input = "\x1b[0;31m\x1b[4m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x0C},
                                         ScreenCase{.name = "UnderlineStaysThroughAColour",
                                                    .input = "\x1b[0;4m\x1b[34m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x09},
                                         ScreenCase{.name = "RapidBlinkIsBlink",
                                                    .input = "\x1b[0;32m\x1b[6m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x82},
                                         ScreenCase{.name = "RapidBlinkStaysThroughAColour",
                                                    .input = "\x1b[0;6;44m\x1b[33m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x96},
                                         ScreenCase{.name = "ResetEndsUnderlineAndRapidBlink",
                                                    .input = "\x1b[4;6m\x1b[0m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x07},
                                         ScreenCase{.name = "ConcealIsBlackOnBlack",
                                                    .input = "\x1b[0;8m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x00},
                                         ScreenCase{.name = "UnknownRenditionIgnored",
                                                    .input = "\x1b[0;36m\x1b[38;99m",
                                                    .want_x = 1,
                                                    .want_y = 1,
                                                    .want_attr = 0x03},
                                         ScreenCase{
                                             .name = "TextTakesTheColour",
                                             .input = "\x1b[0;1;33mA\x1b[0;32;41mB",
                                             .want_x = 3,
                                             .want_y = 1,
                                             .want_attr = 0x42,
                                             .runs = {{1, 1, "A", 0x0E}, {2, 1, "B", 0x42}}}),
                         CaseName());

// Erasing on a dotted screen at column 10, row 5, in 1Fh.
ScreenCase Erase(const char* name, const char* input, std::vector<CellRun> runs, int x = 10,
                 int y = 5) {
  return ScreenCase{.name = name,
                    .input = input,
                    .start_x = x,
                    .start_y = y,
                    .start_attr = 0x1F,
                    .dotted = true,
                    .want_x = x,
                    .want_y = y,
                    .want_attr = 0x1F,
                    .runs = std::move(runs)};
}

INSTANTIATE_TEST_SUITE_P(
    Erasing, AnsiScreenTest,
    testing::Values(
        Erase("EdFromCursor", "\x1b[0J",
              {{1, 4, Dots(80), 0x07},
               {1, 5, Dots(9), 0x07},
               {10, 5, Blanks(71), 0x1F},
               {1, 6, Blanks(80), 0x1F},
               {1, 25, Blanks(80), 0x1F}}),
        Erase("EdToCursor", "\x1b[1J",
              {{1, 1, Blanks(80), 0x1F},
               {1, 4, Blanks(80), 0x1F},
               {1, 5, Blanks(10), 0x1F},
               {11, 5, Dots(70), 0x07},
               {1, 6, Dots(80), 0x07}}),
        Erase("EdDefaultClearsAll", "\x1b[J",
              {{1, 1, Blanks(80), 0x1F}, {1, 5, Blanks(80), 0x1F}, {1, 25, Blanks(80), 0x1F}}, 1,
              1),
        Erase("EdOfLastCellDoesNotScroll", "\x1b[0J",
              {{1, 24, Dots(80), 0x07}, {1, 25, Dots(79), 0x07}, {80, 25, " ", 0x1F}}, 80, 25),
        Erase("EdToLastCellDoesNotScroll", "\x1b[1J",
              {{1, 24, Blanks(80), 0x1F}, {1, 25, Blanks(79), 0x1F}, {80, 25, ".", 0x07}}, 79, 25),
        Erase("EdOtherValueDoesNothing", "\x1b[3J", {{1, 1, Dots(80), 0x07}, {1, 25, Dots(80)}}),
        Erase(
            "ElFromCursor", "\x1b[0K",
            {{1, 4, Dots(80)}, {1, 5, Dots(9), 0x07}, {10, 5, Blanks(71), 0x1F}, {1, 6, Dots(80)}}),
        Erase("ElToCursor", "\x1b[1K",
              {{1, 4, Dots(80)},
               {1, 5, Blanks(10), 0x1F},
               {11, 5, Dots(70), 0x07},
               {1, 6, Dots(80)}}),
        Erase("ElWholeLine", "\x1b[2K",
              {{1, 4, Dots(80)}, {1, 5, Blanks(80), 0x1F}, {1, 6, Dots(80)}}),
        Erase("ElDefaultIsWholeLine", "\x1b[K",
              {{1, 4, Dots(80)}, {1, 5, Blanks(80), 0x1F}, {1, 6, Dots(80)}}),
        Erase("ElOnBottomRowNoScroll", "\x1b[1K", {{1, 24, Dots(80)}, {1, 25, Blanks(80), 0x1F}},
              80, 25),
        Erase("ElOtherValueDoesNothing", "\x1b[5K", {{1, 5, Dots(80), 0x07}})),
    CaseName());

ScreenCase Move(const char* name, const char* input, int want_x, int want_y, int x = 10,
                int y = 5) {
  return ScreenCase{.name = name,
                    .input = input,
                    .start_x = x,
                    .start_y = y,
                    .want_x = want_x,
                    .want_y = want_y,
                    .want_attr = 0x07};
}

INSTANTIATE_TEST_SUITE_P(
    Cursor, AnsiScreenTest,
    testing::Values(
        Move("CupRowThenColumn", "\x1b[5;10H", 10, 5, 1, 1),
        Move("CupWithoutParametersHomes", "\x1b[H", 1, 1, 30, 12),
        Move("CupMissingRowIsRowOne", "\x1b[;5H", 5, 1), Move("HvpLikeCup", "\x1b[25;80f", 80, 25),
        Move("CupWithLeadingZeros", "\x1b[00007;00003H", 3, 7),
        Move("CupBelowTheScreenIsRefused", "\x1b[26;1H", 10, 5),
        Move("CupZeroClampsToOne", "\x1b[0;0H", 1, 1), Move("CuuZeroMovesOne", "\x1b[0A", 10, 4),
        Move("CuuPastTopStopsAtRowOne", "\x1b[300A", 10, 1), Move("CudMovesDown", "\x1b[3B", 10, 8),
        Move("CubPastLeftStopsAtColumn1", "\x1b[3D", 1, 5, 2, 5),
        Move("CubHugeCountStopsAtColumn1", "\x1b[32767D", 1, 5),
        Move("CufPastRightEdgeStays", "\x1b[100C", 10, 5),
        Move("CupFarOffStays", "\x1b[999;999H", 10, 5), Move("CufOf256Stays", "\x1b[256C", 10, 5),
        // 10 + 250 = 260 would be column 4 as a byte.
        Move("CufAbove255NoWrap", "\x1b[250C", 10, 5),
        // 336 would be column 80 as a byte.
        Move("CupColumnAbove255NoWrap", "\x1b[1;336H", 10, 5),
        Move("CupRowAbove255NoWrap", "\x1b[258;1H", 10, 5),
        // 40000 does not fit a parameter: it counts as missing.
        Move("CufBeyondInt16CountsAsOne", "\x1b[40000C", 11, 5),
        Move("RcpBeforeScpGoesHome", "\x1b[u", 1, 1),
        Move("ScpThenRcpReturns", "\x1b[s\x1b[20;70H\x1b[u", 10, 5)),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Text, AnsiScreenTest,
    testing::Values(ScreenCase{.name = "CrLfStartsTheNextLine",
                               .input = "ab\r\ncd",
                               .want_x = 3,
                               .want_y = 2,
                               .want_attr = 0x07,
                               .runs = {{1, 1, "ab "}, {1, 2, "cd "}}},
                    ScreenCase{.name = "FormFeedClearsAndHomes",
                               .input = "ab\x0c",
                               .start_attr = 0x1E,
                               .want_x = 1,
                               .want_y = 1,
                               .want_attr = 0x1E,
                               .runs = {{1, 1, Blanks(80), 0x1E}}},
                    ScreenCase{.name = "EdTwoClearsAndHomes",
                               .input = "\x1b[2J",
                               .start_x = 30,
                               .start_y = 9,
                               .start_attr = 0x17,
                               .dotted = true,
                               .want_x = 1,
                               .want_y = 1,
                               .want_attr = 0x17,
                               .runs = {{1, 1, Blanks(80), 0x17}, {1, 25, Blanks(80), 0x17}}},
                    ScreenCase{.name = "LineFeedOpensABlackLine",
                               .input = "\n",
                               .start_x = 5,
                               .start_y = 25,
                               .start_attr = 0x1F,
                               .dotted = true,
                               .want_x = 5,
                               .want_y = 25,
                               .want_attr = 0x1F,
                               .runs = {{1, 24, Dots(80), 0x07}, {1, 25, Blanks(80), 0x0F}}},
                    ScreenCase{.name = "LineFeedDropsBlink",
                               .input = "\n",
                               .start_y = 25,
                               .start_attr = 0xCE,
                               .want_x = 1,
                               .want_y = 25,
                               .want_attr = 0xCE,
                               .runs = {{1, 25, Blanks(80), 0x0E}}}),
    CaseName());

TEST(AnsiStateTest, SequenceSplitAcrossCallsIsCollected) {
  FreshMachine();
  LocalScreenChar(27);
  EXPECT_EQ(ansi::AnsiState, ansi::State::AfterEsc);
  EXPECT_EQ(ansi::PendingCount, 0) << "the ESC itself is not kept";
  for (unsigned char c : std::string("[12;3")) LocalScreenChar(c);
  EXPECT_EQ(ansi::AnsiState, ansi::State::InNumber);
  EXPECT_EQ(ansi::ParamIndex, 2);
  EXPECT_EQ(ansi::ParamText[0], "12");
  EXPECT_EQ(ansi::ParamText[1], "3");
  EXPECT_EQ(ansi::PendingCount, 5);
  LocalScreenChar('H');
  EXPECT_EQ(ConsoleWhereX(), 3);
  EXPECT_EQ(ConsoleWhereY(), 12);
  EXPECT_EQ(ansi::PendingCount, 0);
  EXPECT_EQ(ansi::ParamIndex, 1);
  EXPECT_TRUE(ansi::ParamText[0].Empty());
}

TEST(AnsiStateTest, PowerOnForgetsRenditionAndSavedCursor) {
  FreshMachine();
  for (unsigned char c : std::string("\x1b[5;20H\x1b[s\x1b[1;5;7m\x1b[3")) LocalScreenChar(c);
  ASSERT_TRUE(ansi::Bold && ansi::Blink && ansi::Reverse);
  AnsiPowerOn();
  EXPECT_FALSE(ansi::Bold || ansi::Blink || ansi::Reverse);
  EXPECT_EQ(ansi::AnsiState, ansi::State::Text);
  EXPECT_EQ(ansi::PendingCount, 0);
  for (unsigned char c : std::string("\x1b[u")) LocalScreenChar(c);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST(AnsiStateTest, PendingQueueKeepsTenOldestFirst) {
  FreshMachine();
  for (int i = 0; i < 12; ++i) ansi::PendingPush(static_cast<uint8_t>('a' + i));
  EXPECT_EQ(ansi::PendingCount, ansi::kPendingSize);
  std::string popped;
  while (auto c = ansi::PendingPop()) popped += static_cast<char>(*c);
  EXPECT_EQ(popped, "abcdefghij");
  EXPECT_FALSE(ansi::PendingPop().has_value());
}

TEST(AnsiStateTest, PcColourInvertsTheDoorsDigitOrder) {
  const char digits[] = "04261537";  // ANSI digit of PC colours 0..7
  for (int pc_colour = 0; pc_colour < 8; ++pc_colour) {
    EXPECT_EQ(ansi::PcColour(digits[pc_colour] - '0'), pc_colour);
  }
}

// Hostile streams, mostly made of the bytes sequences are built from: the
// collectors stay bounded and the cursor never leaves the screen.
TEST(AnsiStateTest, RandomStreamsKeepTheInterpreterInBounds) {
  FreshMachine();
  std::mt19937 random(20240611);
  const std::string alphabet = "\x1b\x1b[[;;0123456789HfABCDJKmsuhl?=z\r\n\b\x0c x";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (int i = 0; i < 200000; ++i) {
    const uint8_t c = i % 7 == 0 ? static_cast<uint8_t>(any_byte(random))
                                 : static_cast<uint8_t>(alphabet[pick(random)]);
    LocalScreenChar(c);
    ASSERT_LE(ansi::AnsiState, ansi::State::InNumber) << "byte " << i;
    ASSERT_LE(ansi::PendingCount, ansi::kPendingSize) << "byte " << i;
    ASSERT_GE(ansi::ParamIndex, 1) << "byte " << i;
    ASSERT_LE(ansi::ParamIndex, ansi::kParamCount) << "byte " << i;
    for (const auto& t : ansi::ParamText) ASSERT_LE(t.Length(), ansi::kParamDigits) << "byte " << i;
    ASSERT_GE(ConsoleWhereX(), 1) << "byte " << i;
    ASSERT_LE(ConsoleWhereX(), 80) << "byte " << i;
    ASSERT_GE(ConsoleWhereY(), 1) << "byte " << i;
    ASSERT_LE(ConsoleWhereY(), 25) << "byte " << i;
  }
}

}  // namespace
