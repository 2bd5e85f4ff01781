// The whole program from its entry, on the simulated PC: the opening screen,
// turns of two lines and the dog's answer, and each way the chat ends.
#include "chat/chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/text_video.h"
#include "support/call_results.h"
#include "support/cp437_text.h"
#include "support/door_stream.h"
#include "support/door_sys.h"
#include "support/machine.h"
#include "support/trimmed.h"

namespace {

constexpr const char* kDropPath = "C:\\BBS\\NODE1\\DOOR.SYS";

// A DOOR.SYS of the local caller with `minutes` left.
std::string DropFile(const std::string& minutes) {
  return DoorSys().Minutes(minutes).Colours("14 7 8").Text();
}

// The rows of the sysop's screen that hold text, without trailing blanks.
std::string RowText(int y) {
  return Trimmed(pc::Video.RowBytes(y));
}

const char* const kLogStart = "node=1 start name=\"Anna Berg\" port=local rate=38400 minutes=60";

class ChatProgram : public testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    LocalCaller();
  }

  // The BBS home, the clock at 10:00 and a local caller with 60 minutes.
  static void LocalCaller() {
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    sim::SetTimeOfDay(10, 0);
    sim::WriteFile(kDropPath, DropFile("60"));
  }

  // The greeting is typed without slips: one "no slip" draw a character.
  static void ScriptCleanGreeting() { sim::ScriptRandom(std::vector<int32_t>(11, 0)); }

  // After the greeting, one turn of "hej" and "du" answered by reply 1,
  // then EXIT.
  static void ScriptOneTurnThenExit() {
    ScriptCleanGreeting();
    sim::ScriptRandom({0});                         // reply 1
    sim::ScriptRandom(std::vector<int32_t>(9, 0));  // typed without slips
    const int64_t t0 = sim::NowUs() + 10 * sim::kUsPerSecond;
    sim::TypeKeys("hej\r", t0);
    sim::TypeKeys("du\r", t0 + sim::kUsPerSecond);
    sim::TypeKeys("EXIT\r", t0 + 30 * sim::kUsPerSecond);
  }

  // Runs the program from its entry; the exit code.
  int RunDoor() {
    door_stream::Start();
    return sim::Run([] { VuffelMain(); });
  }

  static std::string Bytes() { return door_stream::Bytes(); }
};

TEST_F(ChatProgram, OpeningScreenAsTheCallerAndTheSysopSeeIt) {
  ScriptCleanGreeting();
  sim::TypeKeys("exit\r", sim::NowUs() + 60 * sim::kUsPerSecond);
  ASSERT_EQ(RunDoor(), 0);

  const std::string title = TitleBanner.Str();
  ASSERT_EQ(title.size(), 42u);
  const std::string opening = "\x1b[2J\x1b[H\x1b[0;1;31m" + title + "\r\n\x1b[0;37m\r\n" +
                              IntroLine1.Str() + "\r\n" + IntroLine2.Str() + "\r\n\r\n\x1b[1;1H";
  EXPECT_EQ(Bytes().substr(0, opening.size()), opening);
  const std::string after_sweep =
      "\x1b[7;1H\x1b[0;31mVuffel avbryter\r\nf\x94r en pratstund:\r\n\r\n"
      "\x1b[0;1;34mHejsan hej!\r\n\r\n\x1b[0;37m";
  EXPECT_NE(Bytes().find(after_sweep), std::string::npos);

  // The texts exactly as the caller reads them, trailing space included.
  EXPECT_EQ(
      IntroLine1.Str(),
      cp437_text::FromUtf8("Skriv EXIT för att sluta! Observera att Vuffel är i sin egna lilla"));
  EXPECT_EQ(
      IntroLine2.Str(),
      cp437_text::FromUtf8("lilla värld ibland. Så går det när man överdoserar Milkinis! :) "));

  struct Row {
    int y;
    std::string text;
    uint8_t attr;
  };
  const Row rows[] = {
      {1, title, 0x0C},
      {3, IntroLine1.Str(), 0x07},
      {4, "lilla v\x84rld ibland. S\x86 g\x86r det n\x84r man \x94verdoserar Milkinis! :)", 0x07},
      {7, "Vuffel avbryter", 0x04},
      {8, "f\x94r en pratstund:", 0x04},
      {10, "Hejsan hej!", 0x09},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(row.y));
    EXPECT_EQ(RowText(row.y), row.text);
    for (size_t x = 1; x <= row.text.size(); ++x)
      EXPECT_EQ(pc::Video.At(static_cast<int>(x), row.y).attr, row.attr) << "column " << x;
  }
  for (int y : {2, 5, 6, 9}) EXPECT_EQ(RowText(y), "") << "row " << y;

  // The sysop's cursor is hidden for the sweep and shown again after it.
  ASSERT_EQ(sim::CursorHistory().size(), 2u);
  EXPECT_GT(sim::CursorHistory()[0].start, sim::CursorHistory()[0].end);
  EXPECT_EQ(sim::CursorHistory()[1].start, 7);
  EXPECT_EQ(sim::CursorHistory()[1].end, 8);
  EXPECT_TRUE(sim::Seeded());
}

TEST_F(ChatProgram, TwoLinesGetOneAnswer) {
  ScriptOneTurnThenExit();
  ASSERT_EQ(RunDoor(), 0);

  EXPECT_EQ(RowText(12), "hej");
  EXPECT_EQ(RowText(13), "du");
  EXPECT_EQ(RowText(14), "Hej igen!");
  EXPECT_EQ(RowText(15), "");
  EXPECT_EQ(RowText(16), "EXIT");
  EXPECT_EQ(pc::Video.At(1, 12).attr, 0x07);
  EXPECT_EQ(pc::Video.At(1, 14).attr, 0x09);
  EXPECT_NE(Bytes().find("hej\r\ndu\r\n\x1b[0;1;34mH"), std::string::npos);
  EXPECT_NE(Bytes().find("Hej igen!\r\n\r\n\x1b[0;37m"), std::string::npos);
}

TEST_F(ChatProgram, ExitAsFirstLineEndsAtOnceAndWritesBack) {
  ScriptCleanGreeting();
  const int64_t exit_at = sim::NowUs() + 170 * sim::kUsPerSecond;
  sim::TypeKeys("exit\r", exit_at);
  sim::TypeKeys("never read\r", exit_at + 100 * sim::kUsPerSecond);
  const std::string before = sim::ReadFile(kDropPath);
  ASSERT_EQ(RunDoor(), 0);

  EXPECT_LT(sim::NowUs(), exit_at + sim::kUsPerSecond) << "the door waited for a second line";
  const std::string after = sim::ReadFile(kDropPath);
  EXPECT_EQ(Line19(after), "58");  // 60 minutes from 10:00, left at 10:02:50
  std::string expected = before;
  expected.replace(expected.find("\r\n60\r\n") + 2, 2, "58");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(LogEvents(), (std::vector<std::string>{kLogStart, "node=1 end exit minutes=58"}));
}

TEST_F(ChatProgram, ExitIsRecognisedOnlyAsTheWholeLine) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool answered;
    const char* minutes_left;  // written back by the EXIT that ends the door
  };
  const Case cases[] = {
      {"space before", {" EXIT", "hej"}, true, "58"},
      {"full stop after", {"EXIT.", "hej"}, true, "58"},
      {"as the second line", {"hej", "Exit"}, false, "60"},
      {"Nordic lower case is upper-cased", {"\x94\x84\x86", "hej"}, true, "58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ScriptCleanGreeting();
    sim::ScriptRandom({29});  // reply 30: the dog stays silent
    int64_t t = sim::NowUs() + 10 * sim::kUsPerSecond;
    for (const std::string& line : c.lines) {
      sim::TypeKeys(line + "\r", t);
      t += sim::kUsPerSecond;
    }
    sim::TypeKeys("EXIT\r", t + 150 * sim::kUsPerSecond);  // at 10:02:50
    ASSERT_EQ(RunDoor(), 0);
    // An answer (even the silent one) sets the dog's colour after the turn.
    const std::string turn = c.lines[0] + "\r\n" + c.lines[1] + "\r\n\x1b[0;1;34m";
    EXPECT_EQ(Bytes().find(turn) != std::string::npos, c.answered);
    EXPECT_EQ(Line19(sim::ReadFile(kDropPath)), c.minutes_left);
  }
}

TEST_F(ChatProgram, OneLineThenInactivityEndsWithoutWriteBack) {
  ScriptCleanGreeting();
  const int64_t key_at = sim::NowUs() + 10 * sim::kUsPerSecond;
  sim::TypeKeys("hej\r", key_at);
  const std::string before = sim::ReadFile(kDropPath);
  ASSERT_EQ(RunDoor(), 0);

  const int64_t waited_ms = (sim::NowUs() - key_at) / sim::kUsPerMs;
  EXPECT_NEAR(waited_ms, 300000, 250);  // within a few ticks of five minutes
  const std::string bytes = Bytes();
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\a\a\a\a");
  EXPECT_EQ(bytes.find("\x1b[0;1;34m", bytes.find("hej\r\n")), std::string::npos) << "no answer";
  EXPECT_EQ(sim::ReadFile(kDropPath), before);
  EXPECT_EQ(LogEvents(), (std::vector<std::string>{kLogStart, "node=1 end inactivity"}));
}

TEST_F(ChatProgram, NoMinutesLeftEndsAtFirstPollAfterGreeting) {
  sim::WriteFile(kDropPath, DropFile("0"));
  ScriptCleanGreeting();
  const std::string before = sim::ReadFile(kDropPath);
  ASSERT_EQ(RunDoor(), 0);

  EXPECT_EQ(sim::Idles().dos_idle, 1);
  const std::string bytes = Bytes();
  const std::string tail = "Hejsan hej!\r\n\r\n\x1b[0;37m";
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  EXPECT_EQ(sim::ReadFile(kDropPath), before);
  EXPECT_EQ(LogEvents(), (std::vector<std::string>{
                             "node=1 start name=\"Anna Berg\" port=local rate=38400 minutes=0",
                             "node=1 end time-up"}));
}

// Numbers past what 32 bits hold are many minutes, not none: the call goes
// on after the greeting and EXIT writes back what is left of 32767.
TEST_F(ChatProgram, MinutesPastTheNumbersRangeLeaveTheCallItsTime) {
  for (const char* minutes : {"99999999999", "2147483648"}) {
    SCOPED_TRACE(minutes);
    SetUp();
    sim::WriteFile(kDropPath, DropFile(minutes));
    ScriptCleanGreeting();
    sim::TypeKeys("EXIT\r", sim::NowUs() + 170 * sim::kUsPerSecond);  // at 10:02:50
    ASSERT_EQ(RunDoor(), 0);
    // The host's own value goes back: the door counted it as 32767 minutes.
    EXPECT_EQ(Line19(sim::ReadFile(kDropPath)), minutes);
    ASSERT_EQ(LogEvents().size(), 2u);
    EXPECT_EQ(LogEvents()[1], "node=1 end exit minutes=32765");
  }
}

TEST_F(ChatProgram, TimeUsedUpWhileWaitingEndsWithoutWriteBack) {
  sim::WriteFile(kDropPath, DropFile("2"));
  ScriptCleanGreeting();
  const std::string before = sim::ReadFile(kDropPath);
  // Keys every minute keep the inactivity limit away; the time limit ends it.
  for (int i = 1; i <= 5; ++i) sim::TypeKeys("a", sim::NowUs() + i * 60 * sim::kUsPerSecond);
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(sim::NowUs() / (60 * sim::kUsPerSecond) % 60, 2) << "ended at 10:02";
  EXPECT_EQ(sim::ReadFile(kDropPath), before);
  ASSERT_EQ(sim::LogLines().size(), 2u);
  EXPECT_EQ(sim::LogLines()[1], "2000-01-01 10:02:00 +0000 node=1 end time-up\n");
}

// The program starts from its own power-on: a second call in the same
// process, on a new simulated PC but with the door's state as the first call
// left it, sends and shows exactly what the first did.
TEST_F(ChatProgram, SecondCallRunsAsTheFirst) {
  struct Call {
    std::string bytes;
    std::vector<std::string> rows;
  };
  const auto call = [this] {
    ScriptOneTurnThenExit();
    EXPECT_EQ(RunDoor(), 0);
    Call result{Bytes(), {}};
    for (int y = 1; y <= pc::TextVideo::kHeight; ++y) {
      result.rows.push_back(pc::Video.RowBytes(y) + pc::Video.RowAttrs(y));
    }
    return result;
  };
  const Call first = call();
  sim::Reset();
  LocalCaller();
  const Call second = call();
  EXPECT_EQ(second.bytes, first.bytes);
  EXPECT_EQ(second.rows, first.rows);
}

TEST(UpCaseNordicTest, UpperCasesAsciiAndTheSwedishLetters) {
  struct Case {
    uint8_t in, out;
  };
  const Case cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'`', '`'}, {'{', '{'},
                        {148, 153}, {132, 142}, {134, 143}, {153, 153}, {142, 142},
                        {143, 143}, {129, 129}, {130, 130}, {0, 0},     {255, 255}};
  for (const Case& c : cases) EXPECT_EQ(UpCaseNordic(c.in), c.out) << int(c.in);
}

}  // namespace
