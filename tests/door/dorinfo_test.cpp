// DORINFO1.DEF: which file of the node folder the door reads, what it takes
// from one (a rate with text after it, a name in two lines, the minutes
// clamped as a DOOR.SYS's), and that the door never rewrites it; and the
// fields' parsers on a format of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "door/output.h"
#include "platform/dos.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "serial/uart.h"
#include "support/door_sys.h"
#include "support/home_start.h"
#include "support/machine.h"

namespace {

constexpr const char* kNode1 = "C:\\BBS\\NODE1\\";

class DorInfoTest : public HomeStartTest {
 protected:
  static void Write(const std::string& folder, const std::string& name, const std::string& text) {
    sim::WriteFile("C:\\BBS\\" + folder + "\\" + name, text);
  }
};

TEST(DorInfoFormat, TableHoldsTheLayoutHostsWrite) {
  EXPECT_STREQ(kDorInfo.file_names[0], "DORINFO#.DEF");
  EXPECT_STREQ(kDorInfo.file_names[1], "DORINFO1.DEF");
  EXPECT_EQ(kDorInfo.Line(DropField::kPort), 4);
  EXPECT_EQ(kDorInfo.Place(DropField::kRate).line, 5);
  EXPECT_EQ(kDorInfo.Place(DropField::kRate).parse, DropParse::kNumber);
  EXPECT_EQ(kDorInfo.Place(DropField::kName).line, 7);
  EXPECT_EQ(kDorInfo.Place(DropField::kName).second, 8);
  EXPECT_EQ(kDorInfo.Place(DropField::kName).parse, DropParse::kJoined);
  EXPECT_EQ(kDorInfo.Line(DropField::kMinutes), 12);
  for (DropField none :
       {DropField::kCommType, DropField::kHandle, DropField::kColours, DropField::kNode})
    EXPECT_EQ(kDorInfo.Line(none), 0) << static_cast<int>(none);
  EXPECT_FALSE(kDorInfo.writes_back);
  // Looked for after the other two, so a folder that has those as well
  // reads as it did before.
  ASSERT_EQ(std::size(kDropFormats), 3u);
  EXPECT_EQ(kDropFormats[0], &kDoorSys);
  EXPECT_EQ(kDropFormats[1], &kDoor32Sys);
  EXPECT_EQ(kDropFormats[2], &kDorInfo);
}

// A caller on COM1 at the rate before " BAUD", named by both lines, with
// line 12's minutes; the log says so; EXIT leaves the file as it was.
TEST_F(DorInfoTest, RemoteCallerFromItsLines) {
  for (const char* ending : {"\r\n", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(ending)));
    SetUp();
    sim::ScriptedLine& line = sim::AttachLine(1);
    const std::string before =
        DorInfo().Port("COM1").Name("KALLE", "ANKA").Minutes("45").Ending(ending).Text();
    Write("NODE1", "DORINFO1.DEF", before);
    sim::FailNextCreate();  // a rewrite, were one tried, would beep
    sim::SetTimeOfDay(10, 0);
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2) << pc::Video.RowBytes(3);
    EXPECT_EQ(DropFileFormat, &kDorInfo);
    EXPECT_EQ(ComPort, 1);
    EXPECT_FALSE(LocalMode);
    EXPECT_EQ(PortRate, 19200);
    EXPECT_EQ(line.Settings().rate, 19200);
    EXPECT_EQ(GetDropField(DropField::kName), "KALLE ANKA");
    EXPECT_EQ(MinutesAllowed, 45);
    ASSERT_EQ(sim::LogLines().size(), 1u);
    EXPECT_NE(
        sim::LogLines()[0].find("node=1 start name=\"KALLE ANKA\" port=COM1 rate=19200 minutes=45"),
        std::string::npos)
        << sim::LogLines()[0];
    sim::SetTimeOfDay(10, 5);
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(sim::ReadFile(std::string(kNode1) + "DORINFO1.DEF"), before);
    EXPECT_EQ(sim::Beeps(), 0);
    ASSERT_EQ(sim::LogLines().size(), 2u);
    EXPECT_NE(sim::LogLines()[1].find("end exit minutes=40"), std::string::npos);
  }
}

TEST_F(DorInfoTest, ComZeroIsLocalMode) {
  Write("NODE1", "DORINFO1.DEF", DorInfo().Rate("0 BAUD,N,8,1").Text());
  ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
  EXPECT_EQ(ComPort, 0);
  EXPECT_TRUE(LocalMode);
  EXPECT_FALSE(PortIsOpen);
  EXPECT_EQ(GetDropField(DropField::kName), "Anna Berg");
  EXPECT_EQ(MinutesAllowed, 60);
}

// Each value as its parser reads it.
TEST_F(DorInfoTest, ValuesAsTheirParsersReadThem) {
  struct Case {
    DorInfo file;
    std::string name;
    int32_t rate;
    int16_t minutes;
  };
  const Case cases[] = {
      {DorInfo().Name("Anna", ""), "Anna", 19200, 60},
      {DorInfo().Name("", "Berg"), "Berg", 19200, 60},
      {DorInfo().Name(std::string(30, 'F'), std::string(30, 'L')),
       std::string(30, 'F') + " " + std::string(9, 'L'), 19200, 60},
      {DorInfo().Rate("38400"), "Anna Berg", 38400, 60},
      {DorInfo().Rate("  2400 BAUD"), "Anna Berg", 2400, 60},
      {DorInfo().Rate("BAUD 2400"), "Anna Berg", 0, 60},
      {DorInfo().Minutes("99999"), "Anna Berg", 19200, 32767},
      {DorInfo().Minutes("99999999999"), "Anna Berg", 19200, 32767},
      {DorInfo().Minutes("-99999"), "Anna Berg", 19200, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.Text());
    SetUp();
    Write("NODE1", "DORINFO1.DEF", c.file.Text());
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
    EXPECT_EQ(GetDropField(DropField::kName).Str(), c.name);
    EXPECT_EQ(PortRate, c.rate);
    EXPECT_EQ(MinutesAllowed, c.minutes);
  }
}

// Which file of the node folder is read: the other formats first, the
// node's own DORINFO<n>.DEF before DORINFO1.DEF.
TEST_F(DorInfoTest, FoundAfterTheOthersTheNodesOwnFirst) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // in NODE3
    const char* read;                // the file the name comes from
  };
  const Case cases[] = {
      {"DorInfoAlone", {"DORINFO1.DEF"}, "DORINFO1.DEF"},
      {"NodesOwnFirst", {"DORINFO1.DEF", "DORINFO3.DEF"}, "DORINFO3.DEF"},
      {"NodesOwnAlone", {"DORINFO3.DEF"}, "DORINFO3.DEF"},
      {"DoorSysFirst", {"DORINFO3.DEF", "DOOR.SYS"}, "DOOR.SYS"},
      {"Door32SysFirst", {"DORINFO1.DEF", "DOOR32.SYS"}, "DOOR32.SYS"},
      {"OtherNodesIsNotRead", {"DORINFO2.DEF"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::SetArgs({"/N3"});
    for (const char* file : c.files) {
      const std::string name = std::string("From ") + file;
      std::string text;
      if (std::string(file).find("OOR.SYS") != std::string::npos) {
        text = DoorSys().Name(name).Text();
      } else if (std::string(file).find("OOR32") != std::string::npos) {
        text = Door32Sys().CommType("0").Name(name).Text();
      } else {
        text = DorInfo().Name("From", file).Text();
      }
      Write("NODE3", file, text);
    }
    if (c.read == nullptr) {
      EXPECT_EQ(Start(), 99);
      EXPECT_EQ(pc::Video.RowBytes(2).substr(0, 34), "Can't read: C:\\BBS\\NODE3\\DOOR.SYS ");
      continue;
    }
    ASSERT_EQ(Start(), -1) << pc::Video.RowBytes(2);
    EXPECT_EQ(GetDropField(DropField::kName).Str(), std::string("From ") + c.read);
    EXPECT_EQ(DropFileTitle().Str(), c.read);
  }
}

// The file the host names is read as a DORINFO when its name is one.
TEST_F(DorInfoTest, HostsFileByItsName) {
  struct Case {
    const char* file;
    bool dorinfo;
  };
  for (const Case& c :
       {Case{"DORINFO1.DEF", true}, Case{"dorinfo7.def", true}, Case{"DORINFO123.DEF", true},
        Case{"DORINFO1234.DEF", false}, Case{"DORINFO.DEF", false}, Case{"DORINFOX.DEF", false},
        Case{"MYDORINFO1.DEF", false}}) {
    SCOPED_TRACE(c.file);
    SetUp();
    const std::filesystem::path path = sim::Scratch() / "host" / c.file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << DorInfo().Text();
    sim::SetHostDropFile(path.string());
    DropFileFind();
    EXPECT_EQ(DropFileFormat, c.dorinfo ? &kDorInfo : &kDoorSys);
    EXPECT_EQ(DropFileTitle(), c.file);
  }
}

// A format of the test's own: seconds read as whole minutes, and written
// back as seconds; a value of two lines and a partial one are never
// written to.
constexpr DropFormat kSecondsFormat = [] {
  DropFormat f;
  f.AddName("SECONDS.DAT");
  f.AddField(DropField::kMinutes, 2, DropParse::kSeconds);
  f.AddField(DropField::kName, 3, DropParse::kJoined, 4);
  f.AddField(DropField::kRate, 5, DropParse::kNumber);
  f.WriteBack(DropField::kMinutes);
  return f;
}();

TEST_F(DorInfoTest, SecondsReadAsMinutesAndWrittenBackAsSeconds) {
  struct Case {
    const char* line;
    const char* minutes;
  };
  for (const Case& c :
       {Case{"3600", "60"}, Case{"59", "0"}, Case{"119", "1"}, Case{"-120", "-2"},
        Case{"3600 s", "60"}, Case{"x", ""}, Case{"999999999999999999999", "2147483647"}}) {
    SCOPED_TRACE(c.line);
    SetUp();
    HomeDir = "C:\\BBS\\";
    sim::WriteFile(std::string(kNode1) + "DOOR.SYS",
                   std::string("L1\r\n") + c.line + "\r\nA\r\nB\r\n300 BAUD\r\n");
    ASSERT_TRUE(DropFileRead());
    DropFileFormat = &kSecondsFormat;
    EXPECT_EQ(GetDropField(DropField::kMinutes), c.minutes);
    EXPECT_EQ(GetDropField(DropField::kName), "A B");
    EXPECT_EQ(GetDropField(DropField::kRate), "300");
  }
  SetDropField(DropField::kMinutes, "7");
  EXPECT_EQ(GetDropLine(2), "420");
  SetDropField(DropField::kName, "C D");
  SetDropField(DropField::kRate, "1200");
  EXPECT_EQ(GetDropLine(3), "A");
  EXPECT_EQ(GetDropLine(4), "B");
  EXPECT_EQ(GetDropLine(5), "300 BAUD");
  DropFileReset();
}

}  // namespace
