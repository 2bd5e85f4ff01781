// The sysop at the local console during a call, on the simulated PC: the
// keys that give or take the caller's time or hang the caller up, the
// status line and its help, and that none of it reaches the caller.
#include "door/sysop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.h"
#include "door/lifecycle.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "serial/uart.h"
#include "support/call_results.h"
#include "support/door_sys.h"
#include "support/machine.h"

namespace {

constexpr const char* kDropPath = "C:\\BBS\\NODE1\\DOOR.SYS";
constexpr int64_t kSecond = sim::kUsPerSecond;

// The seconds an "idle N s" in the status line gives; -1 without one.
int IdleSeconds(const std::string& status) {
  const size_t at = status.find("idle ");
  if (at == std::string::npos) return -1;
  return std::stoi(status.substr(at + 5));
}

class Sysop : public testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    sim::SetTimeOfDay(10, 0);
    sim::WriteFile(kDropPath, DoorSys().Text());
    start_ = sim::NowUs();
  }

  // Every key comes well after the opening screen, while the door waits.
  int64_t At(int seconds) const { return start_ + seconds * kSecond; }

  // The status line as it stands at `seconds`, kept in `into`.
  void StatusAt(int seconds, std::string& into) {
    sim::At(At(seconds), [&into] { into = sim::StatusText(); });
  }

  static int RunDoor() {
    return sim::Run([] { VuffelMain(); });
  }

  int64_t start_ = 0;
};

TEST_F(Sysop, ArrowsAndPageKeysGiveAndTakeMinutesThatAreWrittenBack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> keys;
    const char* written_back;  // at 10:02:50, 58 minutes are left without a key
    const char* shown;         // minutes in the status line after the keys
  };
  const Case cases[] = {
      {"Up", {kScanUp}, "59", "61 min left"},
      {"Up twice", {kScanUp, kScanUp}, "60", "62 min left"},
      {"Down", {kScanDown}, "57", "59 min left"},
      {"PgUp", {kScanPgUp}, "63", "65 min left"},
      {"PgDn", {kScanPgDn}, "53", "55 min left"},
      {"PgUp then Down", {kScanPgUp, kScanDown}, "62", "64 min left"},
      {"other keys give nothing", {75, 77, 71, 79, 60}, "58", "60 min left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (uint8_t scan : c.keys) sim::PressExtendedKey(scan, At(20));
    std::string status;
    StatusAt(21, status);
    sim::TypeKeys("EXIT\r", At(170));
    ASSERT_EQ(RunDoor(), 0);
    EXPECT_NE(status.find(c.shown), std::string::npos) << status;
    EXPECT_EQ(Line19(sim::ReadFile(kDropPath)), c.written_back);
    ASSERT_EQ(LogEvents().size(), 2u);
    EXPECT_EQ(LogEvents()[1], std::string("node=1 end exit minutes=") + c.written_back);
  }
}

// A sysop's key shows in the status line at once, not at the next second
// of the idle count: the line a tenth of a second after the key differs
// from the one a tenth before it by what the key changed alone.
TEST_F(Sysop, StatusLineFollowsTheSysopsKeyWithinTheSecond) {
  struct Case {
    const char* name;
    uint8_t scan;
    const char* after;  // in the line after the key; before it, 60 minutes are left
  };
  const Case cases[] = {
      {"Up", kScanUp, "61 min left"},     {"Down", kScanDown, "59 min left"},
      {"PgUp", kScanPgUp, "65 min left"}, {"PgDn", kScanPgDn, "55 min left"},
      {"F9", kScanF9, SysopHelpText},
  };
  constexpr int64_t kTenth = kSecond / 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int64_t key = At(20) + 5 * kTenth;
    std::string before;
    std::string after;
    sim::At(key - kTenth, [&before] { before = sim::StatusText(); });
    sim::PressExtendedKey(c.scan, key);
    sim::At(key + kTenth, [&after] { after = sim::StatusText(); });
    sim::TypeKeys("EXIT\r", At(30));
    ASSERT_EQ(RunDoor(), 0);
    ASSERT_NE(before.find(" 60 min left  idle "), std::string::npos) << before;
    EXPECT_NE(after.find(c.after), std::string::npos) << after;
    // The idle count stood still between the two looks, so nothing but the
    // key can have made the line new.
    if (IdleSeconds(after) >= 0) {
      EXPECT_EQ(IdleSeconds(after), IdleSeconds(before));
    }
  }
}

// Taking the caller's last minutes ends the call as used-up time does.
TEST_F(Sysop, TakingTheLastMinutesEndsTheCallAsTimeUsedUp) {
  sim::WriteFile(kDropPath, DoorSys().Minutes("3").Text());
  const std::string before = sim::ReadFile(kDropPath);
  sim::PressExtendedKey(kScanPgDn, At(20));
  sim::TypeKeys("EXIT\r", At(60));
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_LT(sim::NowUs(), At(21));
  EXPECT_EQ(sim::ReadFile(kDropPath), before);
  ASSERT_EQ(LogEvents().size(), 2u);
  EXPECT_EQ(LogEvents()[1], "node=1 end time-up");
}

TEST_F(Sysop, AltHHangsUpWithExitCodeZeroNothingWrittenBack) {
  const std::string before = sim::ReadFile(kDropPath);
  sim::PressExtendedKey(kScanUp, At(20));
  sim::PressExtendedKey(kScanAltH, At(30));
  sim::TypeKeys("EXIT\r", At(60));
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_LT(sim::NowUs(), At(31));
  EXPECT_EQ(sim::ReadFile(kDropPath), before);
  EXPECT_EQ(LogEvents(), (std::vector<std::string>{
                             "node=1 start name=\"Anna Berg\" port=local rate=38400 minutes=60",
                             "node=1 end hangup"}));
}

TEST_F(Sysop, StatusLineSaysWhoWhereHowLongAndCountsDownTheIdleSeconds) {
  std::string first;
  std::string later;
  std::string after_key;
  StatusAt(20, first);
  StatusAt(80, later);
  sim::TypeKeys("a", At(81));
  StatusAt(82, after_key);
  sim::TypeKeys("\rEXIT\r", At(90));
  ASSERT_EQ(RunDoor(), 0);

  EXPECT_EQ(first.substr(0, first.find("idle ")), " Anna Berg  node 1  local  60 min left  ");
  EXPECT_EQ(later.substr(0, later.find("idle ")), " Anna Berg  node 1  local  59 min left  ");
  const int idle = IdleSeconds(first);
  EXPECT_GT(idle, 280);
  EXPECT_LE(idle, 300);
  EXPECT_NEAR(IdleSeconds(later), idle - 60, 1);
  // A key starts the limit again.
  EXPECT_NEAR(IdleSeconds(after_key), 299, 1);
  EXPECT_LE(first.size(), 80u);
}

TEST_F(Sysop, StatusLineOfARemoteCallNamesPortRateAndLine) {
  sim::SetLineName("listen:2323,telnet");
  sim::WriteFile(kDropPath, DoorSys().Port("COM1:").Rate("19200").Name("Kalle Anka").Text());
  sim::ScriptedLine& line = sim::AttachLine(1);
  std::string status;
  StatusAt(20, status);
  line.Arrive("EXIT\r", At(30));
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(status.substr(0, status.find("idle ")),
            " Kalle Anka  node 1  COM1 19200 listen:2323,telnet  60 min left  ");

  // A line too long for the rest gives way: the status line stays 80 wide
  // and keeps the minutes and idle seconds.
  SetUp();
  sim::SetLineName(std::string(100, 'x'));
  sim::WriteFile(kDropPath, DoorSys().Port("COM1:").Name(std::string(40, 'N')).Text());
  sim::AttachLine(1).Arrive("EXIT\r", At(30));
  StatusAt(20, status);
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(status.size(), 80u);
  EXPECT_EQ(status.substr(0, 26), " " + std::string(24, 'N') + " ");
  EXPECT_NE(status.find("  60 min left  idle "), std::string::npos) << status;
}

TEST_F(Sysop, F1ShowsAndHidesTheStatusLineF9ItsHelp) {
  struct Case {
    const char* name;
    bool status_row;  // the sysop's screen has a row below the door's
    std::vector<uint8_t> keys;
    bool shown;
    bool help;
  };
  const Case cases[] = {
      {"below the screen: shown", true, {}, true, false},
      {"over row 25: hidden until asked", false, {}, false, false},
      {"F1 shows it", false, {kScanF1}, true, false},
      {"F1 again hides it", false, {kScanF1, kScanF1}, false, false},
      {"F1 hides it below the screen", true, {kScanF1}, false, false},
      {"F9 brings the help up", false, {kScanF9}, true, true},
      {"F9 again takes it away, hidden as before", false, {kScanF9, kScanF9}, false, false},
      {"F9 on a shown line, then F9", true, {kScanF9, kScanF9}, true, false},
      {"F1 after F9 hides line and help", false, {kScanF9, kScanF1}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::SetStatusRow(c.status_row);
    for (uint8_t scan : c.keys) sim::PressExtendedKey(scan, At(20));
    bool shown = !c.shown;
    std::string text;
    sim::At(At(21), [&] {
      shown = sim::StatusShown();
      text = sim::StatusText();
    });
    sim::TypeKeys("EXIT\r", At(30));
    ASSERT_EQ(RunDoor(), 0);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(text == SysopHelpText, c.help) << text;
  }
  EXPECT_LE(std::string(SysopHelpText).size(), 80u);
}

// The caller's line gets exactly what it gets without the sysop: keys
// pressed, the status line shown and its help brought up change nothing
// it receives; and what the caller sends is never a sysop key.
TEST_F(Sysop, NothingOfItReachesTheCallerAndTheCallerHasNoSysopKeys) {
  const auto call = [this](bool sysop) {
    SetUp();
    sim::ScriptRandom(std::vector<int32_t>(40, 0));
    sim::SetStatusRow(true);
    sim::WriteFile(kDropPath, DoorSys().Port("COM1:").Rate("19200").Text());
    sim::ScriptedLine& line = sim::AttachLine(1);
    // A NUL and the scan codes of Alt-H and Up from the caller are bytes.
    line.Arrive(std::string("hej\r\0#\0Hdu\r", 11), At(20));
    if (sysop) {
      for (uint8_t scan : {kScanF9, kScanUp, kScanF9, kScanF1, kScanPgDn, kScanF1, kScanDown})
        sim::PressExtendedKey(scan, At(22));
    }
    line.Arrive("EXIT\r", At(150));
    EXPECT_EQ(RunDoor(), 0);
    return line.SentText();
  };
  const std::string without = call(false);
  const std::string minutes_without = Line19(sim::ReadFile(kDropPath));
  const std::string with = call(true);
  EXPECT_EQ(with, without);
  EXPECT_NE(with.find("hej\r\n#Hdu\r\n"), std::string::npos);
  EXPECT_EQ(minutes_without, "58");
  EXPECT_EQ(Line19(sim::ReadFile(kDropPath)), "53");  // +1 -5 -1
}

TEST_F(Sysop, HangUpOfARemoteCallerDropsDtrSendsNothingAndGivesThePortBack) {
  sim::WriteFile(kDropPath, DoorSys().Port("COM1:").Rate("19200").Text());
  sim::ScriptedLine& line = sim::AttachLine(1);
  size_t sent_before = 0;
  sim::At(At(30), [&] { sent_before = line.Sent().size(); });
  sim::PressExtendedKey(kScanAltH, At(30));
  line.Arrive("EXIT\r", At(60));
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_GT(sent_before, 0u);
  EXPECT_EQ(line.Sent().size(), sent_before);
  EXPECT_FALSE(PortIsOpen);
  EXPECT_FALSE(line.Dtr());
  EXPECT_TRUE(line.Rts());
  ASSERT_EQ(LogEvents().size(), 2u);
  EXPECT_EQ(LogEvents()[1], "node=1 end hangup");
}

}  // namespace
