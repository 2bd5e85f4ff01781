#include "door/output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "support/door_stream.h"
#include "support/machine.h"

namespace {

class DoorOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    door_stream::Start();
  }
  void TearDown() override { SetOutputTap(nullptr); }
};

struct ColourCase {
  uint8_t colour;
  const char* sequence;
};

TEST(AnsiColourTest, BuildsTheSgrOfAPcColour) {
  const ColourCase cases[] = {
      {0, "\x1b[0;30m"},   {1, "\x1b[0;34m"},   {2, "\x1b[0;32m"},     {3, "\x1b[0;36m"},
      {4, "\x1b[0;31m"},   {5, "\x1b[0;35m"},   {6, "\x1b[0;33m"},     {7, "\x1b[0;37m"},
      {8, "\x1b[0;1;30m"}, {9, "\x1b[0;1;34m"}, {12, "\x1b[0;1;31m"},  {15, "\x1b[0;1;37m"},
      {128, "\x1b[5;30m"}, {135, "\x1b[5;37m"}, {136, "\x1b[5;1;30m"}, {143, "\x1b[5;1;37m"},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << int(c.colour));
    EXPECT_EQ(AnsiColour(c.colour), c.sequence);
  }
}

// Background bits have no sequence of their own; whatever comes out must
// still be a foreground SGR built from the eight colour digits.
TEST(AnsiColourTest, EveryByteGivesAForegroundSequence) {
  for (int colour = 0; colour < 256; ++colour) {
    SCOPED_TRACE(testing::Message() << "colour " << colour);
    const std::string s = AnsiColour(static_cast<uint8_t>(colour)).Str();
    const std::string head = colour >= 128 ? "\x1b[5;" : "\x1b[0;";
    ASSERT_EQ(s.substr(0, 4), head);
    std::string rest = s.substr(4);
    if (rest.starts_with("1;")) rest = rest.substr(2);
    ASSERT_EQ(rest.size(), 3u) << s;
    EXPECT_EQ(rest[0], '3');
    EXPECT_NE(std::string("04261537").find(rest[1]), std::string::npos) << s;
    EXPECT_EQ(rest[2], 'm');
  }
}

TEST_F(DoorOutputTest, ThemeCodesAndPlainTildes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"a~2b", "a\x1b[0;37mb"},
      {"~1", "\x1b[0;1;37m"},
      {"x~3", "x\x1b[0;1;30m"},
      {"~", "~"},
      {"~x", "~x"},
      {"ab~", "ab~"},
      {"~0~4", "~0~4"},
      {"~~1", "~\x1b[0;1;37m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    door_stream::Start();
    SendString(c.text);
    EXPECT_EQ(door_stream::Bytes(), c.bytes);
  }
}

TEST_F(DoorOutputTest, EmptyStringSendsNothingAndLeavesTheScreen) {
  const uint64_t before = pc::Video.Generation();
  SendString("");
  EXPECT_EQ(door_stream::Bytes(), "");
  EXPECT_EQ(pc::Video.Generation(), before);
}

TEST_F(DoorOutputTest, BelInLocalModeTouchesNothing) {
  ConsoleGotoXY(3, 3);
  const uint64_t before = pc::Video.Generation();
  SendChar(7);
  EXPECT_EQ(sim::Beeps(), 0);
  EXPECT_EQ(pc::Video.Generation(), before);
  EXPECT_EQ(ConsoleWhereX(), 3);
  EXPECT_EQ(ConsoleWhereY(), 3);
}

TEST_F(DoorOutputTest, LineEndsWithCrLf) {
  SendLine("hej");
  EXPECT_EQ(door_stream::Bytes(), "hej\r\n");
  EXPECT_EQ(pc::Video.RowBytes(1).substr(0, 4), "hej ");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 2);
}

TEST_F(DoorOutputTest, GotoSendsRowFirstAndMovesTheLocalCursor) {
  struct Case {
    uint8_t x, y;
    const char* bytes;
  };
  const Case cases[] = {{1, 7, "\x1b[7;1H"}, {10, 5, "\x1b[5;10H"}, {80, 25, "\x1b[25;80H"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes + 1);
    door_stream::Start();
    DoorGotoXY(c.x, c.y);
    EXPECT_EQ(door_stream::Bytes(), c.bytes);
    EXPECT_EQ(ConsoleWhereX(), c.x);
    EXPECT_EQ(ConsoleWhereY(), c.y);
  }
}

TEST_F(DoorOutputTest, ClearScreenSendsEdThenHome) {
  SendString("text");
  ConsoleAttr = 0x1E;
  door_stream::Start();
  DoorClearScreen();
  EXPECT_EQ(door_stream::Bytes(), "\x1b[2J\x1b[H");
  EXPECT_EQ(pc::Video.RowBytes(1), std::string(80, ' '));
  EXPECT_EQ(pc::Video.At(1, 1).attr, 0x1E);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
}

// What the caller is told is what the sysop sees: after a reset, each colour
// the door sets becomes the local attribute itself.
TEST_F(DoorOutputTest, SetColourGivesTheSameLocalAttribute) {
  for (int colour : {0, 1, 4, 7, 8, 9, 12, 14, 15, 128, 131, 135, 136, 143}) {
    SCOPED_TRACE(testing::Message() << "colour " << colour);
    SendString("\x1b[0m");
    SetColour(static_cast<uint8_t>(colour));
    EXPECT_EQ(ConsoleAttr, colour);
    SendChar('#');
    EXPECT_EQ(pc::Video.At(ConsoleWhereX() - 1, ConsoleWhereY()).attr, colour);
  }
}

}  // namespace
