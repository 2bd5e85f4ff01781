// The call log as the door writes it: the start line, one end line on
// every way out with its reason, a failed write-back with the host's reason,
// and caller names that cannot forge a line.
#include "door/calllog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/sim/sim_line.h"
#include "support/door_sys.h"
#include "support/machine.h"

namespace {

constexpr int64_t kSecond = sim::kUsPerSecond;

// The log's lines without their time stamp ("2000-01-01 10:00:00 +0000 ")
// and line end.
std::vector<std::string> Events() {
  std::vector<std::string> out;
  for (const std::string& line : sim::LogLines()) out.push_back(line.substr(26, line.size() - 27));
  return out;
}

class CallLog : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    sim::SetTimeOfDay(10, 0);
  }
  // The door's start, then waiting for keys for good, as the chat does.
  static int StartAndWait() {
    return sim::Run([] {
      DoorInit();
      DoorStart(ParseNodeOption());
      for (;;) GetKey();
    });
  }
};

const char* const kLocalStart = "node=1 start name=\"Anna Berg\" port=local rate=38400 minutes=60";
const char* const kRemoteStart = "node=1 start name=\"Anna Berg\" port=COM1 rate=38400 minutes=60";

TEST_F(CallLog, StartAndEndLinesAsWritten) {
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DoorSys().Text());
  sim::PressCtrlBreak(sim::NowUs() + 90 * kSecond);
  EXPECT_EQ(StartAndWait(), 255);
  EXPECT_EQ(sim::LogLines(), (std::vector<std::string>{
                                 "2000-01-01 10:00:00 +0000 " + std::string(kLocalStart) + "\n",
                                 "2000-01-01 10:01:30 +0000 node=1 end ctrl-break\n"}));
}

TEST_F(CallLog, CallOverMidnightEndsTheNextDay) {
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DoorSys().Text());
  sim::SetTimeOfDay(23, 59, 30);
  EXPECT_EQ(StartAndWait(), 0);  // inactivity, five minutes later
  ASSERT_EQ(sim::LogLines().size(), 2u);
  EXPECT_EQ(sim::LogLines()[0].substr(0, 26), "2000-01-01 23:59:30 +0000 ");
  EXPECT_EQ(sim::LogLines()[1].substr(0, 17), "2000-01-02 00:04:");
  EXPECT_EQ(Events()[1], "node=1 end inactivity");
}

// Every way out gives exactly one end line, after the start line when the
// start got that far.
struct WayOut {
  const char* name;
  std::string port;                             // drop-file line 1; "" for no drop file
  std::vector<std::string> env;                 // the environment
  std::function<void(sim::ScriptedLine*)> act;  // what happens during the call
  int code;
  std::vector<std::string> events;
};

void PrintTo(const WayOut& w, std::ostream* os) {
  *os << w.name;
}

class CallLogWayOut : public CallLog, public ::testing::WithParamInterface<WayOut> {};

// Every way out writes one end line, with its reason.
TEST_P(CallLogWayOut, EndLine) {
  const WayOut& w = GetParam();
  sim::SetEnvironment(w.env);
  if (!w.port.empty()) sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DoorSys().Port(w.port).Text());
  sim::ScriptedLine* line = w.port == "COM1:" ? &sim::AttachLine(1) : nullptr;
  w.act(line);
  EXPECT_EQ(StartAndWait(), w.code);
  EXPECT_EQ(Events(), w.events);
}

const std::vector<std::string> kHome = {"VIRVELIN=C:\\BBS"};

// What the POSIX host does when SIGHUP or SIGTERM comes: with a caller's
// line it drops the carrier, which the door then finds; without one it ends
// the program itself at the next wait.
void HostSignal(HostEnd cause, sim::ScriptedLine* line) {
  sim::At(sim::NowUs() + 10 * kSecond, [cause, line] {
    pc::NoteHostEnd(cause);
    if (line != nullptr) {
      line->SetDcd(false);
    } else {
      ExitProgram(0);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CallLogWayOut,
    ::testing::Values(
        WayOut{"Inactivity",
               "COM0:",
               kHome,
               [](sim::ScriptedLine*) {},
               0,
               {kLocalStart, "node=1 end inactivity"}},
        WayOut{"CarrierLost",
               "COM1:",
               kHome,
               [](sim::ScriptedLine* l) { l->SetDcd(false, sim::NowUs() + 10 * kSecond); },
               0,
               {kRemoteStart, "node=1 end carrier-lost"}},
        WayOut{"SighupCutTheCarrier",
               "COM1:",
               kHome,
               [](sim::ScriptedLine* l) { HostSignal(HostEnd::kHangup, l); },
               0,
               {kRemoteStart, "node=1 end sighup"}},
        WayOut{"SigtermCutTheCarrier",
               "COM1:",
               kHome,
               [](sim::ScriptedLine* l) { HostSignal(HostEnd::kTerminate, l); },
               0,
               {kRemoteStart, "node=1 end sigterm"}},
        WayOut{"SighupInLocalMode",
               "COM0:",
               kHome,
               [](sim::ScriptedLine*) { HostSignal(HostEnd::kHangup, nullptr); },
               0,
               {kLocalStart, "node=1 end sighup"}},
        WayOut{"SigtermInLocalMode",
               "COM0:",
               kHome,
               [](sim::ScriptedLine*) { HostSignal(HostEnd::kTerminate, nullptr); },
               0,
               {kLocalStart, "node=1 end sigterm"}},
        WayOut{"CtrlBreak",
               "COM1:",
               kHome,
               [](sim::ScriptedLine*) { sim::PressCtrlBreak(sim::NowUs() + 10 * kSecond); },
               255,
               {kRemoteStart, "node=1 end ctrl-break"}},
        WayOut{"FatalNoVariable",
               "COM0:",
               {"PATH=C:\\DOS"},
               [](sim::ScriptedLine*) {},
               99,
               {"node=1 end fatal message=\"No \\\"vIRVELiN\\\" enviroment variable.\""}},
        WayOut{"FatalNoDropFile",
               "",
               kHome,
               [](sim::ScriptedLine*) {},
               99,
               {"node=1 end fatal message=\"Can't read: C:\\\\BBS\\\\NODE1\\\\DOOR.SYS\""}},
        WayOut{"FatalPort",
               "COM5:",
               kHome,
               [](sim::ScriptedLine*) {},
               99,
               {"node=1 end fatal message=\"Can't open com port: 5\""}},
        // The report is cut short by a Ctrl-Break, but the way out began
        // with the fatal error.
        WayOut{"CtrlBreakDuringTheFatalReport",
               "COM5:",
               kHome,
               [](sim::ScriptedLine*) { pc::RequestBreak(); },
               255,
               {"node=1 end fatal message=\"Can't open com port: 5\""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallLog, ExitWithTheMinutesWrittenBack) {
  sim::SetArgs({"/N7"});
  sim::WriteFile("C:\\BBS\\NODE7\\DOOR.SYS", DoorSys().Text());
  EXPECT_EQ(sim::Run([] {
              DoorInit();
              DoorStart(ParseNodeOption());
              WaitMs(5 * 60 * 1000);
              DoorStop();
              DoorHalt(0);
            }),
            0);
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "node=7 start name=\"Anna Berg\" port=local rate=38400 minutes=60",
                          "node=7 end exit minutes=55"}));
  EXPECT_EQ(sim::CrashLogText(), "node=7 end crash signal=");
}

// A write-back that fails is logged with the host's reason, before the end.
struct WriteBackCase {
  const char* name;
  void (*arrange)();
  const char* reason;
};

void PrintTo(const WriteBackCase& c, std::ostream* os) {
  *os << c.name;
}

class CallLogWriteBack : public CallLog, public ::testing::WithParamInterface<WriteBackCase> {};

// A failed write-back logs its reason before the end line.
TEST_P(CallLogWriteBack, ReasonBeforeEnd) {
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DoorSys().Text());
  EXPECT_EQ(sim::Run([] {
              DoorInit();
              DoorStart(ParseNodeOption());
              GetParam().arrange();
              DoorStop();
              DoorHalt(0);
            }),
            0);
  EXPECT_EQ(sim::Beeps(), 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{kLocalStart,
                                                "node=1 write-back-failed reason=\"" +
                                                    std::string(GetParam().reason) + "\"",
                                                "node=1 end exit minutes=60"}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CallLogWriteBack,
    ::testing::Values(WriteBackCase{"CreateFails", [] { sim::FailNextCreate(); },
                                    "create: Read-only file system"},
                      WriteBackCase{"DiskFull", [] { sim::LimitWriteBytes(50); },
                                    "write: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller's name goes in as given, but nothing in it can end the line or
// the quoted value early; code page 437 comes out as UTF-8.
struct NameCase {
  const char* name;
  std::string given;
  std::string logged;  // the start line's name value as the log holds it
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class CallLogName : public CallLog, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CallLogName, CannotForgeALine) {
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DoorSys().Text());
  ASSERT_EQ(sim::Run([] {
              DoorStart(1);
              DoorLogStart(GetParam().given, ComPort, PortRate, MinutesLeft());
            }),
            -1);
  ASSERT_EQ(sim::LogLines().size(), 2u);
  const std::string& line = sim::LogLines()[1];
  EXPECT_EQ(line, "2000-01-01 10:00:00 +0000 node=1 start name=" + GetParam().logged +
                      " port=local rate=38400 minutes=60\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, CallLogName,
    ::testing::Values(
        NameCase{"Plain", "Anna Berg", "\"Anna Berg\""}, NameCase{"Empty", "", "\"\""},
        NameCase{"Newline", "Anna\nBerg", "\"Anna\\x0ABerg\""},
        NameCase{"ForgedLine", "Eve\r\n2000-01-01 10:00:00 +0000 node=2 end exit minutes=99",
                 "\"Eve\\x0D\\x0A2000-01-01 10:00:00 +0000 node=2 end exit minutes=99\""},
        NameCase{"QuoteAndBackslash", "Say \"hi\" \\ bye", "\"Say \\\"hi\\\" \\\\ bye\""},
        NameCase{"ForgedField", "x\" minutes=\"999", "\"x\\\" minutes=\\\"999\""},
        NameCase{"EscapeAndDelete", "\x1b[2J\x07\x7f", "\"\\x1B[2J\\x07\\x7F\""},
        NameCase{"SwedishLetters",
                 "\x8f"
                 "sa \x99"
                 "berg \x86\x84\x94",
                 "\"\xc3\x85sa \xc3\x96"
                 "berg \xc3\xa5\xc3\xa4\xc3\xb6\""},
        NameCase{"HighBytes", "\xc4\xff", "\"\xe2\x94\x80\xc2\xa0\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
