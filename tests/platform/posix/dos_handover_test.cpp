// What the host hands the door beside its ports: the line COM n opens on
// when a drop file hands over the caller's connection, with the sysop's
// setting for the port; the drop file the host names; files found in any
// case.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_settings.h"
#include "scratch_dir.h"

namespace posix {
namespace {

// The settings, the handed-over line and the environment outlive a test, so they are cleared on
// both sides: before, against what earlier tests left, and after, for the tests that follow.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { Fresh(); }
  // Static and callable in mid-test, so a loop over cases inside one test can start each row
  // clean.
  static void Fresh() {
    HostSettingsReset();
    HandOverReset();
    // The environment counts as a setting too, so dropping the option settings alone would still
    // leave these three in force.
    for (const char* name : {"VUFFEL_COM1", "VUFFEL_COM2", "VUFFEL_DROPFILE"}) unsetenv(name);
  }
};

// Null and empty differ for the setting: null makes no setting at all, while "" sets an empty one.
// With no handle, the first gives no line text (nullopt) and the second gives "".
struct LineCase {
  const char* name;
  const char* sysop;                // COM1's setting; null: none
  // nullopt means no handover took place; -1 is a handover without a socket, which opens on stdio.
  std::optional<int32_t> handle;    // what the drop file handed over
  std::optional<std::string> line;  // what COM1 opens on
  // True where the sysop's setting itself names a line, "stdio" included. A setting that is empty
  // or starts with a comma names none.
  bool named;                       // PortLineNamed(1)
  const char* origin;               // what a report of the line names
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a failing
// parameter instead of the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class HandOverLine : public HandOver, public ::testing::WithParamInterface<LineCase> {};

// The setting is read in two parts, a line and the options after the first comma. With ",telnet"
// and handle 5 the line part is empty, so the handle fills it and the options follow:
// "fd:5,telnet". With "listen:2323" the line part is taken and a handle would be ignored.
TEST_P(HandOverLine, SysopsLineWinsAndOptionsAloneApply) {
  const LineCase& c = GetParam();
  if (c.sysop != nullptr) SetOptionSetting("VUFFEL_COM1", c.sysop);
  if (c.handle) PortHandOver(1, *c.handle);
  EXPECT_EQ(PortLineText(1), c.line);
  EXPECT_EQ(PortLineNamed(1), c.named);
  EXPECT_EQ(PortLineOrigin(1), c.origin);
  // Port 2 must keep its own variable as origin whatever was handed to port 1.
  EXPECT_EQ(PortLineOrigin(2), "VUFFEL_COM2");
  EXPECT_EQ(PortLineText(2), std::nullopt) << "only COM1 was handed over";
}

// The origin follows whichever side supplied the line, so a report points the sysop to the setting
// or to the drop file. The names become part of the test names, so they must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Settings, HandOverLine,
    ::testing::Values(
        LineCase{"NothingSaid", nullptr, std::nullopt, std::nullopt, false, "VUFFEL_COM1"},
        LineCase{"SysopAlone", "listen:2323", std::nullopt, "listen:2323", true, "VUFFEL_COM1"},
        LineCase{"OptionsAloneMeanStdio", ",telnet", std::nullopt, "stdio,telnet", false,
                 "VUFFEL_COM1"},
        LineCase{"EmptyIsStdio", "", std::nullopt, "", false, "VUFFEL_COM1"},
        LineCase{"Socket", nullptr, 5, "fd:5", false, "COM1 (the drop file's handle 5)"},
        LineCase{"SocketWithTelnet", ",telnet", 5, "fd:5,telnet", false,
                 "COM1 (the drop file's handle 5)"},
        LineCase{"SocketWithOptions", ",telnet,utf8", 9, "fd:9,telnet,utf8", false,
                 "COM1 (the drop file's handle 9)"},
        LineCase{"NoHandleIsStdio", nullptr, -1, "stdio", false,
                 "COM1 (standard input and output, as the drop file says)"},
        LineCase{"NoHandleWithOptions", ",raw", -1, "stdio,raw", false,
                 "COM1 (standard input and output, as the drop file says)"},
        LineCase{"EmptySettingAddsNothing", "", 5, "fd:5", false,
                 "COM1 (the drop file's handle 5)"},
        LineCase{"SysopsLineWins", "connect:127.0.0.1:5000", 5, "connect:127.0.0.1:5000", true,
                 "VUFFEL_COM1"},
        LineCase{"SysopsStdioWins", "stdio", 5, "stdio", true, "VUFFEL_COM1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sysop's status line names the line the caller is on: a drop file's
// socket is no stdio.
TEST_F(HandOver, TheStatusLineNamesTheLineCom1OpensOn) {
  // Zero stands for no handover in this table, so handle 0 itself cannot be a row here.
  const struct {
    const char* sysop;
    int32_t handle;  // 0: none handed over
    const char* shown;
  } cases[] = {
      {nullptr, 0, "stdio"},          {"", 0, "stdio"},
      {",telnet", 0, "stdio,telnet"}, {"listen:2323", 0, "listen:2323"},
      {nullptr, 7, "fd:7"},           {",telnet", 7, "fd:7,telnet"},
      {nullptr, -1, "stdio"},         {"/dev/ttyS0", 7, "/dev/ttyS0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sysop != nullptr ? c.sysop : "(unset)") + " handle " +
                 std::to_string(c.handle));
    // Without this, the row with -1 would inherit ",telnet" from the row before it and show
    // "stdio,telnet".
    Fresh();
    if (c.sysop != nullptr) SetOptionSetting("VUFFEL_COM1", c.sysop);
    if (c.handle != 0) PortHandOver(1, c.handle);
    // Unlike PortLineText, which gives nullopt or "" when no line is named, the status line spells
    // out "stdio".
    EXPECT_EQ(ConsoleLineName(1), c.shown);
  }
}

TEST_F(HandOver, EnvironmentCountsAsTheOptionDoes) {
  setenv("VUFFEL_COM1", ",telnet", 1);
  PortHandOver(1, 4);
  EXPECT_EQ(PortLineText(1), "fd:4,telnet");
  // "fd:6" replaces the environment's ",telnet" as a whole, so no option is carried over, and
  // since it names a line it also beats handle 4.
  SetOptionSetting("VUFFEL_COM1", "fd:6");
  EXPECT_EQ(PortLineText(1), "fd:6") << "the command line's value wins";
}

// With nothing set the name is an empty string. A relative path comes back unchanged, neither made
// absolute nor checked for existence.
TEST_F(HandOver, DropFileFromTheOptionOrTheEnvironment) {
  EXPECT_EQ(HostDropFile(), "");
  setenv("VUFFEL_DROPFILE", "temp1/door.sys", 1);
  EXPECT_EQ(HostDropFile(), "temp1/door.sys");
  SetOptionSetting("VUFFEL_DROPFILE", "/srv/bbs/node3/DOOR32.SYS");
  EXPECT_EQ(HostDropFile(), "/srv/bbs/node3/DOOR32.SYS");
}

// A host path is taken as it stands, relative to the working directory:
// no drive, no case matching.
TEST_F(HandOver, HostPathsAreTakenAsTheyStand) {
  ScratchDir dir;
  dir.Write("temp1/door.sys", "COM1:\n");
  char old_cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end for later tests.
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  TextFile f;
  EXPECT_TRUE(TextOpenHostRead(f, "temp1/door.sys"));
  EXPECT_TRUE(TextClose(f));
  EXPECT_FALSE(TextOpenHostRead(f, "TEMP1/DOOR.SYS"));
  // On POSIX a backslash is an ordinary character in a file name, so this asks for one file with
  // an odd name, not for a file in temp1.
  EXPECT_FALSE(TextOpenHostRead(f, "temp1\\door.sys"));
  // Creating over an existing file empties it first: the read below finds "COM2:" alone.
  ASSERT_TRUE(TextCreateHost(f, "temp1/door.sys"));
  EXPECT_TRUE(TextWriteRaw(f, "COM2:\n"));
  EXPECT_TRUE(TextClose(f));
  EXPECT_EQ(dir.Read("temp1/door.sys"), "COM2:\n");
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(HandOver, FilesExistInAnyCase) {
  ScratchDir home;
  home.Write("Bbs/node1/door32.sys", "2\n");
  setenv("VUFFEL_DRIVE_C", home.Path().c_str(), 1);
  EXPECT_TRUE(FileExists("C:\\BBS\\NODE1\\DOOR32.SYS"));
  // The folders match in spite of their case, but DOOR.SYS is not a spelling of door32.sys.
  EXPECT_FALSE(FileExists("C:\\BBS\\NODE1\\DOOR.SYS"));
  EXPECT_FALSE(FileExists("C:\\BBS\\NODE2\\DOOR32.SYS"));
  EXPECT_FALSE(FileExists("Q:\\DOOR32.SYS")) << "an unmapped drive holds nothing";
  // Fresh does not clear drive mappings, so the test removes its own.
  unsetenv("VUFFEL_DRIVE_C");
}

}  // namespace
}  // namespace posix
