#include "chat/replies.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chat/typing.h"
#include "platform/console.h"
#include "platform/pc/text_video.h"
#include "support/answers.h"
#include "support/case_name.h"
#include "support/cp437_text.h"
#include "support/door_stream.h"
#include "support/machine.h"

namespace {

using answers::ExpectedPhrases;
using cp437_text::FromUtf8;
using door_stream::Burst;

constexpr const char* kBrightBlue = "\x1b[0;1;34m";

TEST(PhrasesTest, EveryReplyIsStoredByteForByte) {
  const std::map<int, std::string> expected = ExpectedPhrases();
  ASSERT_EQ(expected.size(), 61u);
  EXPECT_EQ(expected.count(kSilentReply), 0u);
  for (int n = 1; n <= 62; ++n) {
    SCOPED_TRACE("reply " + std::to_string(n));
    if (n == kSilentReply) {
      EXPECT_TRUE(Phrases[n].empty());
      continue;
    }
    ASSERT_EQ(expected.count(n), 1u);
    EXPECT_EQ(CountedString(Phrases[n]), CountedString(expected.at(n)));
  }
}

// The script for SayReply: the outcome, then a straight keystroke for every
// character so nothing slips.
std::vector<int32_t> NoSlips(int outcome, size_t length) {
  std::vector<int32_t> draws(length + 1, 0);
  draws[0] = outcome - 1;
  return draws;
}

// What one reply looks like on the line at 150 ms a character: bright blue,
// each character 150 ms after the one before, the line end after the last
// character's wait.
std::vector<Burst> TypedReply(const std::string& prefix, const std::string& text) {
  std::vector<Burst> bursts = {{0, prefix}};
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0) bursts.push_back({150 * static_cast<int64_t>(i), ""});
    bursts.back().bytes.push_back(text[i]);
  }
  const int64_t end_ms = 150 * static_cast<int64_t>(text.size());
  if (text.empty()) {
    bursts.back().bytes += "\r\n";
  } else {
    bursts.push_back({end_ms, "\r\n"});
  }
  return bursts;
}

class SayReplyOutcomeTest : public testing::TestWithParam<int> {};

TEST_P(SayReplyOutcomeTest, TypesAtTheDogsPace) {
  const int n = GetParam();
  FreshMachine();
  TypingDelay = 150;
  UserName = "Anna Berg";
  ConsoleGotoXY(1, 12);
  std::string text;
  if (n == kNameReply) {
    text = FromUtf8("Men hörru, Anna Berg, hur står det till egentligen?");
  } else if (n != kSilentReply) {
    text = ExpectedPhrases().at(n);
  }
  sim::ScriptRandom(NoSlips(n, text.size()));
  door_stream::Start();

  SayReply();

  EXPECT_EQ(door_stream::Bursts(), TypedReply(kBrightBlue, text));
  EXPECT_EQ(door_stream::ElapsedMs(), 150 * static_cast<int64_t>(text.size()));
  std::vector<int32_t> bounds(text.size() + 1, 10);
  bounds[0] = 63;
  EXPECT_EQ(sim::RandomBounds(), bounds);
}

INSTANTIATE_TEST_SUITE_P(All, SayReplyOutcomeTest, testing::Range(1, 64),
                         [](const auto& info) { return "Outcome" + std::to_string(info.param); });

struct NameCase {
  const char* name;
  std::string user_name;
  std::string reply;  // UTF-8
};

class NameReplyTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameReplyTest, NameBetweenTheFixedPieces) {
  const NameCase& c = GetParam();
  FreshMachine();
  TypingDelay = 150;
  UserName = CountedString(c.user_name);
  const std::string expected = FromUtf8(c.reply);
  sim::ScriptRandom(NoSlips(kNameReply, expected.size()));
  door_stream::Start();

  SayReply();

  EXPECT_EQ(door_stream::Bytes(), kBrightBlue + expected + "\r\n");
  EXPECT_EQ(door_stream::ElapsedMs(), 150 * static_cast<int64_t>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameReplyTest,
    testing::Values(
        NameCase{"AnnaBerg", "Anna Berg", "Men hörru, Anna Berg, hur står det till egentligen?"},
        NameCase{"Empty", "", "Men hörru, , hur står det till egentligen?"},
        NameCase{"Nordic", FromUtf8("Åsa Öberg"),
                 "Men hörru, Åsa Öberg, hur står det till egentligen?"},
        // 11 bytes of greeting leave room for 244 of a 250-character name.
        NameCase{"CutAt255", std::string(250, 'x'), "Men hörru, " + std::string(244, 'x')}),
    CaseName());

// The clear is whatever door output sends for a clear screen.
std::string ClearScreenBytes() {
  door_stream::Start();
  DoorClearScreen();
  std::string bytes = door_stream::Bytes();
  SetOutputTap(nullptr);
  return bytes;
}

struct RowCase {
  uint8_t row;
  bool cleared;
};

class SayReplyRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(SayReplyRowTest, ClearsTheScreenOnlyBelowRow23) {
  const RowCase& c = GetParam();
  FreshMachine();
  const std::string clear = ClearScreenBytes();
  ASSERT_EQ(clear.substr(0, 4), "\x1b[2J");
  ConsoleGotoXY(5, c.row);
  sim::ScriptRandom({kSilentReply - 1});
  door_stream::Start();

  SayReply();

  EXPECT_EQ(door_stream::Bytes(), kBrightBlue + (c.cleared ? clear : "") + "\r\n");
  EXPECT_EQ(door_stream::ElapsedMs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SayReplyRowTest,
                         testing::Values(RowCase{1, false}, RowCase{23, false}, RowCase{24, true},
                                         RowCase{25, true}),
                         [](const testing::TestParamInfo<RowCase>& info) {
                           return "Row" + std::to_string(info.param.row);
                         });

TEST(SayReplyTest, AReplyFromTheBottomRowStartsAtTheTop) {
  FreshMachine();
  TypingDelay = 150;
  for (int y = 1; y <= 24; ++y) {
    ConsoleGotoXY(1, static_cast<uint8_t>(y));
    ConsoleWrite('#');
  }
  ConsoleGotoXY(1, 24);
  sim::ScriptRandom(NoSlips(20, 5));  // "Woff!"

  SayReply();

  EXPECT_EQ(pc::Video.RowBytes(1).substr(0, 6), "Woff! ");
  EXPECT_EQ(pc::Video.RowBytes(24).substr(0, 1), " ");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 2);
}

TEST(SayReplyTest, ASlipInsideAReplyCostsItsPause) {
  FreshMachine();
  TypingDelay = 150;
  ConsoleGotoXY(1, 5);
  // "Woff!": the o slips in column 4 (p), the rest goes straight.
  sim::ScriptRandom({19, 0, 9, 3, 0, 0, 0});
  door_stream::Start();

  SayReply();

  const std::vector<Burst> expected = {{0, std::string(kBrightBlue) + "W"},
                                       {150, "p"},
                                       {300, "\x1b[5;2H \x1b[5;2H"},
                                       {600, "of"},
                                       {750, "f"},
                                       {900, "!"},
                                       {1050, "\r\n"}};
  EXPECT_EQ(door_stream::Bursts(), expected);
  EXPECT_EQ(pc::Video.RowBytes(5).substr(0, 6), "Woff! ");
}

}  // namespace
