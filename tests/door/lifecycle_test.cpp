#include "door/lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "door/dropfile.h"
#include "door/input.h"
#include "door/output.h"
#include "platform/dos.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim_line.h"
#include "serial/uart.h"
#include "support/case_name.h"
#include "support/door_stream.h"
#include "support/door_sys.h"
#include "support/machine.h"
#include "support/trimmed.h"

namespace {

using Texts = std::vector<std::pair<DropField, std::string>>;

// A DOOR.SYS of `n` lines "L1".."Ln" with CR LF, some values given texts.
std::string DropText(const Texts& texts, int n = 52) {
  DoorSys file = DoorSys::Plain(n);
  for (const auto& [field, text] : texts) file.Set(field, text);
  return file.Text();
}

const Texts kLocalCaller = {{DropField::kPort, "COM0:"},
                            {DropField::kRate, "38400"},
                            {DropField::kMinutes, "60"},
                            {DropField::kColours, "15 7 8"}};

const std::string kGuru = "-GURU-MEDiTATiON" + std::string(60, '\xc4');

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    door_stream::Start();
    sim::SetEnvironment({"PATH=C:\\DOS", "VIRVELIN=C:\\BBS"});
  }
  // Runs the door's start as the program does; -1 when it went on.
  static int Start() {
    return sim::Run([] { DoorStart(ParseNodeOption()); });
  }
  static int StartAndStop() {
    return sim::Run([] {
      DoorStart(ParseNodeOption());
      DoorStop();
      DoorHalt(0);
    });
  }
};

// --- The node option ---

struct NodeCase {
  const char* name;
  std::vector<std::string> args;
  int16_t parsed;        // 0: refused
  const char* node_str;  // the node whose drop file is read; the refused argument
};

void PrintTo(const NodeCase& c, std::ostream* os) {
  *os << c.name;
}

class NodeOptionTest : public LifecycleTest, public ::testing::WithParamInterface<NodeCase> {};

// An argument of the node option's form that names no node ends the start
// before any file is read: read as node 1, it would hand this caller node
// 1's drop file, and its write-back.
TEST_P(NodeOptionTest, PicksTheNode) {
  const NodeCase& c = GetParam();
  sim::SetArgs(c.args);
  const std::string node1 = DropText(kLocalCaller);
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", node1);
  if (c.parsed == 0) {
    EXPECT_EQ(StartAndStop(), 99);
    EXPECT_EQ(Trimmed(pc::Video.RowBytes(1)), kGuru);
    EXPECT_EQ(Trimmed(pc::Video.RowBytes(2)), "Bad node option: " + std::string(c.node_str));
    const std::string reason = Trimmed(pc::Video.RowBytes(3));
    EXPECT_EQ(reason.rfind("the node option " + std::string(c.node_str) + " ", 0), 0u) << reason;
    const bool no_number = std::string(c.node_str).find_first_not_of("/-Nn:") == std::string::npos;
    EXPECT_NE(reason.find(no_number ? "names no node" : "is not a node number 1 to 999"),
              std::string::npos)
        << reason;
    EXPECT_EQ(sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS"), node1);
    EXPECT_TRUE(sim::LogLines().empty());
    EXPECT_EQ(door_stream::Bytes(), "");
    return;
  }
  EXPECT_EQ(ParseNodeOption(), c.parsed);
  sim::WriteFile("C:\\BBS\\NODE" + std::string(c.node_str) + "\\DOOR.SYS", node1);
  ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
  EXPECT_EQ(NodeStr, c.node_str);
}

INSTANTIATE_TEST_SUITE_P(
    Args, NodeOptionTest,
    ::testing::Values(
        NodeCase{"None", {}, 1, "1"}, NodeCase{"Slash", {"/N3"}, 3, "3"},
        NodeCase{"DashLower", {"-n3"}, 3, "3"}, NodeCase{"Colon", {"/N:3"}, 3, "3"},
        NodeCase{"DashFive", {"-n5"}, 5, "5"}, NodeCase{"ColonFive", {"/N:5"}, 5, "5"},
        NodeCase{"LeadingZeros", {"/N:007"}, 7, "7"}, NodeCase{"Largest", {"/N999"}, 999, "999"},
        NodeCase{"Zero", {"/N0"}, 0, "/N0"}, NodeCase{"NotANumber", {"/Nx"}, 0, "/Nx"},
        NodeCase{"Letters", {"/Nabc"}, 0, "/Nabc"}, NodeCase{"Empty", {"/N"}, 0, "/N"},
        NodeCase{"EmptyDash", {"-n"}, 0, "-n"}, NodeCase{"ColonEmpty", {"/N:"}, 0, "/N:"},
        NodeCase{"TooLarge", {"/N1000"}, 0, "/N1000"},
        NodeCase{"HostsFolder", {"/N/srv/bbs/node2/"}, 0, "/N/srv/bbs/node2/"},
        NodeCase{"DigitThenJunk", {"-n2x"}, 0, "-n2x"}, NodeCase{"Negative", {"-N-1"}, 0, "-N-1"},
        NodeCase{"Hex", {"/n$1F"}, 0, "/n$1F"},
        NodeCase{"ColonFourDigits", {"/N:1234"}, 0, "/N:1234"},
        NodeCase{"LongerThanSix", {"/N:007xyz"}, 0, "/N:007xyz"},
        NodeCase{"CutBeforeJunk", {"/N:12x"}, 0, "/N:12x"},
        NodeCase{"LastWins", {"/N2", "-n7"}, 7, "7"},
        NodeCase{"RefusedAfterAGoodOne", {"/N7", "/Nx"}, 0, "/Nx"},
        NodeCase{"RefusedBeforeAGoodOne", {"/Nx", "/N7"}, 0, "/Nx"},
        NodeCase{"OthersIgnored", {"/N4", "N5", "/X6", "x/N7", "/"}, 4, "4"},
        NodeCase{"HostOptionsIgnored",
                 {"/N4", "--no-screen", "--com1=fd:5,telnet", "--dropfile=/nodes/n9/door.sys",
                  "--log=-n7.log", "--", "--n8"},
                 4,
                 "4"}),
    CaseName());

// --- Finding the drop file ---

TEST_F(LifecycleTest, HomeFromVariableUpperCased) {
  sim::SetEnvironment({"VIRVELIN=c:\\bbs"});
  sim::SetArgs({"/N3"});
  sim::WriteFile("C:\\BBS\\NODE3\\DOOR.SYS", DropText(kLocalCaller));
  ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
  EXPECT_EQ(HomeDir, "C:\\BBS\\");
  EXPECT_EQ(DropFilePath(), "C:\\BBS\\NODE3\\DOOR.SYS");
  EXPECT_EQ(GetDropField(DropField::kMinutes), "60");
}

TEST_F(LifecycleTest, HomeEndingInColonOrBackslashKeptAsItIs) {
  for (const char* home : {"D:", "D:\\"}) {
    SCOPED_TRACE(home);
    FreshMachine();
    sim::SetEnvironment({std::string("VIRVELIN=") + home});
    sim::WriteFile("D:\\NODE1\\DOOR.SYS", DropText(kLocalCaller));
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
    EXPECT_EQ(HomeDir, home);
  }
}

// --- Fatal errors at start ---

struct FatalCase {
  const char* name;
  std::vector<std::string> env;
  std::string door_sys;  // at C:\BBS\NODE1\<file>; none when empty
  std::string message;
  std::string reason = "";        // the row under the message; none when empty
  std::string file = "DOOR.SYS";  // the drop file's name in the node folder
};

void PrintTo(const FatalCase& c, std::ostream* os) {
  *os << c.name;
}

class FatalStartTest : public LifecycleTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalStartTest, ReportsOnTheConsole) {
  const FatalCase& c = GetParam();
  sim::SetEnvironment(c.env);
  if (!c.door_sys.empty()) sim::WriteFile("C:\\BBS\\NODE1\\" + c.file, c.door_sys);
  EXPECT_EQ(Start(), 99);
  EXPECT_EQ(Trimmed(pc::Video.RowBytes(1)), kGuru);
  // A message wider than the screen goes on in the next row.
  const int rows = static_cast<int>(c.message.size() + 79) / 80;
  std::string shown;
  for (int y = 2; y < 2 + rows; ++y) shown += pc::Video.RowBytes(y);
  EXPECT_EQ(Trimmed(shown), c.message);
  // Why, when the message alone does not say.
  const int reason_rows = c.reason.empty() ? 0 : 1;
  if (reason_rows != 0) {
    EXPECT_EQ(Trimmed(pc::Video.RowBytes(2 + rows)), c.reason);
  }
  EXPECT_EQ(Trimmed(pc::Video.RowBytes(2 + rows + reason_rows)), "");
  EXPECT_EQ(pc::Video.X(), 1);
  EXPECT_EQ(pc::Video.Y(), 2 + rows + reason_rows);
  EXPECT_EQ(door_stream::Bytes(), "");
  EXPECT_FALSE(PortIsOpen);
}

const std::string k70(70, 'A');

INSTANTIATE_TEST_SUITE_P(
    Causes, FatalStartTest,
    ::testing::Values(
        FatalCase{"NoVariable",
                  {"PATH=C:\\DOS"},
                  DropText(kLocalCaller),
                  "No \"vIRVELiN\" enviroment variable."},
        FatalCase{"EmptyVariable",
                  {"VIRVELIN="},
                  DropText(kLocalCaller),
                  "No \"vIRVELiN\" enviroment variable."},
        FatalCase{"LowerCaseName",
                  {"vIRVELiN=C:\\BBS"},
                  DropText(kLocalCaller),
                  "No \"vIRVELiN\" enviroment variable."},
        FatalCase{"NoDropFile", {"VIRVELIN=C:\\BBS"}, "", "Can't read: C:\\BBS\\NODE1\\DOOR.SYS"},
        FatalCase{"HomeCutTo63",
                  {"VIRVELIN=c:\\" + k70},
                  "",
                  "Can't read: C:\\" + k70.substr(0, 60) + "NODE1\\DOOR.SYS"},
        FatalCase{"PortAboveFour",
                  {"VIRVELIN=C:\\BBS"},
                  DropText({{DropField::kPort, "COM5:"}, {DropField::kRate, "2400"}}),
                  "Can't open com port: 5",
                  "DOOR.SYS line 1 names COM5: the door has COM1 to COM4"},
        FatalCase{"RateZero",
                  {"VIRVELIN=C:\\BBS"},
                  DropText({{DropField::kPort, "COM1:"}, {DropField::kRate, "0"}}),
                  "Can't open com port: 1",
                  "DOOR.SYS line 5 (the port rate) reads \"0\": not a rate in bit/s"},
        FatalCase{"RateNegative",
                  {"VIRVELIN=C:\\BBS"},
                  DropText({{DropField::kPort, "COM1:"}, {DropField::kRate, "-1"}}),
                  "Can't open com port: 1",
                  "DOOR.SYS line 5 (the port rate) reads \"-1\": not a rate in bit/s"},
        FatalCase{"RateNotANumber",
                  {"VIRVELIN=C:\\BBS"},
                  DropText({{DropField::kPort, "COM1:"}, {DropField::kRate, "abc"}}),
                  "Can't open com port: 1",
                  "DOOR.SYS line 5 (the port rate) reads \"abc\": not a rate in bit/s"},
        FatalCase{"RatePast32Bits",
                  {"VIRVELIN=C:\\BBS"},
                  DropText({{DropField::kPort, "COM1:"}, {DropField::kRate, "99999999999"}}),
                  "Can't open com port: 1",
                  "DOOR.SYS line 5 (the port rate) reads \"99999999999\": not a rate in bit/s"},
        FatalCase{"NoRate",
                  {"VIRVELIN=C:\\BBS"},
                  DropText({{DropField::kPort, "COM2:"}}, 4),
                  "Can't open com port: 2",
                  "DOOR.SYS line 5 (the port rate) is missing: the file has 4 lines"},
        FatalCase{"OnlyThePort",
                  {"VIRVELIN=C:\\BBS"},
                  "COM1:",
                  "Can't open com port: 1",
                  "DOOR.SYS line 5 (the port rate) is missing: the file has 1 line"},
        FatalCase{"Door32OneLine",
                  {"VIRVELIN=C:\\BBS"},
                  "2\r\n",
                  "Can't open com port: 1",
                  "DOOR32.SYS line 3 (the port rate) is missing: the file has 1 line",
                  "DOOR32.SYS"},
        FatalCase{"DorInfoNoRate",
                  {"VIRVELIN=C:\\BBS"},
                  "BBS\r\nSYS\r\nOP\r\nCOM1\r\n0 BAUD,N,8,1\r\n0\r\nANNA\r\nBERG\r\n",
                  "Can't open com port: 1",
                  "DORINFO1.DEF line 5 (the port rate) reads \"0 BAUD,N,8,1\": not a rate in bit/s",
                  "DORINFO1.DEF"}),
    CaseName());

// --- Port and mode ---

TEST_F(LifecycleTest, PortZeroIsLocalMode) {
  for (const char* line1 : {"COM0:", "COM", "", "COMx:"}) {
    SCOPED_TRACE(line1);
    FreshMachine();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS",
                   DropText({{DropField::kPort, line1}, {DropField::kRate, "19200"}}));
    LocalMode = false;
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
    EXPECT_EQ(ComPort, 0);
    EXPECT_EQ(PortRate, 19200);
    EXPECT_TRUE(LocalMode);
    EXPECT_FALSE(PortIsOpen);
  }
}

struct RemoteCase {
  const char* line1;
  const char* line5;
  int port;
  int32_t port_rate;
  uint32_t line_rate;  // as the UART's divisor makes it
};

TEST_F(LifecycleTest, OtherPortsOpenAtTheCallersRate) {
  const RemoteCase cases[] = {{"COM2:", "19200", 2, 19200, 19200},
                              {"COM1:", "300", 1, 300, 300},
                              {"COM4:", "115200", 4, 115200, 115200},
                              {"COM3:", "38400", 3, 38400, 38400}};
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.line1);
    FreshMachine();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    sim::ScriptedLine& line = sim::AttachLine(c.port);
    sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS",
                   DropText({{DropField::kPort, c.line1}, {DropField::kRate, c.line5}}));
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
    EXPECT_EQ(ComPort, c.port);
    EXPECT_EQ(PortRate, c.port_rate);
    EXPECT_FALSE(LocalMode);
    EXPECT_TRUE(PortIsOpen);
    EXPECT_EQ(PortNumberForTest(), c.port);
    EXPECT_EQ(line.Settings().rate, c.line_rate);
    ClosePort();
  }
}

// --- Time ---

TEST_F(LifecycleTest, MinutesAllowedFromLine19) {
  const std::pair<const char*, int16_t> cases[] = {{"60", 60},
                                                   {"0", 0},
                                                   {"-5", -5},
                                                   {"", 0},
                                                   {"abc", 0},
                                                   {"32767", 32767},
                                                   {"32768", 32767},
                                                   {"99999", 32767},
                                                   {"-32768", -32768},
                                                   {"-99999", -32768},
                                                   {"$FFFFFFFF", -1},
                                                   // Past what 32 bits hold: still more (or fewer)
                                                   // minutes than the door counts, never none.
                                                   {"2147483647", 32767},
                                                   {"2147483648", 32767},
                                                   {"99999999999", 32767},
                                                   {"+99999999999", 32767},
                                                   {"  99999999999", 32767},
                                                   {"0000000000000000000007", 7},
                                                   {"-2147483648", -32768},
                                                   {"-2147483649", -32768},
                                                   {"-99999999999", -32768},
                                                   {"00000000000000000000", 0},
                                                   {"99999999999x", 0},
                                                   {"$123456789", 0}};
  for (const auto& [text, minutes] : cases) {
    SCOPED_TRACE(text);
    FreshMachine();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS",
                   DropText({{DropField::kPort, "COM0:"}, {DropField::kMinutes, text}}));
    ASSERT_EQ(Start(), -1);
    EXPECT_EQ(MinutesAllowed, minutes);
  }
}

struct TimeCase {
  const char* name;
  const char* allowed;
  int start_h, start_m, start_s;
  int now_h, now_m, now_s;
  int16_t left;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.name;
}

class MinutesLeftTest : public LifecycleTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(MinutesLeftTest, FromTheStart) {
  const TimeCase& c = GetParam();
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS",
                 DropText({{DropField::kPort, "COM0:"}, {DropField::kMinutes, c.allowed}}));
  sim::SetTimeOfDay(c.start_h, c.start_m, c.start_s);
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(StartHour, c.start_h);
  EXPECT_EQ(StartMinute, c.start_m);
  sim::SetTimeOfDay(c.now_h, c.now_m, c.now_s);
  EXPECT_EQ(MinutesLeft(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MinutesLeftTest,
    ::testing::Values(TimeCase{"AtOnce", "60", 10, 20, 0, 10, 20, 0, 60},
                      TimeCase{"OneLeft", "60", 10, 20, 0, 11, 19, 0, 1},
                      TimeCase{"NoneLeft", "60", 10, 20, 0, 11, 20, 0, 0},
                      TimeCase{"Overdrawn", "60", 10, 20, 0, 11, 25, 0, -5},
                      TimeCase{"SecondsPlayNoPart", "60", 10, 20, 59, 10, 21, 0, 59},
                      TimeCase{"PastMidnight", "30", 23, 50, 0, 0, 5, 0, 15},
                      TimeCase{"BeforeMidnight", "30", 23, 50, 0, 23, 59, 0, 21},
                      TimeCase{"UnlimitedAtStart", "99999", 10, 0, 0, 10, 0, 0, 32767},
                      TimeCase{"UnlimitedLater", "99999", 10, 0, 0, 10, 30, 0, 32737},
                      TimeCase{"LargestAtMinute59", "32767", 23, 59, 0, 23, 59, 0, 32767},
                      TimeCase{"LargestPastMidnight", "32767", 23, 59, 0, 0, 0, 0, 32766},
                      // From 22:59 the day's turn is not counted, which would
                      // run far past 32767 in 16 bits.
                      TimeCase{"LargestOverTheTurn", "32767", 22, 59, 0, 0, 0, 0, 32767},
                      TimeCase{"MostOverdrawn", "-99999", 10, 0, 0, 10, 1, 0, -32768}),
    CaseName());

// --- Theme colours ---

struct ThemeCase {
  const char* name;
  const char* line41;  // nullptr: the file has only 40 lines
  const char* colours[3];
};

void PrintTo(const ThemeCase& c, std::ostream* os) {
  *os << c.name;
}

class ThemeColourTest : public LifecycleTest, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(ThemeColourTest, FromLine41) {
  const ThemeCase& c = GetParam();
  const Texts texts = {{DropField::kPort, "COM0:"},
                       {DropField::kColours, c.line41 != nullptr ? c.line41 : ""}};
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DropText(texts, c.line41 != nullptr ? 52 : 40));
  ASSERT_EQ(Start(), -1);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(ThemeColour[k], c.colours[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Line41, ThemeColourTest,
    ::testing::Values(
        ThemeCase{"Three", "15 9 4", {"\x1b[0;1;37m", "\x1b[0;1;34m", "\x1b[0;31m"}},
        ThemeCase{"OneAlone", "7", {"\x1b[0;37m", "\x1b[0;30m", "\x1b[0;30m"}},
        ThemeCase{"TwoSpaces", "7  12", {"\x1b[0;37m", "\x1b[0;30m", "\x1b[0;1;31m"}},
        ThemeCase{"LeadingSpace", " 7", {"\x1b[0;30m", "\x1b[0;37m", "\x1b[0;30m"}},
        ThemeCase{"Missing", nullptr, {"\x1b[0;30m", "\x1b[0;30m", "\x1b[0;30m"}},
        ThemeCase{"Blank", "", {"\x1b[0;30m", "\x1b[0;30m", "\x1b[0;30m"}},
        ThemeCase{"FourTokens", "1 2 3 4", {"\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m"}},
        ThemeCase{"Blinking", "143 128", {"\x1b[5;1;37m", "\x1b[5;30m", "\x1b[0;30m"}},
        ThemeCase{"LowByte", "263 8", {"\x1b[0;37m", "\x1b[0;1;30m", "\x1b[0;30m"}},
        ThemeCase{"NotANumber", "x 14", {"\x1b[0;30m", "\x1b[0;1;33m", "\x1b[0;30m"}},
        // Only the first 10 characters count: the rest of the line is never
        // seen, however it goes on.
        ThemeCase{
            "TokenLongerThanTen", "00000000072 9 9", {"\x1b[0;37m", "\x1b[0;30m", "\x1b[0;30m"}},
        ThemeCase{"CutAtTen", "1 2 0000078", {"\x1b[0;34m", "\x1b[0;32m", "\x1b[0;37m"}}),
    CaseName());

// --- The stop at EXIT ---

TEST_F(LifecycleTest, StopWritesMinutesLeftBack) {
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DropText(kLocalCaller) +
                                                 "\x1a"
                                                 "kept");
  sim::SetTimeOfDay(10, 20);
  ASSERT_EQ(Start(), -1);
  sim::SetTimeOfDay(11, 1, 30);
  EXPECT_EQ(sim::Run([] {
              DoorStop();
              DoorHalt(0);
            }),
            0);
  Texts after = kLocalCaller;
  after[2].second = "19";
  EXPECT_EQ(sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS"), DropText(after) +
                                                           "\x1a"
                                                           "kept");
  EXPECT_EQ(GetDropField(DropField::kPort), "");  // the lines are let go
  EXPECT_EQ(sim::Beeps(), 0);
  EXPECT_EQ(door_stream::Bytes(), "");
}

TEST_F(LifecycleTest, StopClosesTheCallersPort) {
  sim::ScriptedLine& line = sim::AttachLine(2);
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DropText({{DropField::kPort, "COM2:"},
                                                       {DropField::kRate, "2400"},
                                                       {DropField::kMinutes, "30"}}));
  const InterruptHandler old_vector = GetVector(0x0B);
  const uint8_t old_mask = PortIn(0x21);
  sim::SetTimeOfDay(8, 0);
  ASSERT_EQ(Start(), -1);
  ASSERT_TRUE(PortIsOpen);
  EXPECT_EQ(line.Settings().rate, 2400u);
  EXPECT_NE(GetVector(0x0B), old_vector);
  EXPECT_NE(PortIn(0x21), old_mask);
  sim::SetTimeOfDay(8, 5);
  EXPECT_EQ(sim::Run([] { DoorStop(); }), -1);
  EXPECT_FALSE(PortIsOpen);
  EXPECT_EQ(GetVector(0x0B), old_vector);
  EXPECT_EQ(PortIn(0x21), old_mask);
  EXPECT_EQ(sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS"), DropText({{DropField::kPort, "COM2:"},
                                                                 {DropField::kRate, "2400"},
                                                                 {DropField::kMinutes, "25"}}));
  EXPECT_EQ(door_stream::Bytes(), "");
}

struct StopFailCase {
  const char* name;
  void (*arrange)();
};

void PrintTo(const StopFailCase& c, std::ostream* os) {
  *os << c.name;
}

class StopFailTest : public LifecycleTest, public ::testing::WithParamInterface<StopFailCase> {};

TEST_P(StopFailTest, OneBeepThenOrdinaryEnd) {
  const std::string before = DropText(kLocalCaller);
  sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", before);
  sim::SetTimeOfDay(10, 20);
  void (*arrange)() = GetParam().arrange;
  EXPECT_EQ(sim::Run([arrange] {
              DoorStart(ParseNodeOption());
              arrange();
              DoorStop();
              DoorHalt(0);
            }),
            0);
  EXPECT_EQ(sim::Beeps(), 1);
  EXPECT_EQ(sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS"), before);
  EXPECT_EQ(Trimmed(pc::Video.RowBytes(1)), "");  // a beep, not a message
  EXPECT_EQ(door_stream::Bytes(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StopFailTest,
    ::testing::Values(StopFailCase{"CreateFails", [] { sim::FailNextCreate(); }},
                      StopFailCase{"DiskFull", [] { sim::LimitWriteBytes(50); }}),
    CaseName());

}  // namespace

// --- The minutes written back ---

// A value the door counted as the most (or fewest) minutes it holds goes
// back as the host wrote it: 99999 for unlimited stays unlimited.
TEST_F(LifecycleTest, ClampedMinutesGoBackAsTheHostWroteThem) {
  struct Case {
    const char* line19;
    const char* after;
  };
  for (const Case& c : {Case{"99999", "99999"}, Case{"32768", "32768"}, Case{"-99999", "-99999"},
                        Case{"-32769", "-32769"}, Case{"32767", "32757"}, Case{"-32768", "-32768"},
                        Case{"60", "50"}}) {
    SCOPED_TRACE(c.line19);
    SetUp();
    Texts texts = kLocalCaller;
    texts[2].second = c.line19;
    sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", DropText(texts));
    sim::SetTimeOfDay(10, 0);
    ASSERT_EQ(Start(), -1);
    sim::SetTimeOfDay(10, 10);
    EXPECT_EQ(sim::Run([] {
                DoorStop();
                DoorHalt(0);
              }),
              0);
    texts[2].second = c.after;
    EXPECT_EQ(sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS"), DropText(texts));
  }
}

// --- A call without a drop file ---

class GivenCallTest : public LifecycleTest {};

// The caller on COM1 as the host names it, with its minutes; no file is
// read or written, a node folder's DOOR.SYS included.
TEST_F(GivenCallTest, CallerOnComOneWithoutAFile) {
  struct Case {
    const char* minutes;  // as given; "" for none
    std::vector<std::string> args;
    int16_t allowed;
    const char* node;
  };
  for (const Case& c :
       {Case{"5", {}, 5, "1"}, Case{"", {}, 60, "1"}, Case{"99999", {}, 32767, "1"},
        Case{"-99999", {}, -32768, "1"}, Case{"0", {}, 0, "1"}, Case{"30", {"/N7"}, 30, "7"}}) {
    SCOPED_TRACE(c.minutes);
    SetUp();
    sim::SetArgs(c.args);
    sim::SetHostCaller("Anna Berg", c.minutes);
    sim::ScriptedLine& line = sim::AttachLine(1);
    const std::string node_file = DropText(kLocalCaller);
    const std::string node_path = std::string("C:\\BBS\\NODE") + c.node + "\\DOOR.SYS";
    sim::WriteFile(node_path, node_file);
    sim::SetTimeOfDay(10, 0);
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2) << pc::Video.RowBytes(3);
    EXPECT_EQ(DropFileFormat, &kNoDropFile);
    EXPECT_EQ(NodeStr, c.node);
    EXPECT_EQ(ComPort, 1);
    EXPECT_FALSE(LocalMode);
    EXPECT_TRUE(PortIsOpen);
    EXPECT_EQ(line.Settings().rate, 115200);
    EXPECT_EQ(GetDropField(DropField::kName), "Anna Berg");
    EXPECT_EQ(MinutesAllowed, c.allowed);
    ASSERT_EQ(sim::LogLines().size(), 1u);
    EXPECT_NE(sim::LogLines()[0].find("node=" + std::string(c.node) +
                                      " start name=\"Anna Berg\" port=COM1 rate=115200 minutes=" +
                                      std::to_string(c.allowed)),
              std::string::npos)
        << sim::LogLines()[0];
    sim::SetTimeOfDay(10, 0, 30);
    EXPECT_EQ(sim::Run([] {
                DoorStop();
                DoorHalt(0);
              }),
              0);
    EXPECT_EQ(sim::Beeps(), 0);
    EXPECT_EQ(sim::ReadFile(node_path), node_file);
    ASSERT_EQ(sim::LogLines().size(), 2u);
    EXPECT_NE(sim::LogLines()[1].find("end exit minutes=" + std::to_string(c.allowed)),
              std::string::npos)
        << sim::LogLines()[1];
  }
}

// The name is cut as a drop file's line is.
TEST_F(GivenCallTest, NameCutAsALine) {
  sim::SetHostCaller(std::string(50, 'N'));
  sim::AttachLine(1);
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(GetDropField(DropField::kName).Str(), std::string(kDropLineMax, 'N'));
  // The door's own lines are never written anywhere.
  EXPECT_FALSE(DropFileWrite());
}

// The home is only where the drop file is: a service without a BBS has
// none to give.
TEST_F(GivenCallTest, NeedsNoHome) {
  sim::SetEnvironment({"PATH=C:\\DOS"});
  sim::SetHostCaller("Anna", "5");
  sim::AttachLine(1);
  ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
  EXPECT_EQ(MinutesAllowed, 5);
  EXPECT_EQ(HomeDir, "");
}
