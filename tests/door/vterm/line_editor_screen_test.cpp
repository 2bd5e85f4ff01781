// The line editor as a caller's terminal sees it: keys arrive on COM1 of the
// simulated PC, every byte the caller got is rendered by libvterm (80 x 25,
// auto-wrap, a tab stop every 8 columns), and after every key that screen
// equals the door's own, cursor included, and the cells from where the line
// began up to the cursor hold exactly what the line holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "serial/remote.h"
#include "serial/uart.h"
#include "support/case_name.h"
#include "support/machine.h"
#include "support/vt_screen.h"

namespace {

constexpr int64_t kSecond = sim::kUsPerSecond;

struct KeyCase {
  const char* name;
  int x0, y0;                     // where the line begins
  std::vector<std::string> keys;  // each arrives whole, a second apart
  std::string line;               // what the line holds at Enter
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every key of `s` a key of its own.
std::vector<std::string> Each(const std::string& s) {
  std::vector<std::string> keys;
  for (char c : s) keys.emplace_back(1, c);
  return keys;
}

// Whole runs (a paste), then keys one by one.
std::vector<std::string> Then(std::vector<std::string> runs, const std::vector<std::string>& keys) {
  runs.insert(runs.end(), keys.begin(), keys.end());
  return runs;
}

// The cells from (x0, y0) up to the cursor, in code page 437, as the
// caller's terminal shows them.
std::string ShownSince(const vt::Screen& vt, int x0, int y0) {
  std::string out;
  int x = x0;
  int y = y0;
  while (y < vt.Y() || (y == vt.Y() && x < vt.X())) {
    const int byte = pc::UnicodeToCp437(vt.At(x, y).ch);
    out += static_cast<char>(byte < 0 ? '?' : byte);
    if (++x > vt::kCols) {
      x = 1;
      ++y;
    }
  }
  return out;
}

class EditorScreen : public testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    FreshMachine();
    DoorInit();
    line_ = &sim::AttachLine(1);
    ASSERT_TRUE(OpenPort(1, 19200));
    LocalMode = false;
  }

  // The caller's screen now, from everything sent so far.
  void Render(vt::Screen& vt) const { vt.FeedCp437(line_->SentText()); }

  // Both screens alike, cell for cell and cursor; `line` is what the
  // caller's terminal shows from the line's start on.
  void ExpectAlike(const std::string& when, const CountedString& line, int x0, int y0,
                   int scrolled) {
    vt::Screen vt;
    Render(vt);
    for (const std::string& d : vt::Differences(pc::Video, vt, "door", "caller"))
      ADD_FAILURE() << when << ": " << d;
    EXPECT_EQ(vt.X(), pc::Video.X()) << when;
    EXPECT_EQ(vt.Y(), pc::Video.Y()) << when;
    std::string visible = line.Str();
    std::erase(visible, '\x07');  // a BEL takes no cell
    EXPECT_EQ(ShownSince(vt, x0, y0 - scrolled), visible) << when;
  }

  sim::ScriptedLine* line_ = nullptr;
};

// How many rows a line begun on row y0 has scrolled the screen, once the
// cursor stands at (x, y) after `length` cells.
int Scrolled(int x0, int y0, int length) {
  const int rows_down = (x0 - 1 + length) / vt::kCols;
  return std::max(0, y0 + rows_down - vt::kRows);
}

TEST_P(EditorScreen, CallersScreenIsTheDoorsAfterEveryKey) {
  const KeyCase& c = GetParam();
  DoorGotoXY(static_cast<uint8_t>(c.x0), static_cast<uint8_t>(c.y0));
  CountedString s = CountedString::WithMax(255);
  int most_scrolled = 0;
  int64_t at = kSecond;
  for (size_t i = 0; i < c.keys.size(); ++i) {
    line_->Arrive(c.keys[i], at);
    sim::At(at + kSecond / 2, [&, i] {
      // The line's start row moves up as the screen scrolls under it; it
      // never comes back down.
      most_scrolled = std::max(most_scrolled, Scrolled(c.x0, c.y0, s.Length()));
      ExpectAlike("after key " + std::to_string(i + 1), s, c.x0, c.y0, most_scrolled);
    });
    at += kSecond;
  }
  line_->Arrive("\r", at);
  EXPECT_EQ(sim::Run([&] { InputLine(s, 255, 255, false); }), -1);
  EXPECT_EQ(s.Str(), c.line);
  vt::Screen vt;
  Render(vt);
  for (const std::string& d : vt::Differences(pc::Video, vt, "door", "caller"))
    ADD_FAILURE() << "after Enter: " << d;
  EXPECT_EQ(vt.X(), pc::Video.X());
  EXPECT_EQ(vt.Y(), pc::Video.Y());
}

const std::string kX83 = Times(83, "x");

INSTANTIATE_TEST_SUITE_P(
    Keys, EditorScreen,
    testing::Values(
        KeyCase{"TabGoesToTheNextStop", 1, 3, Each("ab\tcd\tef"), "ab      cd      ef"},
        KeyCase{"TabStopsCountFromTheScreensColumn", 5, 3, Each("a\tb"), "a   b"},
        KeyCase{"TabRubbedOutSpaceBySpace", 1, 3, Each("ab\t\b\b\bc"), "ab   c"},
        KeyCase{
            "TabAtTheLastColumnsWraps", 1, 3, {Times(78, "t"), "\t", "z"}, Times(78, "t") + "  z"},
        KeyCase{
            "TabCutAtTheFullLine", 1, 3, {Times(250, "q"), "\t", "\t"}, Times(250, "q") + "     "},
        KeyCase{"CtrlZNotTaken", 1, 3,
                Each("a\x1a"
                     "b"),
                "ab"},
        KeyCase{"OtherControlBytesNotTaken", 1, 3,
                Each("\x01\x02\x03\x0b\x0e\x18\x1c\x1f"
                     "ok"),
                "ok"},
        KeyCase{"LineFeedNotTaken", 1, 3, Each("a\nb"), "ab"},
        KeyCase{"CtrlURubsOutTheLine", 1, 3,
                Each("hello\x15"
                     "bye"),
                "bye"},
        KeyCase{"CtrlUAcrossTheWrap", 1, 3, {Times(170, "u"), "\x15", "k"}, "k"},
        KeyCase{"CtrlWRubsOutTheLastWord", 1, 3, Each("one two  \x17three"), "one three"},
        KeyCase{"CtrlWOnOneWordEmptiesTheLine", 1, 3, Each("word\x17\x17z"), "z"},
        KeyCase{"DelIsBackspace", 1, 3, Each("abc\x7f\x7fx"), "ax"},
        KeyCase{"BellTakesNoCell", 1, 3,
                Each("a\x07"
                     "b\b\b"),
                "a"},
        KeyCase{"BackspaceAcrossTheWrap", 1, 3, Then({kX83}, Each("\b\b\b\b\by")),
                Times(78, "x") + "y"},
        KeyCase{"RowAndAHalfRubbedBackAcrossTheWrap", 1, 3,
                Then({Times(120, "r")}, Each(Times(45, "\b") + "z")), Times(75, "r") + "z"},
        KeyCase{"ExactlyARowThenMore", 1, 3, {Times(80, "e"), "f"}, Times(80, "e") + "f"},
        KeyCase{"ExactlyARowRubbedBack", 1, 3, Then({Times(80, "e")}, Each("\b\bg")),
                Times(78, "e") + "g"},
        KeyCase{"WrapFromAColumnInside", 40, 3,
                Then({Times(50, "w")}, Each("\b\b\b\b\b\b\b\b\b\b\b\bv")), Times(38, "w") + "v"},
        KeyCase{"FullLineRubbedOutWhole", 1, 3,
                Then({Times(260, "f")}, Each(Times(256, "\b") + "k")), "k"},
        KeyCase{"WrapOnTheBottomRowScrolls", 1, 25,
                Then({Times(80, "b"), "c"}, Each(Times(3, "\b") + "d")), Times(78, "b") + "d"},
        KeyCase{"LongLineOnTheBottomRowRubbedBack", 1, 24,
                Then({Times(200, "l")}, Each(Times(130, "\b") + "m")), Times(70, "l") + "m"},
        KeyCase{"PastedRunWithTabsAndRubOuts",
                1,
                3,
                {"a\tb\x7f"
                 "c\x1a\td\b"},
                "a       c       "}),
    CaseName());

// FF keeps what the door's line editor always did with it: stored and echoed
// (the local screen clears, as a BBS terminal does; a VT takes it as LF).
TEST_F(EditorScreen, FormFeedIsStoredAndEchoed) {
  line_->Arrive(
      "a\x0c"
      "b\r",
      kSecond);
  CountedString s = CountedString::WithMax(255);
  EXPECT_EQ(sim::Run([&] { InputLine(s, 255, 255, false); }), -1);
  EXPECT_EQ(s.Str(),
            "a\x0c"
            "b");
  EXPECT_EQ(line_->SentText(),
            "a\x0c"
            "b\r\n");
}

}  // namespace
