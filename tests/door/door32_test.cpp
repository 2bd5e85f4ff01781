// DOOR32.SYS and a drop file the host names: which file the door reads,
// what it takes from a DOOR32.SYS, where the caller is, and that the door
// never rewrites a DOOR32.SYS.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "door/calllog.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "door/output.h"
#include "platform/dos.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "serial/uart.h"
#include "support/case_name.h"
#include "support/door_sys.h"
#include "support/home_start.h"
#include "support/machine.h"

namespace {

constexpr const char* kNode1 = "C:\\BBS\\NODE1\\";
const std::string kGuru = "-GURU-MEDiTATiON" + std::string(60, '\xc4');

class Door32Test : public HomeStartTest {
 protected:
  static void WriteDoor32(const std::string& text, const std::string& name = "DOOR32.SYS") {
    sim::WriteFile(std::string(kNode1) + name, text);
  }
};

// --- Where the caller is ---

struct CommCase {
  const char* name;
  const char* comm_type;
  const char* handle;
  bool sysop_names_line;               // the sysop named COM1's line (--com1=stdio, say)
  bool remote;                         // the caller on COM1, else local mode
  std::optional<int32_t> handed_over;  // what COM1 opens on, when the file says
};

void PrintTo(const CommCase& c, std::ostream* os) {
  *os << c.name;
}

class Door32CommTest : public Door32Test, public ::testing::WithParamInterface<CommCase> {};

TEST_P(Door32CommTest, CallerOnTheHandleTheFileNames) {
  const CommCase& c = GetParam();
  sim::NamePortLine(1, c.sysop_names_line);
  sim::ScriptedLine& line = sim::AttachLine(1);
  WriteDoor32(Door32Sys().CommType(c.comm_type).Handle(c.handle).Rate("19200").Text());
  ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
  EXPECT_EQ(LocalMode, !c.remote);
  EXPECT_EQ(ComPort, c.remote ? 1 : 0);
  EXPECT_EQ(PortIsOpen, c.remote);
  EXPECT_EQ(PortRate, 19200);
  if (c.remote) {
    EXPECT_EQ(line.Settings().rate, 19200u);
  }
  EXPECT_EQ(sim::HandedOver(1), c.handed_over);
  for (int port = 2; port <= 4; ++port) EXPECT_EQ(sim::HandedOver(port), std::nullopt);
  EXPECT_EQ(sim::LogLines().size(), 1u);
  EXPECT_NE(sim::LogLines()[0].find(c.remote ? " port=COM1 " : " port=local "), std::string::npos)
      << sim::LogLines()[0];
}

INSTANTIATE_TEST_SUITE_P(
    CommTypes, Door32CommTest,
    ::testing::Values(CommCase{"TelnetOnASocket", "2", "5", false, true, 5},
                      CommCase{"TelnetOnStdio", "2", "-1", false, true, -1},
                      // The sysop's line wins over the handle; the file still says it.
                      CommCase{"TelnetWithTheSysopsLine", "2", "5", true, true, 5},
                      CommCase{"SerialDescriptor", "1", "7", false, true, 7},
                      CommCase{"SerialWithoutHandle", "1", "-1", false, true, -1},
                      CommCase{"DescriptorZero", "2", "0", false, true, 0},
                      CommCase{"NoHandleLine", "2", "", false, true, -1},
                      CommCase{"HandleNotANumber", "2", "socket", false, true, -1},
                      CommCase{"OtherTypeIsACaller", "3", "4", false, true, 4},
                      CommCase{"Local", "0", "-1", false, false, std::nullopt},
                      CommCase{"LocalWithAHandle", "0", "5", false, false, std::nullopt},
                      // A host that runs the door on a terminal and writes 0: the sysop's
                      // line for COM1 puts the caller there.
                      CommCase{"LocalOnTheSysopsLine", "0", "-1", true, true, std::nullopt}),
    CaseName());

// --- What the file holds, however its lines end ---

TEST_F(Door32Test, NameMinutesAndNodeWithEveryLineEnd) {
  for (const char* ending : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(ending)));
    SetUp();
    sim::AttachLine(1);
    WriteDoor32(Door32Sys()
                    .Name("Kalle Anka")
                    .Set(7, "kalle")  // the alias
                    .Minutes("45")
                    .Node("3")
                    .Ending(ending)
                    .Text());
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
    EXPECT_EQ(GetDropField(DropField::kName), "Kalle Anka");
    EXPECT_EQ(MinutesAllowed, 45);
    EXPECT_EQ(NodeStr, "3");
    EXPECT_EQ(PortRate, 38400);
    ASSERT_EQ(sim::LogLines().size(), 1u);
    EXPECT_NE(
        sim::LogLines()[0].find("node=3 start name=\"Kalle Anka\" port=COM1 rate=38400 minutes=45"),
        std::string::npos)
        << sim::LogLines()[0];
  }
}

// Hosts write what they like in the minutes' line: a fixed 546, 32719,
// seconds instead of minutes. They count as minutes, clamped to 16 bits.
TEST_F(Door32Test, OddMinutesCountAsMinutes) {
  const std::pair<const char*, int16_t> cases[] = {
      {"546", 546}, {"32719", 32719},       {"3600", 3600}, {"99999", 32767},
      {"0", 0},     {"99999999999", 32767}, {"", 0},        {"-5", -5},
  };
  for (const auto& [text, minutes] : cases) {
    SCOPED_TRACE(text);
    SetUp();
    WriteDoor32(Door32Sys().CommType("0").Minutes(text).Text());
    ASSERT_EQ(Start(), -1);
    EXPECT_EQ(MinutesAllowed, minutes);
  }
}

// The node line names the node when the door is given none; the node option
// wins over it, and a node out of range leaves node 1.
TEST_F(Door32Test, NodeLineWhenNoNodeOption) {
  struct Case {
    std::vector<std::string> args;
    const char* node_line;
    const char* node_str;
  };
  const Case cases[] = {{{}, "7", "7"},      {{}, "999", "999"},  {{}, "0", "1"},
                        {{}, "1000", "1"},   {{}, "", "1"},       {{}, "x", "1"},
                        {{"/N1"}, "7", "1"}, {{"-n1"}, "12", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_line + std::string(c.args.empty() ? "" : " " + c.args[0]));
    SetUp();
    sim::SetArgs(c.args);
    WriteDoor32(Door32Sys().CommType("0").Node(c.node_line).Text());
    ASSERT_EQ(Start(), -1);
    EXPECT_EQ(NodeStr, c.node_str);
    ASSERT_FALSE(sim::LogLines().empty());
    EXPECT_EQ(sim::LogLines()[0].find("node=" + std::string(c.node_str) + " start"), 26u)
        << sim::LogLines()[0];
  }
}

// --- Which file ---

TEST_F(Door32Test, DoorSysWinsInTheNodeFolder) {
  sim::WriteFile(std::string(kNode1) + "DOOR.SYS", DoorSys().Name("From Doorsys").Text());
  WriteDoor32(Door32Sys().CommType("0").Name("From Door32").Text());
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(DropFileFormat, &kDoorSys);
  EXPECT_EQ(GetDropField(DropField::kName), "From Doorsys");
}

TEST_F(Door32Test, NeitherFileNamesTheDoorSys) {
  ASSERT_EQ(Start(), 99);
  EXPECT_EQ(pc::Video.RowBytes(1).substr(0, kGuru.size()), kGuru);
  EXPECT_EQ(pc::Video.RowBytes(2).substr(0, 34), "Can't read: C:\\BBS\\NODE1\\DOOR.SYS ");
}

TEST_F(Door32Test, ExitLeavesTheFileAsTheHostWroteIt) {
  const std::string before = Door32Sys().CommType("0").Minutes("30").Ending("\n").Text() + "tail";
  WriteDoor32(before);
  sim::FailNextCreate();  // a rewrite, were one tried, would beep
  sim::SetTimeOfDay(10, 0);
  ASSERT_EQ(sim::Run([] { DoorStart(ParseNodeOption()); }), -1);
  sim::SetTimeOfDay(10, 12);
  EXPECT_EQ(sim::Run([] {
              DoorStop();
              DoorHalt(0);
            }),
            0);
  EXPECT_EQ(sim::ReadFile(std::string(kNode1) + "DOOR32.SYS"), before);
  EXPECT_EQ(sim::Beeps(), 0);
  ASSERT_EQ(sim::LogLines().size(), 2u);
  EXPECT_NE(sim::LogLines()[1].find("end exit minutes=18"), std::string::npos)
      << sim::LogLines()[1];
}

// --- A drop file the host names ---

struct HostFileCase {
  const char* name;
  const char* relative;  // under the scratch folder
  bool door32;
};

void PrintTo(const HostFileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostDropFileTest : public Door32Test, public ::testing::WithParamInterface<HostFileCase> {};

TEST_P(HostDropFileTest, ReadInsteadOfTheNodeFolders) {
  const HostFileCase& c = GetParam();
  const std::filesystem::path file = sim::Scratch() / c.relative;
  std::filesystem::create_directories(file.parent_path());
  const std::string text = c.door32
                               ? Door32Sys().CommType("0").Name("Host File").Minutes("30").Text()
                               : DoorSys().Name("Host File").Minutes("30").Ending("\n").Text();
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  // The node folder's own file is there too, and left alone.
  const std::string node_file = DoorSys().Name("Node Folder").Text();
  sim::WriteFile(std::string(kNode1) + "DOOR.SYS", node_file);
  sim::SetHostDropFile(file.string());
  sim::SetTimeOfDay(10, 0);
  ASSERT_EQ(sim::Run([] { DoorStart(ParseNodeOption()); }), -1) << pc::Video.RowBytes(2);
  EXPECT_EQ(GetDropField(DropField::kName), "Host File");
  EXPECT_EQ(DropFileFormat, c.door32 ? &kDoor32Sys : &kDoorSys);
  EXPECT_EQ(HomeDir, "C:\\BBS\\") << "the home stays what it is";
  sim::SetTimeOfDay(10, 5);
  EXPECT_EQ(sim::Run([] {
              DoorStop();
              DoorHalt(0);
            }),
            0);
  std::ifstream in(file, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, c.door32 ? text : DoorSys().Name("Host File").Minutes("25").Ending("\n").Text());
  EXPECT_EQ(sim::ReadFile(std::string(kNode1) + "DOOR.SYS"), node_file);
  EXPECT_EQ(sim::Beeps(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostDropFileTest,
    ::testing::Values(HostFileCase{"TempFolderLowerCase", "temp1/door.sys", false},
                      HostFileCase{"OtherName", "inst/4/dorinfo.txt", false},
                      HostFileCase{"Door32UpperCase", "node1/DOOR32.SYS", true},
                      HostFileCase{"Door32LowerCase", "node1/door32.sys", true},
                      HostFileCase{"Door32MixedCase", "x/Door32.Sys", true}),
    CaseName());

TEST_F(Door32Test, MissingHostFileIsNamedInTheReport) {
  const std::string path = (sim::Scratch() / "temp1" / "door.sys").string();
  sim::WriteFile(std::string(kNode1) + "DOOR.SYS", DoorSys().Text());  // not taken instead
  sim::SetHostDropFile(path);
  ASSERT_EQ(Start(), 99);
  EXPECT_EQ(pc::Video.RowBytes(2).substr(0, 12 + path.size() + 1), "Can't read: " + path + " ");
}

TEST_F(Door32Test, HostFileStillNeedsTheHome) {
  const std::string path = (sim::Scratch() / "door.sys").string();
  sim::SetEnvironment({});
  sim::SetHostDropFile(path);
  ASSERT_EQ(Start(), 99);
  EXPECT_EQ(pc::Video.RowBytes(2).substr(0, 35), "No \"vIRVELiN\" enviroment variable. ");
}

}  // namespace
