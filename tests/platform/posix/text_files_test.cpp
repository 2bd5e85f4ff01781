#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/host_io.h"
#include "scratch_dir.h"

namespace posix {
namespace {

class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VUFFEL_DRIVE_T", dir_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("VUFFEL_DRIVE_T"); }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(e.path().filename().string());
    return names;
  }
  ScratchDir dir_;
};

struct ReadCase {
  const char* name;
  std::string content;
  uint8_t max;
  std::vector<std::string> lines;
  std::vector<std::string> raws;
  std::vector<std::string> endings;
  std::string tail;
};

const std::string k45(45, 'L');

const std::vector<ReadCase> kReadCases = {
    {"CR LF", "one\r\ntwo\r\n", 80, {"one", "two"}, {"one", "two"}, {"\r\n", "\r\n"}, ""},
    {"CR", "one\rtwo\r", 80, {"one", "two"}, {"one", "two"}, {"\r", "\r"}, ""},
    {"lone LF", "one\ntwo\n", 80, {"one", "two"}, {"one", "two"}, {"\n", "\n"}, ""},
    {"CR then LF is one end; LF CR is two",
     "a\r\nb\n\rc",
     80,
     {"a", "b", "", "c"},
     {"a", "b", "", "c"},
     {"\r\n", "\n", "\r", ""},
     ""},
    {"no final line end", "one\r\nlast", 80, {"one", "last"}, {"one", "last"}, {"\r\n", ""}, ""},
    {"Ctrl-Z ends the text",
     "one\r\ntwo\r\n\x1A"
     "after\r\n",
     80,
     {"one", "two"},
     {"one", "two"},
     {"\r\n", "\r\n"},
     "\x1A"
     "after\r\n"},
    {"Ctrl-Z inside a line",
     "one\r\ntw\x1A"
     "o\r\n",
     80,
     {"one", "tw"},
     {"one", "tw"},
     {"\r\n", ""},
     "\x1A"
     "o\r\n"},
    {"45 bytes read with 40",
     k45 + "\r\nnext\r\n",
     40,
     {std::string(40, 'L'), "next"},
     {k45, "next"},
     {"\r\n", "\r\n"},
     ""},
    {"empty file", "", 80, {}, {}, {}, ""},
};

TEST_F(TextFiles, LineRules) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    dir_.Write("IN.TXT", c.content);
    TextFile f;
    ASSERT_TRUE(TextOpenRead(f, "T:\\in.txt"));
    std::vector<std::string> lines;
    std::vector<RawLine> raws;
    while (!TextEof(f)) {
      CountedString s;
      RawLine raw;
      ASSERT_TRUE(TextReadLine(f, s, c.max, &raw));
      lines.push_back(s.Str());
      raws.push_back(raw);
      ASSERT_LT(lines.size(), 20u) << "TextEof never came";
    }
    std::string bytes;
    EXPECT_TRUE(TextTakeBytes(f, bytes));
    EXPECT_TRUE(TextEof(f));
    EXPECT_TRUE(TextClose(f));
    EXPECT_EQ(bytes, c.content);
    // Where the lines stand in the file: one after another from the start,
    // and what follows the last one is the tail.
    std::vector<std::string> bodies, endings;
    size_t next = 0;
    for (const RawLine& raw : raws) {
      EXPECT_EQ(raw.start, next);
      bodies.push_back(bytes.substr(raw.start, raw.length));
      endings.push_back(bytes.substr(raw.start + raw.length, raw.ending));
      next = raw.start + raw.length + raw.ending;
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(bodies, c.raws);
    EXPECT_EQ(endings, c.endings);
    EXPECT_EQ(bytes.substr(next), c.tail);
  }
}

// Only a regular file is read, or a link to one. Anything else is refused
// at once, without waiting on it (a FIFO nobody writes, one whose writer
// never writes) and without opening it (a device), with the reason.
struct RefusedCase {
  const char* name;
  std::function<void(const ScratchDir&)> make;  // makes IN.TXT
  const char* why;
};

TEST_F(TextFiles, OnlyARegularFileIsRead) {
  dir_.Write("real.txt", "a\r\n");
  ASSERT_EQ(symlink("real.txt", (dir_ / "IN.TXT").c_str()), 0);
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "T:\\in.txt"));
  CountedString s;
  EXPECT_TRUE(TextReadLine(f, s, 80));
  EXPECT_EQ(s.Str(), "a");
  EXPECT_TRUE(TextClose(f));

  const std::vector<RefusedCase> cases = {
      {"FIFO", [](const ScratchDir& d) { ASSERT_EQ(mkfifo((d / "IN.TXT").c_str(), 0600), 0); },
       "open: a FIFO, not a regular file"},
      {"link to a FIFO",
       [](const ScratchDir& d) {
         ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink("fifo", (d / "IN.TXT").c_str()), 0);
       },
       "open: a FIFO, not a regular file"},
      {"link to an endless device",
       [](const ScratchDir& d) { ASSERT_EQ(symlink("/dev/zero", (d / "IN.TXT").c_str()), 0); },
       "open: a character device, not a regular file"},
      {"directory", [](const ScratchDir& d) { std::filesystem::create_directories(d / "IN.TXT"); },
       "open: a directory, not a regular file"},
      {"socket",
       [](const ScratchDir& d) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const std::string path = d / "IN.TXT";
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, path.c_str(), path.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);
       },
       "open: a socket, not a regular file"},
      {"missing", [](const ScratchDir&) {}, "open: No such file or directory"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "IN.TXT");
    std::filesystem::remove_all(dir_ / "fifo");
    c.make(dir_);
    // A writer that holds the FIFO open and never writes: a read would
    // wait for ever.
    pid_t writer = -1;
    if (std::filesystem::is_fifo(dir_ / "IN.TXT")) {
      writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        int fd = open((dir_ / "IN.TXT").c_str(), O_WRONLY);
        pause();
        _exit(fd >= 0 ? 0 : 1);
      }
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(1);  // a read that waits fails the case by this signal
      TextFile in;
      const bool opened = TextOpenRead(in, "T:\\IN.TXT");
      _exit(!opened && TextError() == c.why ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (writer > 0) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
  }
}

TEST_F(TextFiles, RewriteReplacesTheFileAndKeepsItsPermissions) {
  dir_.Write("DOOR.SYS", "old\r\n");
  ASSERT_EQ(chmod((dir_ / "DOOR.SYS").c_str(), 0640), 0);
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "T:\\door.sys"));
  EXPECT_TRUE(TextWriteLine(f, "COM1:"));
  EXPECT_TRUE(TextWriteRaw(f, "raw\n"));
  EXPECT_EQ(dir_.Read("DOOR.SYS"), "old\r\n");  // untouched until the close
  EXPECT_TRUE(TextClose(f));
  EXPECT_EQ(dir_.Read("DOOR.SYS"), "COM1:\r\nraw\n");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "DOOR.SYS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(TextFiles, NewFileGetsTheUsualPermissions) {
  mode_t mask = umask(022);
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "T:\\NEW.TXT"));
  EXPECT_TRUE(TextWriteLine(f, "x"));
  EXPECT_TRUE(TextClose(f));
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "NEW.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(dir_.Read("NEW.TXT"), "x\r\n");
}

// A file size limit makes a write fail (and must not kill the process):
// the old file stays whole and no temporary file is left behind. Run in a
// child so the limit does not touch the test program.
TEST_F(TextFiles, FailedWriteLeavesTheOldFileWhole) {
  const std::string old = "line one\r\nline two\r\n";
  dir_.Write("DOOR.SYS", old);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As the program's start does: a file size limit fails a write.
    posix::InstallSignalHandlers();
    TextFile f;
    if (!TextCreate(f, "T:\\DOOR.SYS")) _exit(10);
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &lim);
    bool first = TextWriteLine(f, "12345");  // 7 bytes fit
    bool second = TextWriteLine(f, "67890");
    bool said = TextError() == "write: File too large";
    bool closed = TextClose(f);
    _exit(first && !second && !closed ? (said ? 0 : 12) : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir_.Read("DOOR.SYS"), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(TextFiles, CreateInMissingDirectoryFails) {
  TextFile f;
  EXPECT_FALSE(TextCreate(f, "T:\\NOSUCH\\NEW.TXT"));
  EXPECT_EQ(TextError(), "create: No such file or directory");
  EXPECT_FALSE(TextWriteLine(f, "x"));
  EXPECT_FALSE(TextClose(f));
}

// A DOOR.SYS that is a symbolic link (a BBS keeping its node files
// elsewhere) is rewritten where the link points; the link stays a link.
struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // link, what it names
  std::string file;                                        // the file at the end
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class TextFilesLink : public TextFiles, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(TextFilesLink, RewriteGoesThroughTheLink) {
  const LinkCase& c = GetParam();
  std::filesystem::create_directories(dir_ / "node1");
  std::filesystem::create_directories(dir_ / "real");
  dir_.Write(c.file, "old\r\n");
  ASSERT_EQ(chmod((dir_ / c.file).c_str(), 0640), 0);
  for (const auto& [link, names] : c.links)
    ASSERT_EQ(symlink(names.c_str(), (dir_ / link).c_str()), 0);
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "T:\\NODE1\\DOOR.SYS"));
  EXPECT_TRUE(TextWriteRaw(f, "new\n"));
  EXPECT_TRUE(TextClose(f));
  for (const auto& [link, names] : c.links) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(std::filesystem::is_symlink(dir_ / link));
    EXPECT_EQ(std::filesystem::read_symlink(dir_ / link), names);
  }
  EXPECT_EQ(dir_.Read(c.file), "new\n");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / c.file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing left behind, beside the link or beside the file.
  for (const char* folder : {"node1", "real"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir_ / folder)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name[0], '.') << "left behind: " << folder << "/" << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, TextFilesLink,
                         ::testing::Values(LinkCase{"Relative",
                                                    {{"node1/DOOR.SYS", "../real/door.sys"}},
                                                    "real/door.sys"},
                                           LinkCase{"Chain",
                                                    {{"node1/DOOR.SYS", "../real/link"},
                                                     {"real/link", "door.sys"}},
                                                    "real/door.sys"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextFiles, AbsoluteLinkIsWrittenThrough) {
  std::filesystem::create_directories(dir_ / "node1");
  dir_.Write("real/door.sys", "old\r\n");
  ASSERT_EQ(symlink((dir_ / "real/door.sys").c_str(), (dir_ / "node1/DOOR.SYS").c_str()), 0);
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "T:\\NODE1\\DOOR.SYS"));
  EXPECT_TRUE(TextWriteRaw(f, "new\n"));
  EXPECT_TRUE(TextClose(f));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "node1/DOOR.SYS"));
  EXPECT_EQ(dir_.Read("real/door.sys"), "new\n");
}

// A link that names nothing is no file to rewrite: it stays as it was.
TEST_F(TextFiles, DanglingLinkFails) {
  std::filesystem::create_directories(dir_ / "node1");
  ASSERT_EQ(symlink("../gone/door.sys", (dir_ / "node1/DOOR.SYS").c_str()), 0);
  TextFile f;
  EXPECT_FALSE(TextCreate(f, "T:\\NODE1\\DOOR.SYS"));
  EXPECT_EQ(TextError(), "resolve link: No such file or directory");
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "node1/DOOR.SYS"), "../gone/door.sys");
}

// Root (as the door often runs for every node) gives the new file the old
// one's owner and group, and its mode, set-user-ID bit included.
TEST_F(TextFiles, RewriteKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  for (mode_t mode : {0640, 04755, 02770}) {
    SCOPED_TRACE(mode);
    dir_.Write("DOOR.SYS", "old\r\n");
    ASSERT_EQ(chown((dir_ / "DOOR.SYS").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod((dir_ / "DOOR.SYS").c_str(), mode), 0);
    TextFile f;
    ASSERT_TRUE(TextCreate(f, "T:\\DOOR.SYS"));
    EXPECT_TRUE(TextWriteRaw(f, "new\r\n"));
    EXPECT_TRUE(TextClose(f));
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "DOOR.SYS").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(dir_.Read("DOOR.SYS"), "new\r\n");
  }
}

TEST_F(TextFiles, WrongDirectionAndClosedHandlesFail) {
  dir_.Write("IN.TXT", "a\r\n");
  TextFile in;
  ASSERT_TRUE(TextOpenRead(in, "T:\\IN.TXT"));
  EXPECT_FALSE(TextWriteLine(in, "x"));
  EXPECT_TRUE(TextClose(in));
  CountedString s;
  EXPECT_FALSE(TextReadLine(in, s, 80));
  EXPECT_TRUE(TextEof(in));
  EXPECT_EQ(dir_.Read("IN.TXT"), "a\r\n");
}

}  // namespace
}  // namespace posix
