#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_settings.h"
#include "scratch_dir.h"

namespace posix {
namespace {

class DosPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("Bbs/Node1/DOOR.SYS", "x");
    home_.Write("Bbs/Node1/Mixed.Txt", "x");
    home_.Write("Twins/door.sys", "lower");
    home_.Write("Twins/DOOR.SYS", "upper");
    home_.Write("Twins/Door.Sys", "mixed");
    setenv("VUFFEL_DRIVE_C", home_.Path().c_str(), 1);
    unsetenv("VUFFEL_DRIVE_Q");
    unsetenv("VIRVELIN");
    PathsReset();
  }
  void TearDown() override {
    unsetenv("VUFFEL_DRIVE_C");
    unsetenv("VIRVELIN");
  }
  ScratchDir home_;
};

struct PathCase {
  const char* dos;
  bool for_create;
  const char* host;  // relative to the mapped drive; null: cannot resolve
};

const PathCase kPathCases[] = {
    {"C:\\Bbs\\Node1\\DOOR.SYS", false, "Bbs/Node1/DOOR.SYS"},
    {"C:\\BBS\\NODE1\\DOOR.SYS", false, "Bbs/Node1/DOOR.SYS"},
    {"c:/bbs/node1/door.sys", false, "Bbs/Node1/DOOR.SYS"},
    {"C:\\BBS/NODE1\\\\MIXED.TXT", false, "Bbs/Node1/Mixed.Txt"},
    {"C:\\BBS\\NODE1\\", false, "Bbs/Node1"},
    // An exact spelling wins over the others.
    {"C:\\TWINS\\door.sys", false, "Twins/door.sys"},
    {"C:\\TWINS\\Door.Sys", false, "Twins/Door.Sys"},
    {"C:\\TWINS\\DOOR.SYS", false, "Twins/DOOR.SYS"},
    // A missing component.
    {"C:\\BBS\\NODE9\\DOOR.SYS", false, nullptr},
    {"C:\\BBS\\NODE1\\NOSUCH.SYS", false, nullptr},
    {"C:\\BBS\\NODE9\\DOOR.SYS", true, nullptr},
    // A new file keeps its spelling; an existing one is found.
    {"C:\\BBS\\NODE1\\NEW.TXT", true, "Bbs/Node1/NEW.TXT"},
    {"C:\\BBS\\NODE1\\door.sys", true, "Bbs/Node1/DOOR.SYS"},
    // An unmapped drive.
    {"Q:\\BBS\\NODE1\\DOOR.SYS", false, nullptr},
    {"Q:\\NEW.TXT", true, nullptr},
};

TEST_F(DosPaths, Resolve) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(std::string(c.dos) + (c.for_create ? " (create)" : ""));
    auto got = ResolveDosPath(c.dos, c.for_create);
    if (c.host == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, home_ / c.host);
    }
  }
}

TEST_F(DosPaths, RelativeToCurrentDirectory) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir((home_ / "Bbs").c_str()), 0);
  auto got = ResolveDosPath("NODE1\\door.sys", false);
  ASSERT_EQ(chdir(before), 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "Node1/DOOR.SYS");
}

// The text file operations go through the same resolution.
TEST_F(DosPaths, OpenUpperCasedButNotUnmappedDrive) {
  TextFile f;
  EXPECT_TRUE(TextOpenRead(f, "C:\\BBS\\NODE1\\DOOR.SYS"));
  CountedString line;
  EXPECT_TRUE(TextReadLine(f, line, 80));
  EXPECT_EQ(line.Str(), "x");
  EXPECT_TRUE(TextClose(f));
  EXPECT_FALSE(TextOpenRead(f, "Q:\\BBS\\NODE1\\DOOR.SYS"));
  EXPECT_FALSE(TextCreate(f, "Q:\\NEW.TXT"));
  EXPECT_FALSE(TextOpenRead(f, "C:\\BBS\\NODE1"));  // a directory is no text file
}

// A node folder the door may not read (a BBS that runs its doors as
// another user): the drop file is not reported missing but unreadable, and
// does not count as there. In a child that runs as nobody, since root may
// read any folder.
TEST_F(DosPaths, AFolderThatCannotBeListedSaysWhy) {
  home_.Write("Locked/DOOR.SYS", "x");
  ASSERT_EQ(chmod(home_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((home_ / "Locked").c_str(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(1);
    int bits = 0;
    TextFile f;
    if (TextOpenRead(f, "C:\\LOCKED\\DOOR.SYS")) bits |= 2;
    if (TextError().Str() != "open: Permission denied") bits |= 4;
    if (FileExists("C:\\LOCKED\\DOOR.SYS")) bits |= 8;
    if (FileExists("C:\\LOCKED\\NOSUCH.SYS") || ResolveDosPath("C:\\NOSUCH\\DOOR.SYS", false))
      bits |= 16;
    _exit(bits);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod((home_ / "Locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: could not become nobody, 2: it was read, 4: not the "
                                       "reason, 8: it counts as there, 16: a missing one does";
}

// A start looks for its drop file several times (whether it is there, the
// read, the write-back), under a home the door upper-cased. Each folder on
// the way is found by the host's spelling of the home or by its exact name;
// a folder is listed only when neither is there, and once in a start: a
// busy folder on the home's path (a /tmp of thousands) would otherwise slow
// every start.
struct ListingCase {
  const char* name;
  const char* home;                     // VIRVELIN as the host gave it, under the scratch folder
  std::vector<std::string> files;       // what is there
  std::vector<std::string> looked_for;  // under the home, as the door spells them
  std::vector<std::string> found;       // what each resolves to; "" for nothing
  std::vector<std::string> listed;      // the folders listed, in order
};

const ListingCase kListingCases[] = {
    {"every name as spelled",
     "Big/Home",
     {"Big/Home/NODE1/DOOR.SYS"},
     {"NODE1\\DOOR.SYS"},
     {"Big/Home/NODE1/DOOR.SYS"},
     {}},
    {"a node folder in lower case",
     "Big/Home",
     {"Big/Home/node1/door.sys"},
     {"NODE1\\DOOR.SYS"},
     {"Big/Home/node1/door.sys"},
     {"Big/Home", "Big/Home/node1"}},
    {"a home the host upper-cased itself",
     "BIG/HOME",
     {"Big/Home/NODE1/DOOR.SYS"},
     {"NODE1\\DOOR.SYS"},
     {"Big/Home/NODE1/DOOR.SYS"},
     {"", "Big"}},
    {"two names in one folder",
     "Big/Home",
     {"Big/Home/node1/door32.sys"},
     {"NODE1\\DOOR.SYS", "NODE1\\DOOR32.SYS"},
     {"", "Big/Home/node1/door32.sys"},
     {"Big/Home", "Big/Home/node1"}},
    {"a missing node folder",
     "Big/Home",
     {"Big/Home/other"},
     {"NODE1\\DOOR.SYS"},
     {""},
     {"Big/Home"}},
};

TEST_F(DosPaths, AFolderIsListedOnlyWhenNoSpellingIsThereAndOnce) {
  for (const ListingCase& c : kListingCases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    for (const std::string& file : c.files) scratch.Write(file, "x");
    // An absolute home, upper-cased as the door does it.
    const std::string home = scratch / c.home;
    std::string door_home = home + "\\";
    for (char& ch : door_home) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    setenv("VIRVELIN", home.c_str(), 1);
    PathsReset();
    for (int pass = 0; pass < 3; ++pass) {  // there?, the read, the write-back
      for (size_t i = 0; i < c.looked_for.size(); ++i) {
        SCOPED_TRACE(c.looked_for[i]);
        const auto got = ResolveDosPath(door_home + c.looked_for[i], false);
        EXPECT_EQ(got.value_or(""), c.found[i].empty() ? "" : scratch / c.found[i]);
      }
    }
    std::vector<std::string> listed;
    for (const std::string& folder : FoldersListed())
      listed.push_back(folder == scratch.Path() ? "" : folder.substr(scratch.Path().size() + 1));
    EXPECT_EQ(listed, c.listed);
  }
}

// The home given as --home= is the host's spelling as well, and wins over
// the variable's.
TEST_F(DosPaths, TheHomeOptionIsTheHostsSpelling) {
  ScratchDir scratch;
  scratch.Write("Big/Home/NODE1/DOOR.SYS", "x");
  setenv("VIRVELIN", (scratch / "big/home").c_str(), 1);
  ASSERT_EQ(TakeHostOptions({"--home=" + (scratch / "Big/Home")}), std::nullopt);
  std::string door_home = scratch / "Big/Home/";
  for (char& ch : door_home) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ResolveDosPath(door_home + "NODE1\\DOOR.SYS", false),
            scratch / "Big/Home/NODE1/DOOR.SYS");
  EXPECT_EQ(FoldersListed(), std::vector<std::string>{});
  HostSettingsReset();
}

// --drive-X on the command line maps a drive as VUFFEL_DRIVE_X does, and
// wins over the environment's mapping.
TEST_F(DosPaths, DriveFromTheCommandLine) {
  ScratchDir other;
  other.Write("Q.TXT", "x");
  ASSERT_EQ(TakeHostOptions({"--drive-q=" + home_.Path(), "--drive-C=" + other.Path()}),
            std::nullopt);
  EXPECT_EQ(ResolveDosPath("q:\\Bbs\\Node1\\DOOR.SYS", false),
            home_.Path() + "/Bbs/Node1/DOOR.SYS");
  EXPECT_EQ(ResolveDosPath("C:\\q.txt", false), other.Path() + "/Q.TXT");
  HostSettingsReset();
  EXPECT_EQ(ResolveDosPath("Q:\\Bbs", false), std::nullopt);
}

}  // namespace
}  // namespace posix
