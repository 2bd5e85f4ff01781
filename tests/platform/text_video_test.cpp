#include "platform/pc/text_video.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/sim/sim.h"
#include "support/machine.h"

namespace {

using pc::Cell;
using pc::TextVideo;

// A video with each row filled with its own letter (row 1 'A', row 2 'B',
// ...) in 07h, so scrolling shows which rows moved where.
class TextVideoTest : public testing::Test {
 protected:
  void SetUp() override {
    video.Reset(0x07);
    for (int y = 1; y <= TextVideo::kHeight; ++y)
      for (int x = 1; x <= TextVideo::kWidth; ++x)
        video.MutableAt(x, y) = Cell{static_cast<uint8_t>('A' + y - 1), 0x07};
  }
  void WriteAll(const std::string& bytes, uint8_t attr) {
    for (unsigned char c : bytes) video.Write(c, attr);
  }
  TextVideo video;
};

TEST_F(TextVideoTest, WritingInColumn80WrapsToTheNextRow) {
  ASSERT_TRUE(video.GotoXY(79, 3));
  WriteAll("xy", 0x1E);
  EXPECT_EQ(video.At(79, 3), (Cell{'x', 0x1E}));
  EXPECT_EQ(video.At(80, 3), (Cell{'y', 0x1E}));
  EXPECT_EQ(video.X(), 1);
  EXPECT_EQ(video.Y(), 4);
  EXPECT_EQ(video.At(1, 4).ch, 'D') << "the wrap itself writes nothing";
}

TEST_F(TextVideoTest, WrapOnRow25ScrollsInTheCurrentAttribute) {
  ASSERT_TRUE(video.GotoXY(80, 25));
  video.Write('z', 0x4F);
  EXPECT_EQ(video.X(), 1);
  EXPECT_EQ(video.Y(), 25);
  EXPECT_EQ(video.RowBytes(1), std::string(80, 'B'));
  EXPECT_EQ(video.RowBytes(24), std::string(79, 'Y') + "z");
  EXPECT_EQ(video.RowBytes(25), std::string(80, ' '));
  EXPECT_EQ(video.RowAttrs(25), std::string(80, '\x4F'));
}

TEST_F(TextVideoTest, LineFeedKeepsTheColumnAndScrollsAtBottom) {
  ASSERT_TRUE(video.GotoXY(7, 24));
  video.Write(10, 0x1F);
  EXPECT_EQ(video.X(), 7);
  EXPECT_EQ(video.Y(), 25);
  EXPECT_EQ(video.RowBytes(1), std::string(80, 'A')) << "no scroll above the bottom row";
  video.Write(10, 0x1F);
  EXPECT_EQ(video.X(), 7);
  EXPECT_EQ(video.Y(), 25);
  EXPECT_EQ(video.RowBytes(24), std::string(80, 'Y'));
  EXPECT_EQ(video.RowAttrs(25), std::string(80, '\x1F'));
}

TEST_F(TextVideoTest, CrAndBackspaceOnlyMoveTheCursor) {
  struct Case {
    const char* name;
    int start_x;
    uint8_t byte;
    int want_x;
  };
  const Case cases[] = {
      {"CR from column 40", 40, 13, 1}, {"CR in column 1", 1, 13, 1},
      {"BS from column 5", 5, 8, 4},    {"BS in column 1 stays", 1, 8, 1},
      {"BS from column 80", 80, 8, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(video.GotoXY(c.start_x, 6));
    video.Write(c.byte, 0x70);
    EXPECT_EQ(video.X(), c.want_x);
    EXPECT_EQ(video.Y(), 6);
    EXPECT_EQ(video.RowBytes(6), std::string(80, 'F')) << "nothing is erased";
    EXPECT_EQ(video.RowAttrs(6), std::string(80, '\x07'));
  }
}

TEST_F(TextVideoTest, GotoOffTheScreenIsIgnored) {
  ASSERT_TRUE(video.GotoXY(12, 9));
  const int off[][2] = {{0, 1}, {1, 0}, {81, 1}, {1, 26}, {0, 0}, {255, 255}, {-1, 5}};
  for (const auto& p : off) {
    SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
    EXPECT_FALSE(video.GotoXY(p[0], p[1]));
    EXPECT_EQ(video.X(), 12);
    EXPECT_EQ(video.Y(), 9);
  }
  EXPECT_TRUE(video.GotoXY(80, 25));
  EXPECT_EQ(video.X(), 80);
  EXPECT_EQ(video.Y(), 25);
}

TEST_F(TextVideoTest, ClearEolBlanksToTheEndAndKeepsTheCursor) {
  ASSERT_TRUE(video.GotoXY(30, 2));
  video.ClearEol(0x2A);
  EXPECT_EQ(video.X(), 30);
  EXPECT_EQ(video.Y(), 2);
  EXPECT_EQ(video.RowBytes(2), std::string(29, 'B') + std::string(51, ' '));
  EXPECT_EQ(video.RowAttrs(2), std::string(29, '\x07') + std::string(51, '\x2A'));
  EXPECT_EQ(video.RowBytes(3), std::string(80, 'C'));
}

TEST_F(TextVideoTest, ClearBlanksEverythingAndHomes) {
  ASSERT_TRUE(video.GotoXY(30, 20));
  video.Clear(0x1E);
  EXPECT_EQ(video.X(), 1);
  EXPECT_EQ(video.Y(), 1);
  for (int y = 1; y <= TextVideo::kHeight; ++y) {
    ASSERT_EQ(video.RowBytes(y), std::string(80, ' ')) << "row " << y;
    ASSERT_EQ(video.RowAttrs(y), std::string(80, '\x1E')) << "row " << y;
  }
}

// The console's own operations over the machine's video.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { FreshMachine(); }
};

TEST_F(ConsoleTest, BelBeepsAndPrintsNothing) {
  ConsoleGotoXY(5, 5);
  const std::string row = pc::Video.RowBytes(5);
  ConsoleWrite(7);
  EXPECT_EQ(sim::Beeps(), 1);
  EXPECT_EQ(ConsoleWhereX(), 5);
  EXPECT_EQ(ConsoleWhereY(), 5);
  EXPECT_EQ(pc::Video.RowBytes(5), row);
}

TEST_F(ConsoleTest, WritesInConsoleAttr) {
  ConsoleAttr = 0x9C;
  ConsoleWrite('Q');
  EXPECT_EQ(pc::Video.At(1, 1), (Cell{'Q', 0x9C}));
  EXPECT_EQ(sim::Beeps(), 0);
}

TEST_F(ConsoleTest, ClearAndClearEolUseConsoleAttr) {
  ConsoleAttr = 0x30;
  ConsoleGotoXY(70, 4);
  ConsoleClearEol();
  EXPECT_EQ(pc::Video.At(69, 4).attr, 0x07);
  EXPECT_EQ(pc::Video.At(70, 4).attr, 0x30);
  EXPECT_EQ(pc::Video.At(80, 4).attr, 0x30);
  EXPECT_EQ(ConsoleWhereX(), 70);
  ConsoleAttr = 0x47;
  ConsoleClear();
  EXPECT_EQ(pc::Video.At(80, 25).attr, 0x47);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
  EXPECT_EQ(ConsoleRightEdge(), 80);
}

}  // namespace
