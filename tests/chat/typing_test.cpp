#include "chat/typing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/text_video.h"
#include "support/case_name.h"
#include "support/cp437_text.h"
#include "support/door_stream.h"
#include "support/machine.h"

namespace {

using cp437_text::FromUtf8;
using door_stream::Burst;

// --- Typo table ---

// The Swedish keyboard's neighbours, one row a key: the key, then its six
// typos in column order.
const char* const kTypoRows[] = {
    "a qwszsx", "b vghnbb", "c xdfvcc", "d serfcx", "e wsdfre", "f drtgvc", "g ftyhbv", "h gyujnb",
    "i ujkloi", "j hnmkiu", "k iujmlk", "l okpölo", "m njknjk", "n bhjmbm", "o iklpik", "p olöåol",
    "q aswasw", "r edfted", "s azwedx", "t rfgygf", "u yhjkij", "v cfgbcb", "w qasdee", "x zsdczc",
    "y tghutu", "z asxxzs", "ä åö-åäö", "å pöääpö", "ö plåä-ä",
};

struct TypoRow {
  uint8_t key;
  std::string typos;
};

std::vector<TypoRow> TypoRows() {
  std::vector<TypoRow> rows;
  for (const char* row : kTypoRows) {
    const std::string bytes = FromUtf8(row);
    rows.push_back({static_cast<uint8_t>(bytes[0]), bytes.substr(2)});
  }
  return rows;
}

TEST(TypoForTest, EveryByteAndColumnGivesNeighbourOrItself) {
  FreshMachine();
  const std::vector<TypoRow> rows = TypoRows();
  ASSERT_EQ(rows.size(), 29u);
  int keys_seen = 0;
  for (int c = 0; c < 256; ++c) {
    const TypoRow* row = nullptr;
    for (const TypoRow& r : rows) {
      if (r.key == c) row = &r;
    }
    if (row != nullptr) {
      ASSERT_EQ(row->typos.size(), 6u);
      ++keys_seen;
    }
    for (int column = 1; column <= 6; ++column) {
      SCOPED_TRACE("byte " + std::to_string(c) + ", column " + std::to_string(column));
      sim::ScriptRandom({column - 1});
      const size_t draws_before = sim::RandomBounds().size();
      const uint8_t expected =
          row != nullptr ? static_cast<uint8_t>(row->typos[column - 1]) : static_cast<uint8_t>(c);
      EXPECT_EQ(TypoFor(static_cast<uint8_t>(c)), expected);
      // One draw below 6 on every call, whether the byte has an entry or not.
      ASSERT_EQ(sim::RandomBounds().size(), draws_before + 1);
      EXPECT_EQ(sim::RandomBounds().back(), 6);
    }
  }
  EXPECT_EQ(keys_seen, 29);
}

// --- Typing ---

struct TypeCase {
  const char* name;
  int16_t delay_ms;
  uint8_t x, y;      // where the cursor stands before typing
  const char* text;  // UTF-8
  std::vector<int32_t> draws;
  std::vector<Burst> stream;
  int64_t total_ms;
  std::vector<int32_t> bounds;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << c.name;
}

class TypeTextTest : public testing::TestWithParam<TypeCase> {};

// Each byte goes out on time and the text is left on the screen as meant.
TEST_P(TypeTextTest, TypesOnTime) {
  const TypeCase& c = GetParam();
  FreshMachine();
  TypingDelay = c.delay_ms;
  ConsoleGotoXY(c.x, c.y);
  sim::ScriptRandom(c.draws);
  const std::string text = FromUtf8(c.text);
  door_stream::Start();

  TypeText(CountedString(text));

  EXPECT_EQ(door_stream::Bursts(), c.stream);
  EXPECT_EQ(door_stream::ElapsedMs(), c.total_ms);
  EXPECT_EQ(sim::RandomBounds(), c.bounds);
  // Whatever slipped was rubbed out: the screen shows the text as meant.
  EXPECT_EQ(pc::Video.RowBytes(c.y).substr(c.x - 1, text.size() + 1), text + " ");
  EXPECT_EQ(ConsoleWhereX(), c.x + text.size());
  EXPECT_EQ(ConsoleWhereY(), c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeTextTest,
    testing::Values(
        TypeCase{"JaWithASlipOnEachLetter",
                 150,
                 5,
                 3,
                 "ja",
                 {9, 2, 9, 2},
                 {{0, "m"},
                  {150, "\x1b[3;5H \x1b[3;5H"},
                  {450, "js"},
                  {600, "\x1b[3;6H \x1b[3;6H"},
                  {900, "a"}},
                 900,
                 {10, 6, 10, 6}},
        TypeCase{"JaWithoutASlip", 150, 1, 1, "ja", {0, 8}, {{0, "j"}, {150, "a"}}, 300, {10, 10}},
        TypeCase{"CapitalSlipsIntoItself",
                 150,
                 10,
                 4,
                 "A",
                 {9, 0},
                 {{0, "A"}, {150, "\x1b[4;10H \x1b[4;10H"}, {450, "A"}},
                 450,
                 {10, 6}},
        TypeCase{"DigitSlipsIntoItself",
                 150,
                 2,
                 2,
                 "7",
                 {9, 5},
                 {{0, "7"}, {150, "\x1b[2;2H \x1b[2;2H"}, {450, "7"}},
                 450,
                 {10, 6}},
        TypeCase{"SpaceSlipsIntoItself",
                 150,
                 20,
                 12,
                 " ",
                 {9, 3},
                 {{0, " "}, {150, "\x1b[12;20H \x1b[12;20H"}, {450, " "}},
                 450,
                 {10, 6}},
        TypeCase{"BInColumn5IsTheKeyItself",
                 150,
                 1,
                 1,
                 "b",
                 {9, 4},
                 {{0, "b"}, {150, "\x1b[1;1H \x1b[1;1H"}, {450, "b"}},
                 450,
                 {10, 6}},
        TypeCase{"AumlSlipsToAHyphen",
                 150,
                 1,
                 1,
                 "ä",
                 {9, 2},
                 {{0, "-"}, {150, "\x1b[1;1H \x1b[1;1H"}, {450, "\x84"}},
                 450,
                 {10, 6}},
        TypeCase{"TildeGoesAloneAndStays",
                 150,
                 1,
                 1,
                 "~1",
                 {0, 0},
                 {{0, "~"}, {150, "1"}},
                 300,
                 {10, 10}},
        TypeCase{"PaceFollowsTypingDelay",
                 40,
                 7,
                 9,
                 "ok",
                 {9, 1, 3},
                 {{0, "k"}, {40, "\x1b[9;7H \x1b[9;7H"}, {120, "ok"}},
                 160,
                 {10, 6, 10}},
        TypeCase{"EmptyText", 150, 1, 1, "", {}, {}, 0, {}}),
    CaseName());

// --- Title sweep ---

struct SweepCase {
  const char* name;
  uint8_t x0, y0;
  const char* text;
  uint8_t base, high;
  int16_t step_ms;
  std::vector<Burst> stream;
  int64_t total_ms;
  uint8_t end_x, end_y;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << c.name;
}

class SweepTextTest : public testing::TestWithParam<SweepCase> {};

TEST_P(SweepTextTest, RunsAcrossAndBack) {
  const SweepCase& c = GetParam();
  FreshMachine();
  ConsoleGotoXY(c.x0, c.y0);
  door_stream::Start();

  SweepText(CountedString(c.text), c.base, c.high, c.step_ms);

  EXPECT_EQ(door_stream::Bursts(), c.stream);
  EXPECT_EQ(door_stream::ElapsedMs(), c.total_ms);
  EXPECT_EQ(ConsoleWhereX(), c.end_x);
  EXPECT_EQ(ConsoleWhereY(), c.end_y);
  EXPECT_TRUE(sim::RandomBounds().empty());
  // The text stays behind in the base colour, the highlight gone.
  const std::string text = c.text;
  EXPECT_EQ(pc::Video.RowBytes(c.y0).substr(c.x0 - 1, text.size()), text);
  for (size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pc::Video.At(c.x0 + static_cast<int>(i), c.y0).attr, c.base);
  }
}

#define RED "\x1b[0;1;31m"
#define WHITE "\x1b[0;1;37m"
#define DARK_RED "\x1b[0;31m"
#define BLUE "\x1b[0;1;34m"

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepTextTest,
    testing::Values(SweepCase{"EmptyText", 4, 2, "", 12, 15, 20, {{0, RED "\x1b[2;4H"}}, 0, 4, 2},
                    SweepCase{"ThreeFromTopLeft",
                              1,
                              1,
                              "abc",
                              12,
                              15,
                              20,
                              {{0, RED "abc\x1b[1;1H" WHITE "a"},
                               {20, "\x1b[1;1H" RED "a\x1b[1;2H" WHITE "b"},
                               {40, "\x1b[1;2H" RED "b\x1b[1;3H" WHITE "c"},
                               {60, "\x1b[1;3H" RED "c\x1b[1;4H\x1b[1;3H" WHITE "c"},
                               {80, "\x1b[1;3H" RED "c\x1b[1;2H" WHITE "b"},
                               {100, "\x1b[1;2H" RED "b\x1b[1;1H" WHITE "a"},
                               {120, "\x1b[1;1H" RED "a"}},
                              120,
                              2,
                              1},
                    SweepCase{"TwoInOtherColours",
                              30,
                              10,
                              "ok",
                              4,
                              9,
                              7,
                              {{0, DARK_RED "ok\x1b[10;30H" BLUE "o"},
                               {7, "\x1b[10;30H" DARK_RED "o\x1b[10;31H" BLUE "k"},
                               {14, "\x1b[10;31H" DARK_RED "k\x1b[10;32H\x1b[10;31H" BLUE "k"},
                               {21, "\x1b[10;31H" DARK_RED "k\x1b[10;30H" BLUE "o"},
                               {28, "\x1b[10;30H" DARK_RED "o"}},
                              28,
                              31,
                              10}),
    CaseName());

}  // namespace
