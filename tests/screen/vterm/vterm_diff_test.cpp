// The door's output rendered twice: by the local ANSI screen onto the PC's
// text video, and by libvterm as the caller's terminal. Every cell must show
// the same glyph in the same colours, except where a VT terminal and the PC
// console legitimately differ; those cases are shown below as differences.
#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/output.h"
#include "platform/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text_video.h"
#include "screen/ansi.h"
#include "support/case_name.h"
#include "support/door_stream.h"
#include "support/machine.h"
#include "support/vt_screen.h"

namespace {

constexpr int kCols = pc::TextVideo::kWidth;
constexpr int kRows = pc::TextVideo::kHeight;

using vt::Shown;

// An 80 x 25 VT terminal. It receives code page 437 as the UTF-8 of its
// glyphs, as a caller's UTF-8 terminal does.
class Reference {
 public:
  void Feed(std::string_view bytes) { screen_.FeedCp437(bytes); }

  // 1-based, like the console.
  Shown At(int x, int y) const {
    Shown s = screen_.At(x, y);
    if (s.odd_colour) ADD_FAILURE() << "libvterm shows a colour outside the 16 ANSI colours";
    return s;
  }
  int X() const { return screen_.X(); }
  int Y() const { return screen_.Y(); }
  const vt::Screen& Vt() const { return screen_; }

 private:
  vt::Screen screen_;
};

// Runs door output on a fresh machine; the local screen renders it on the
// way and the bytes sent are returned.
std::string RunDoor(const std::function<void()>& door) {
  FreshMachine();
  door_stream::Start();
  door();
  SetOutputTap(nullptr);
  return door_stream::Bytes();
}

// Feeds raw bytes to the local screen, as the door's output would.
void FeedLocal(std::string_view bytes) {
  FreshMachine();
  for (unsigned char c : bytes) LocalScreenChar(c);
}

// Cells that the two screens show differently.
std::vector<std::string> Differences(const Reference& ref) {
  return vt::Differences(pc::Video, ref.Vt(), "local", "vterm");
}

struct DoorCase {
  const char* name;
  std::function<void()> door;
};

void PrintTo(const DoorCase& c, std::ostream* os) {
  *os << c.name;
}

class SameAsVtermTest : public testing::TestWithParam<DoorCase> {};

// Every cell and the cursor agree.
TEST_P(SameAsVtermTest, ScreensAgree) {
  const std::string bytes = RunDoor(GetParam().door);
  ASSERT_FALSE(bytes.empty());
  Reference ref;
  ref.Feed(bytes);
  EXPECT_EQ(Differences(ref), std::vector<std::string>{});
  EXPECT_EQ(ConsoleWhereX(), ref.X()) << "cursor column";
  EXPECT_EQ(ConsoleWhereY(), ref.Y()) << "cursor row";
}

void EveryColour() {
  for (int i = 0; i < 32; ++i) {
    const int colour = i < 16 ? i : 128 + i - 16;
    DoorGotoXY(static_cast<uint8_t>(1 + (i % 8) * 10), static_cast<uint8_t>(2 + (i / 8) * 2));
    SetColour(static_cast<uint8_t>(colour));
    SendString("Vuff \x84\x94\x86");
  }
  SetColour(7);
}

void ThemeCodes() {
  SendLine("~1Vuffel ~2s\x84ger ~3hej~2!");
  SendLine("~1\xC9\xCD\xCD\xBB ~3\xB0\xB1\xB2\xDB");
}

void CursorPositions() {
  const uint8_t spots[][2] = {{1, 1}, {80, 1}, {40, 12}, {1, 25}, {79, 25}, {7, 9}, {2, 24}};
  for (const auto& s : spots) {
    DoorGotoXY(s[0], s[1]);
    SendString("#");
  }
  DoorGotoXY(5, 5);
  SendString("abc");
  DoorGotoXY(6, 5);
  SendString("X");
}

void ClearScreen() {
  SetColour(14);
  SendLine("before the clear");
  DoorGotoXY(30, 10);
  SendString("middle");
  SetColour(12);
  DoorClearScreen();
  SendString("top");
}

void EraseLineAtColumnOne() {
  SetColour(11);
  for (int i = 0; i < 6; ++i) SendLine("a row that will be erased or kept");
  DoorGotoXY(1, 3);
  SendString("\x1b[K");
  DoorGotoXY(20, 5);
  SendString("\r\x1b[K");
  SetColour(10);
  SendString("rewritten");
}

void WrapAndScroll() {
  SetColour(10);
  for (int i = 0; i < 30; ++i) {
    SendLine("line " + std::string(static_cast<size_t>(i * 2), '=') + "|");
  }
  SetColour(14);
  SendString(std::string(130, 'w'));
  SendNewLine();
  SetColour(135);
  SendString(std::string(200, 'b'));
  SendNewLine();
  SetColour(7);
  SendString("end");
}

// The dog's typo: the wrong key, rubbed out with a space, then the right one.
void TypingWithATypo() {
  SetColour(9);
  DoorGotoXY(1, 20);
  SendString("Voff p");
  const uint8_t x = ConsoleWhereX();
  const uint8_t y = ConsoleWhereY();
  SendString("\x94");
  DoorGotoXY(x, y);
  SendString(" ");
  DoorGotoXY(x, y);
  SendString("\x86 dig");
}

// The title sweep: each letter redrawn in the highlight, then in the base.
void TitleSweep() {
  const std::string title = "VUFFEL";
  DoorGotoXY(10, 2);
  for (size_t i = 0; i < title.size(); ++i) {
    const uint8_t x = static_cast<uint8_t>(10 + i);
    DoorGotoXY(x, 2);
    SetColour(15);
    SendString(title.substr(i, 1));
    DoorGotoXY(x, 2);
    SetColour(12);
    SendString(title.substr(i, 1));
  }
  DoorGotoXY(11, 2);
}

void BackspaceEcho() {
  SendString("abc");
  SendString("\b \b");
}

INSTANTIATE_TEST_SUITE_P(Output, SameAsVtermTest,
                         testing::Values(DoorCase{"EveryColour", EveryColour},
                                         DoorCase{"ThemeCodes", ThemeCodes},
                                         DoorCase{"CursorPositions", CursorPositions},
                                         DoorCase{"ClearScreen", ClearScreen},
                                         DoorCase{"EraseLineAtColumn1", EraseLineAtColumnOne},
                                         DoorCase{"WrapAndScroll", WrapAndScroll},
                                         DoorCase{"TypingWithATypo", TypingWithATypo},
                                         DoorCase{"TitleSweep", TitleSweep},
                                         DoorCase{"BackspaceEcho", BackspaceEcho}),
                         CaseName());

// --- Where a VT terminal and the local screen legitimately differ ---

// A missing parameter counts as 1 on the local screen, so ESC[m turns bold
// on; a VT terminal resets. The door itself always sends ESC[0;...m.
TEST(DiffersFromVtermTest, EmptySgrIsBoldLocallyButResetOnVt) {
  const std::string bytes = "\x1b[0;31m\x1b[mx";
  FeedLocal(bytes);
  Reference ref;
  ref.Feed(bytes);
  EXPECT_EQ(pc::Video.At(1, 1).attr, 0x0C);
  EXPECT_EQ(ref.At(1, 1).attr, 0x07);
}

// The PC wraps as soon as column 80 is written; a VT terminal holds the
// cursor in column 80 until the next glyph. A line of exactly 80 characters
// followed by CR LF therefore leaves a blank row locally but not on a VT.
TEST(DiffersFromVtermTest, FullLineThenCrLfWrapsEarlierLocally) {
  const std::string line(80, 'x');
  FeedLocal(line);
  Reference ref;
  ref.Feed(line);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 2);
  EXPECT_EQ(ref.X(), 80);
  EXPECT_EQ(ref.Y(), 1);

  for (unsigned char c : std::string("\r\ny")) LocalScreenChar(c);
  ref.Feed("\r\ny");
  EXPECT_EQ(pc::Video.At(1, 3).ch, 'y');
  EXPECT_EQ(ref.At(1, 2).ch, U'y');
  EXPECT_EQ(ref.At(1, 3).ch, U' ');
}

// The same early wrap in the bottom-right corner scrolls the PC's screen.
TEST(DiffersFromVtermTest, BottomRightCornerScrollsOnlyLocally) {
  const std::string bytes = "top\x1b[25;80Hz";
  FeedLocal(bytes);
  Reference ref;
  ref.Feed(bytes);
  EXPECT_EQ(pc::Video.At(80, 24).ch, 'z');
  EXPECT_EQ(pc::Video.At(1, 1).ch, ' ') << "the top row scrolled away";
  EXPECT_EQ(ref.At(80, 25).ch, U'z');
  EXPECT_EQ(ref.At(1, 1).ch, U't');
}

// ED 2 homes the PC's cursor but leaves a VT terminal's where it was; that
// is why the door follows ESC[2J with ESC[H.
TEST(DiffersFromVtermTest, ClearWithoutHomeLeavesTheVtCursor) {
  const std::string bytes = "\x1b[5;10Habc\x1b[2J";
  FeedLocal(bytes);
  Reference ref;
  ref.Feed(bytes);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
  EXPECT_EQ(ref.X(), 13);
  EXPECT_EQ(ref.Y(), 5);

  LocalScreenChar(27);
  LocalScreenChar('[');
  LocalScreenChar('H');
  ref.Feed("\x1b[H");
  EXPECT_EQ(ConsoleWhereX(), ref.X());
  EXPECT_EQ(ConsoleWhereY(), ref.Y());
}

// EL without a parameter erases the whole line locally (it counts as 2) but
// only from the cursor on a VT terminal; the door sends it at column 1.
TEST(DiffersFromVtermTest, ElMidLineErasesTheWholeLineLocally) {
  const std::string bytes = "\x1b[3;1Habcdef\x1b[3;4H\x1b[K";
  FeedLocal(bytes);
  Reference ref;
  ref.Feed(bytes);
  EXPECT_EQ(pc::Video.RowBytes(3).substr(0, 6), "      ");
  EXPECT_EQ(ref.At(1, 3).ch, U'a');
  EXPECT_EQ(ref.At(3, 3).ch, U'c');
  EXPECT_EQ(ref.At(4, 3).ch, U' ');
}

}  // namespace
