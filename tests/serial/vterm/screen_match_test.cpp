// The whole door in remote mode on the simulated PC, from its entry: every
// byte the caller received on COM1 is rendered by libvterm as the caller's
// terminal, and at each quiet moment of the call (the opening screen, after
// each answer of the dog, after EXIT) that screen must equal the sysop's
// local screen cell for cell, glyphs and colours, and the cursor.
//
// The two kinds of screen differ where the PC wraps at once after column 80
// and a VT terminal holds the cursor there; the door's own texts never reach
// column 80, and the callers' lines here stay short of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.h"
#include "chat/replies.h"
#include "platform/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "support/answers.h"
#include "support/case_name.h"
#include "support/door_sys.h"
#include "support/machine.h"
#include "support/vt_screen.h"

namespace {

constexpr int64_t kSecond = sim::kUsPerSecond;
constexpr const char* kDropPath = "C:\\BBS\\NODE1\\DOOR.SYS";

// The sysop's screen at one moment, and how much the caller had received.
struct Snapshot {
  std::string when;
  pc::TextVideo video;
  int x = 0;
  int y = 0;
  size_t received = 0;
};

// What reply `n` types to the caller Anna Berg, in code page 437.
std::string Expected(int n) {
  if (n == kSilentReply) return "";
  if (n == kNameReply) return answers::NameAnswer("Anna Berg");
  return answers::ExpectedPhrases().at(n);
}

// How the dog answers one turn: the reply drawn, and slips or none.
struct Answer {
  int reply;
  bool slips;
};

// The random draws that make the greeting clean and then give `answers`:
// per character one draw (9 makes a slip, a second draw then picks the
// neighbouring key); a slip on every other character when asked.
std::vector<int32_t> DrawsFor(const std::vector<Answer>& answers) {
  std::vector<int32_t> draws(Greeting.Length(), 0);
  for (const Answer& a : answers) {
    draws.push_back(a.reply - 1);
    const std::string text = Expected(a.reply);
    for (size_t i = 0; i < text.size(); ++i) {
      const bool slip = a.slips && i % 2 == 0;
      draws.push_back(slip ? 9 : 0);
      if (slip) draws.push_back(i % 6);
    }
  }
  return draws;
}

// A caller's line of `n` characters, words with code-page-437 letters.
std::string Long(size_t n) {
  std::string s;
  while (s.size() < n) s += "vuff v\x84nner ";
  return s.substr(0, n);
}

struct CallCase {
  const char* name;
  std::vector<Answer> answers;  // none: the machine's own fixed sequence
  int turns;
  // Clear-screens the caller must have received after the opening one.
  int later_clears;
  // The caller's lines, two a turn, used in turn; none: a few short ones.
  std::vector<std::string> lines = {};
  // The row the last answer must stand on; 0: not checked.
  int last_answer_row = 0;
};

void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.name;
}

class Call : public testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    sim::SetTimeOfDay(10, 0);
    sim::WriteFile(kDropPath, DoorSys().Port("COM1:").Text());
  }

  std::vector<Snapshot> snapshots_;
};

class CallerScreen : public Call, public testing::WithParamInterface<CallCase> {};

// The caller's screen equals the sysop's at every quiet moment.
TEST_P(CallerScreen, EqualsTheSysops) {
  const CallCase& c = GetParam();
  if (!c.answers.empty()) sim::ScriptRandom(DrawsFor(c.answers));
  sim::ScriptedLine& line = sim::AttachLine(1);
  const std::vector<std::string> lines =
      c.lines.empty() ? std::vector<std::string>{"hej Vuffel", "h\x84r \x84r jag, \x94l?",
                                                 "~1 tilde och [x]", "sista raden"}
                      : c.lines;
  // A turn a minute: long enough for any answer, short of the inactivity warning.
  const int64_t first = sim::NowUs() + 20 * kSecond;
  auto snap = [this, &line](std::string when) {
    snapshots_.push_back(
        {std::move(when), pc::Video, ConsoleWhereX(), ConsoleWhereY(), line.Sent().size()});
  };
  for (int t = 0; t < c.turns; ++t) {
    const int64_t at = first + t * 60 * kSecond;
    sim::At(at - 1,
            [snap, t] { snap(t == 0 ? "the opening screen" : "answer " + std::to_string(t)); });
    line.Arrive(lines[(2 * t) % lines.size()] + "\r", at);
    line.Arrive(lines[(2 * t + 1) % lines.size()] + "\r", at + kSecond);
  }
  const int64_t exit_at = first + c.turns * 60 * kSecond;
  sim::At(exit_at - 1, [snap, &c] { snap("answer " + std::to_string(c.turns)); });
  line.Arrive("exit\r", exit_at);

  ASSERT_EQ(sim::Run([] { VuffelMain(); }), 0);
  snap("after EXIT");
  ASSERT_LT(sim::NowUs(), exit_at + 5 * kSecond) << "EXIT did not end the door";

  std::string received;
  for (const sim::SentByte& b : line.Sent()) received += static_cast<char>(b.c);
  EXPECT_EQ(received.find('\a'), std::string::npos);
  size_t clears = 0;
  for (size_t at = received.find("\x1b[2J"); at != std::string::npos;
       at = received.find("\x1b[2J", at + 1))
    ++clears;
  EXPECT_EQ(clears, 1u + static_cast<size_t>(c.later_clears));
  // The opening screen shows the title in bright red, so the comparison
  // below is between two real screens.
  ASSERT_FALSE(snapshots_.empty());
  EXPECT_EQ(snapshots_[0].video.RowBytes(1).substr(0, 42), TitleBanner.Str());
  EXPECT_EQ(snapshots_[0].video.At(1, 1).attr, 0x0C);

  // Each scripted answer stands on the sysop's screen as drawn.
  for (size_t k = 0; k < c.answers.size() && k + 1 < snapshots_.size(); ++k) {
    const int n = c.answers[k].reply;
    if (n == kSilentReply) continue;
    std::string text = Expected(n);
    text.erase(text.find_last_not_of(' ') + 1);
    int row = 0;
    for (int y = 1; y <= vt::kRows && row == 0; ++y)
      if (snapshots_[k + 1].video.RowBytes(y).rfind(text, 0) == 0) row = y;
    EXPECT_NE(row, 0) << "answer " << k + 1 << " is not reply " << n;
    if (k + 1 == c.answers.size() && c.last_answer_row != 0) {
      EXPECT_EQ(row, c.last_answer_row) << "the last answer's row";
      EXPECT_EQ(snapshots_[k + 1].video.At(1, row).attr, 0x09);
    }
  }

  vt::Screen caller;
  size_t fed = 0;
  for (const Snapshot& s : snapshots_) {
    SCOPED_TRACE(s.when);
    caller.FeedCp437(received.substr(fed, s.received - fed));
    fed = s.received;
    EXPECT_EQ(vt::Differences(s.video, caller, "sysop", "caller"), std::vector<std::string>{});
    EXPECT_EQ(caller.X(), s.x) << "cursor column";
    EXPECT_EQ(caller.Y(), s.y) << "cursor row";
  }
  EXPECT_EQ(fed, received.size());
}

// Turns start on row 12 and take four rows each, so the fourth answer finds
// the cursor on row 25 and clears the screen first.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallerScreen,
    testing::Values(CallCase{"CleanAnswer", {{1, false}}, 1, 0},
                    // Tabs, control keys and rub-outs back across a wrapped row,
                    // then answers whose slips are rubbed out in place.
                    CallCase{"TabsControlKeysAndWrappedRubOuts",
                             {{5, true}, {7, true}},
                             2,
                             0,
                             {"ab\tcd ef", std::string(83, 'x') + "\b\b\b\b\by",
                              "hej\x1a\x15"
                              "d\x7f"
                              "du\tja",
                              Long(120) + std::string(45, '\b') + "z"}},
                    CallCase{"AnswerWithSlips", {{5, true}}, 1, 0},
                    CallCase{"SilentAnswer", {{kSilentReply, false}}, 1, 0},
                    CallCase{"AnswerWithTheName", {{kNameReply, false}, {62, true}}, 2, 0},
                    CallCase{
                        "FourthAnswerClears",
                        {{19, false}, {kSilentReply, false}, {7, true}, {35, true}, {17, true}},
                        5,
                        1},
                    CallCase{"TheMachinesOwnDraws", {}, 10, 2},
                    // A caller's line longer than a row wraps on both screens alike; two
                    // of them in the third turn bring its answer to row 24, cleared.
                    CallCase{"WrappedToRow24Clears",
                             {{1, false}, {2, true}, {5, true}},
                             3,
                             1,
                             {"hej", "du", "ja", "nej", Long(100), Long(130)},
                             1},
                    // One wrapped line: the third answer stands on row 23, not cleared.
                    CallCase{"WrappedToRow23Stays",
                             {{1, false}, {2, true}, {5, true}},
                             3,
                             0,
                             {"hej", "du", "ja", "nej", Long(100), "kort"},
                             23}),
    CaseName());

// The PC wraps as soon as column 80 is written, a VT terminal only at the
// next glyph; the line editor settles the terminal's wrap at once, so a
// caller's line of exactly 80 characters, then Enter, leaves the same blank
// row on both screens, and the rest of the call stands on the same rows.
TEST_F(Call, ALineOfExactly80CharactersStandsAlikeOnBothScreens) {
  sim::ScriptRandom(DrawsFor({{1, false}}));
  sim::ScriptedLine& line = sim::AttachLine(1);
  const int64_t at = sim::NowUs() + 20 * kSecond;
  line.Arrive(std::string(80, 'x') + "\r", at);
  line.Arrive("du\r", at + kSecond);
  line.Arrive("exit\r", at + 60 * kSecond);
  ASSERT_EQ(sim::Run([] { VuffelMain(); }), 0);

  std::string received;
  for (const sim::SentByte& b : line.Sent()) received += static_cast<char>(b.c);
  vt::Screen caller;
  caller.FeedCp437(received);
  EXPECT_EQ(pc::Video.RowBytes(12), std::string(80, 'x'));
  EXPECT_EQ(pc::Video.RowBytes(13), std::string(80, ' '));
  EXPECT_EQ(pc::Video.RowBytes(14).substr(0, 3), "du ");
  EXPECT_EQ(pc::Video.RowBytes(15).substr(0, 9), "Hej igen!");
  for (const std::string& d : vt::Differences(pc::Video, caller, "sysop", "caller"))
    ADD_FAILURE() << d;
  EXPECT_EQ(caller.X(), ConsoleWhereX());
  EXPECT_EQ(caller.Y(), ConsoleWhereY());
}

}  // namespace
