#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/host_settings.h"
#include "support/case_name.h"

namespace posix {
namespace {

// Every setting an option can give; each case states what all of them end
// up as, so that a value landing under the wrong name shows.
const char* const kSettings[] = {"VIRVELIN",       "VUFFEL_COM1",   "VUFFEL_COM2",
                                 "VUFFEL_COM3",    "VUFFEL_COM4",   "VUFFEL_DROPFILE",
                                 "VUFFEL_LOG",     "VUFFEL_SCREEN", "VUFFEL_DRIVE_C",
                                 "VUFFEL_DRIVE_Z", "VUFFEL_CALLER", "VUFFEL_MINUTES"};

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> settings;  // the others stay unset
  const char* error = nullptr;  // the reason, when the words are refused
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.name;
}

class HostOptionsTest : public ::testing::TestWithParam<OptionCase> {
 protected:
  void SetUp() override {
    HostSettingsReset();
    for (const char* s : kSettings) unsetenv(s);
  }
  void TearDown() override { HostSettingsReset(); }
};

TEST_P(HostOptionsTest, TakesTheSettings) {
  const OptionCase& c = GetParam();
  const std::optional<std::string> error = TakeHostOptions(c.args);
  if (c.error != nullptr) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.error);
  } else {
    EXPECT_EQ(error, std::nullopt);
  }
  for (const char* s : kSettings) {
    SCOPED_TRACE(s);
    std::optional<std::string> want;
    for (const auto& [name, value] : c.settings)
      if (name == s) want = value;
    EXPECT_EQ(HostSetting(s), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, HostOptionsTest,
    ::testing::Values(
        OptionCase{"None", {}, {}},
        OptionCase{"Connect",
                   {"--com1=connect:127.0.0.1:5000"},
                   {{"VUFFEL_COM1", "connect:127.0.0.1:5000"}}},
        OptionCase{
            "EachPort",
            {"--com1=fd:5,telnet", "--com2=stdio", "--com3=/dev/ttyS0", "--com4=listen:2323"},
            {{"VUFFEL_COM1", "fd:5,telnet"},
             {"VUFFEL_COM2", "stdio"},
             {"VUFFEL_COM3", "/dev/ttyS0"},
             {"VUFFEL_COM4", "listen:2323"}}},
        OptionCase{
            "PathsWithEqualsAndSpaces",
            {"--dropfile=/srv/bbs/temp1/door.sys", "--log=/var/log/a=b c.log"},
            {{"VUFFEL_DROPFILE", "/srv/bbs/temp1/door.sys"}, {"VUFFEL_LOG", "/var/log/a=b c.log"}}},
        OptionCase{"NoScreen", {"--no-screen"}, {{"VUFFEL_SCREEN", "off"}}},
        OptionCase{"CallerAndMinutes",
                   {"--caller=Anna Berg", "--minutes=5"},
                   {{"VUFFEL_CALLER", "Anna Berg"}, {"VUFFEL_MINUTES", "5"}}},
        OptionCase{"CallerEmpty", {"--caller="}, {}, "--caller has an empty value"},
        OptionCase{"MinutesAsNextWord",
                   {"--minutes", "5"},
                   {},
                   "--minutes needs its value in the same word: --minutes=..."},
        OptionCase{"Home", {"--home=/srv/bbs"}, {{"VIRVELIN", "/srv/bbs"}}},
        OptionCase{"HomeInOtherCase", {"--HOME=/srv/bbs"}, {}, "unknown option --HOME"},
        OptionCase{"Drives",
                   {"--drive-c=/srv/c", "--drive-Z=/srv/z"},
                   {{"VUFFEL_DRIVE_C", "/srv/c"}, {"VUFFEL_DRIVE_Z", "/srv/z"}}},
        OptionCase{"LaterWins", {"--com1=stdio", "--com1=fd:0"}, {{"VUFFEL_COM1", "fd:0"}}},
        // Read when the port opens, as the variable is: a local call with
        // a host's handle of -1 never opens it.
        OptionCase{"LineAsGiven", {"--com2=fd:-1"}, {{"VUFFEL_COM2", "fd:-1"}}},
        // The node option and the door's other words are not options here,
        // in any place among them.
        OptionCase{"BesideTheNodeOption",
                   {"/N3", "--no-screen", "-n4", "/N:5", "--com1=fd:3", "-x", "help", "/nodes"},
                   {{"VUFFEL_SCREEN", "off"}, {"VUFFEL_COM1", "fd:3"}}},
        OptionCase{"HelpBesideOthersIsAWord", {"--help", "/N2", "--version"}, {}},
        OptionCase{"NothingAfterDoubleDash",
                   {"--log=/tmp/a", "--", "--bogus", "--log=/tmp/b"},
                   {{"VUFFEL_LOG", "/tmp/a"}}},
        // Refused, and nothing stored, not even what came before.
        OptionCase{"Unknown", {"--com1=stdio", "--bogus"}, {}, "unknown option --bogus"},
        OptionCase{"UnknownWithValue", {"--screen=off"}, {}, "unknown option --screen"},
        OptionCase{"NoSuchPort", {"--com5=stdio"}, {}, "unknown option --com5"},
        OptionCase{"PortZero", {"--com0=stdio"}, {}, "unknown option --com0"},
        OptionCase{"NamesAreLowerCase", {"--COM1=stdio"}, {}, "unknown option --COM1"},
        OptionCase{"HelpInOtherCase", {"--HELP"}, {}, "unknown option --HELP"},
        OptionCase{"HelpWithValue", {"--help=1"}, {}, "unknown option --help"},
        OptionCase{"DriveNotALetter", {"--drive-1=/srv"}, {}, "unknown option --drive-1"},
        OptionCase{"BareDashes", {"---"}, {}, "unknown option ---"},
        OptionCase{"ValueAsNextWord",
                   {"--dropfile", "/nodes/door.sys"},
                   {},
                   "--dropfile needs its value in the same word: --dropfile=..."},
        OptionCase{"EmptyValue", {"--com1="}, {}, "--com1 has an empty value"},
        OptionCase{"ValueOnAFlag", {"--no-screen=yes"}, {}, "--no-screen takes no value"}),
    CaseName());

// An option's value wins over the environment's; without the option the
// environment's stands.
TEST(HostOptions, OptionWinsOverTheEnvironment) {
  HostSettingsReset();
  setenv("VUFFEL_COM1", "stdio", 1);
  setenv("VUFFEL_LOG", "/tmp/env.log", 1);
  ASSERT_EQ(TakeHostOptions({"--com1=fd:7"}), std::nullopt);
  EXPECT_EQ(HostSetting("VUFFEL_COM1"), "fd:7");
  EXPECT_EQ(HostSetting("VUFFEL_LOG"), "/tmp/env.log");
  unsetenv("VUFFEL_COM1");
  unsetenv("VUFFEL_LOG");
  HostSettingsReset();
}

// VUFFEL_SCREEN takes on or off (or nothing); any other word, from the
// environment or left by an option, is refused with its value.
TEST(HostOptions, ScreenSettingWords) {
  struct Row {
    const char* env;    // null: unset
    const char* error;  // null: taken
  };
  const Row rows[] = {{nullptr, nullptr},
                      {"off", nullptr},
                      {"on", nullptr},
                      {"", nullptr},
                      {"OFF", "VUFFEL_SCREEN=OFF: want on or off"},
                      {"no", "VUFFEL_SCREEN=no: want on or off"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.env == nullptr ? "unset" : r.env);
    HostSettingsReset();
    if (r.env == nullptr) {
      unsetenv("VUFFEL_SCREEN");
    } else {
      setenv("VUFFEL_SCREEN", r.env, 1);
    }
    EXPECT_EQ(BadHostSetting(),
              r.error == nullptr ? std::nullopt : std::optional<std::string>(r.error));
    // --no-screen wins over whatever the environment says.
    ASSERT_EQ(TakeHostOptions({"--no-screen"}), std::nullopt);
    EXPECT_EQ(BadHostSetting(), std::nullopt);
    EXPECT_EQ(HostSetting("VUFFEL_SCREEN"), "off");
  }
  unsetenv("VUFFEL_SCREEN");
  HostSettingsReset();
}

// A call without a drop file: a name, minutes only with it and as a whole
// number, and never beside a drop file, from an option or the
// environment. The door sees the name and minutes as they were given.
TEST(HostOptions, CallerWithoutADropFile) {
  struct Row {
    std::vector<std::string> args;
    const char* env_dropfile;  // null: unset
    const char* error;         // null: taken
  };
  const std::string both =
      "--caller (VUFFEL_CALLER) and --dropfile (VUFFEL_DROPFILE): a call has a drop file or a "
      "caller named without one, not both";
  const Row rows[] = {
      {{"--caller=Anna"}, nullptr, nullptr},
      {{"--caller=Anna", "--minutes=5"}, nullptr, nullptr},
      {{"--caller=Anna", "--minutes=-5"}, nullptr, nullptr},
      {{"--caller=Anna", "--minutes=99999999999"}, nullptr, nullptr},
      {{"--caller=Anna", "--dropfile=/n/DOOR.SYS"}, nullptr, both.c_str()},
      {{"--dropfile=/n/DOOR.SYS", "--caller=Anna"}, nullptr, both.c_str()},
      {{"--caller=Anna"}, "/n/DOOR.SYS", both.c_str()},
      {{"--dropfile=/n/DOOR.SYS"}, nullptr, nullptr},
      {{"--minutes=5"},
       nullptr,
       "--minutes (VUFFEL_MINUTES) is for a call without a drop file: give --caller"},
      {{"--caller=Anna", "--minutes=abc"},
       nullptr,
       "--minutes=abc: want a whole number of minutes"},
      {{"--caller=Anna", "--minutes=5m"}, nullptr, "--minutes=5m: want a whole number of minutes"},
      {{"--caller=Anna", "--minutes=-"}, nullptr, "--minutes=-: want a whole number of minutes"},
      {{"--caller=Anna", "--minutes= 5"}, nullptr, "--minutes= 5: want a whole number of minutes"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
    HostSettingsReset();
    for (const char* s : kSettings) unsetenv(s);
    if (r.env_dropfile != nullptr) setenv("VUFFEL_DROPFILE", r.env_dropfile, 1);
    ASSERT_EQ(TakeHostOptions(r.args), std::nullopt);
    EXPECT_EQ(BadHostSetting(),
              r.error == nullptr ? std::nullopt : std::optional<std::string>(r.error));
  }
  HostSettingsReset();
  unsetenv("VUFFEL_DROPFILE");
  ASSERT_EQ(TakeHostOptions({"--caller=Anna Berg", "--minutes=7"}), std::nullopt);
  EXPECT_EQ(HostCallerName(), "Anna Berg");
  EXPECT_EQ(HostCallerMinutes(), "7");
  HostSettingsReset();
  setenv("VUFFEL_CALLER", "Bo", 1);
  EXPECT_EQ(HostCallerName(), "Bo");
  EXPECT_EQ(HostCallerMinutes(), "");
  unsetenv("VUFFEL_CALLER");
  EXPECT_EQ(HostCallerName(), "");
}

// The door reads its home from the DOS environment, by its mixed-case name:
// --home wins there too, and without it the process's variable stands.
TEST(HostOptions, HomeInTheDosEnvironment) {
  HostSettingsReset();
  setenv("VIRVELIN", "/from/env", 1);
  EXPECT_EQ(EnvValue("vIRVELiN").Str(), "/from/env");
  ASSERT_EQ(TakeHostOptions({"--home=/from/option"}), std::nullopt);
  EXPECT_EQ(EnvValue("vIRVELiN").Str(), "/from/option");
  EXPECT_EQ(EnvValue("VIRVELINX").Str(), "");
  unsetenv("VIRVELIN");
  EXPECT_EQ(EnvValue("vIRVELiN").Str(), "/from/option");
  HostSettingsReset();
  EXPECT_EQ(EnvValue("vIRVELiN").Str(), "");
}

}  // namespace
}  // namespace posix
