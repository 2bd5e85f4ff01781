#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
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
#include "platform/pc/text_files.h"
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
  EXPECT_TRUE(TextWriteRaw(f, "COM1:\r\n"));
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
  EXPECT_TRUE(TextWriteRaw(f, "x\r\n"));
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
    bool first = TextWriteRaw(f, "12345\r\n");  // 7 bytes fit
    bool second = TextWriteRaw(f, "67890\r\n");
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
  EXPECT_FALSE(TextWriteRaw(f, "x\r\n"));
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

// --- Whose file, whose folder ---

constexpr uid_t kUser = 65534;  // an ordinary user: nobody

// Runs `body` in a child, as that ordinary user when `as_user`, with the
// start's signal handling; what it returns comes back.
std::string InChild(bool as_user, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    InstallSignalHandlers();
    if (as_user && (setgid(kUser) != 0 || setuid(kUser) != 0)) _exit(3);
    const std::string said = body();
    ssize_t n = write(pipe_fds[1], said.data(), said.size());
    _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 4);
  }
  close(pipe_fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child ended with status " + std::to_string(status);
  return got;
}

// The rewrite in a child: "ok" or what failed.
std::string Rewrite(bool as_user, const std::string& content, rlim_t size_limit = RLIM_INFINITY) {
  return InChild(as_user, [&] {
    TextFile f;
    if (!TextCreate(f, "T:\\NODE\\DOOR.SYS")) return TextError().Str();
    if (size_limit != RLIM_INFINITY) {
      rlimit lim{size_limit, size_limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    // In pieces, as the door writes it.
    for (size_t at = 0; at < content.size(); at += 3)
      if (!TextWriteRaw(f, std::string_view(content).substr(at, 3))) break;
    return TextClose(f) ? std::string("ok") : TextError().Str();
  });
}

enum class Outcome { kReplaced, kInPlace, kRefused };

struct ModeCase {
  const char* name;
  bool as_user;
  mode_t file_mode;
  bool user_file;  // the file belongs to the user
  mode_t dir_mode;
  bool user_dir;  // the folder belongs to the user
  Outcome outcome;
};

const ModeCase kModeCases[] = {
    {"read-only file in a writable folder, as a user", true, 0444, true, 0755, true,
     Outcome::kRefused},
    {"someone else's file in the user's folder", true, 0644, false, 0755, true, Outcome::kRefused},
    {"writable file in a folder the user may not write", true, 0644, true, 0755, false,
     Outcome::kInPlace},
    {"file and folder the user may write", true, 0644, true, 0755, true, Outcome::kReplaced},
    {"neither, as a user", true, 0444, true, 0755, false, Outcome::kRefused},
    // Root may write any file, as opening it for writing would.
    {"read-only file, as root", false, 0444, true, 0755, true, Outcome::kReplaced},
    {"read-only file in a read-only folder, as root", false, 0444, true, 0555, true,
     Outcome::kReplaced},
};

class TextFilesModes : public TextFiles {
 protected:
  void SetUp() override {
    TextFiles::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "the cases need root, to be root and another user";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);  // the user may pass
    std::filesystem::create_directories(dir_ / "NODE");
  }
  void Prepare(const ModeCase& c, const std::string& content) {
    const std::string file = dir_ / "NODE/DOOR.SYS";
    ASSERT_EQ(chmod((dir_ / "NODE").c_str(), 0755), 0);
    std::filesystem::remove(file);
    dir_.Write("NODE/DOOR.SYS", content);
    ASSERT_EQ(chown(file.c_str(), c.user_file ? kUser : 0, c.user_file ? kUser : 0), 0);
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(chown((dir_ / "NODE").c_str(), c.user_dir ? kUser : 0, c.user_dir ? kUser : 0), 0);
    ASSERT_EQ(chmod((dir_ / "NODE").c_str(), c.dir_mode), 0);
  }
  ino_t Inode() const {
    struct stat st {};
    return stat((dir_ / "NODE/DOOR.SYS").c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::vector<std::string> NodeEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "NODE"))
      names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(TextFilesModes, TheFilesOwnPermissionsDecide) {
  const std::string old = "COM1:\r\nAnna\r\n60\r\nrest\r\n";
  const std::string changed = "COM1:\r\nAnna\r\n42\r\nrest\r\n";
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.name);
    Prepare(c, old);
    const ino_t before = Inode();
    const std::string said = Rewrite(c.as_user, changed);
    switch (c.outcome) {
      case Outcome::kRefused:
        EXPECT_EQ(said, "create: Permission denied");
        EXPECT_EQ(dir_.Read("NODE/DOOR.SYS"), old);
        break;
      case Outcome::kInPlace:
        EXPECT_EQ(said, "ok");
        EXPECT_EQ(dir_.Read("NODE/DOOR.SYS"), changed);
        EXPECT_EQ(Inode(), before);
        break;
      case Outcome::kReplaced:
        EXPECT_EQ(said, "ok");
        EXPECT_EQ(dir_.Read("NODE/DOOR.SYS"), changed);
        EXPECT_NE(Inode(), before);
        break;
    }
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "NODE/DOOR.SYS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    EXPECT_EQ(NodeEntries(), std::vector<std::string>{"DOOR.SYS"});
  }
}

// In place, the file keeps its length: a number that got shorter keeps its
// old width; any other change of length, and a write that cannot be whole
// (a file-size limit), changes nothing.
TEST_F(TextFilesModes, InPlaceRewriteIsWholeOrNothing) {
  const ModeCase in_place = kModeCases[2];
  const std::string head = "COM1:\r\nAnna\r\n";
  const std::string rest = "\r\n" + std::string(5000, 'x') + "\r\nend\r\n";
  const std::string old = head + "60" + rest;
  struct Case {
    const char* name;
    std::string content;
    rlim_t limit;
    std::string said;
    std::string after;
  };
  const std::string refused = "rewrite in place: the file's length would change";
  const std::string same_length = head + "59" + rest;
  const std::string last_byte = old.substr(0, old.size() - 1) + "!";
  const Case cases[] = {
      {"longer", head + "32767" + rest, RLIM_INFINITY, refused, old},
      {"a shorter number, in the old width", head + "5" + rest, RLIM_INFINITY, "ok",
       head + "05" + rest},
      {"same length", same_length, RLIM_INFINITY, "ok", same_length},
      {"only the last byte", last_byte, RLIM_INFINITY, "ok", last_byte},
      {"unchanged", old, RLIM_INFINITY, "ok", old},
      {"empty", "", RLIM_INFINITY, refused, old},
      {"a line less", head + rest.substr(2), RLIM_INFINITY, refused, old},
      {"a line more", head + "60\r\n1" + rest, RLIM_INFINITY, refused, old},
      {"cut short", old.substr(0, old.size() - 4), RLIM_INFINITY, refused, old},
      {"longer than the size limit", head + "32767" + rest, old.size() + 1, refused, old},
      {"same length under a limit it fits", same_length, old.size(), "ok", same_length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(in_place, old);
    const ino_t before = Inode();
    EXPECT_EQ(Rewrite(true, c.content, c.limit), c.said);
    EXPECT_EQ(dir_.Read("NODE/DOOR.SYS"), c.after);
    EXPECT_EQ(Inode(), before);
  }
}

// The width a number keeps in place: its old zeros or spaces. Line 19 of a
// DOOR.SYS as hosts write it, rewritten with the door's new text.
TEST_F(TextFilesModes, InPlaceNumberKeepsItsWidth) {
  const ModeCase in_place = kModeCases[2];
  struct Case {
    const char* was;
    const char* door_wrote;
    const char* now;  // null: refused, the old file kept
  };
  const Case cases[] = {
      {"0060", "59", "0059"},     {"0060", "60", "0060"},  {"0060", "-3", "-003"},
      {"  60", "7", "   7"},      {"60  ", "7", "7   "},   {" 60 ", "100", " 100"},
      {"100", "99", "099"},       {"+10", "9", "009"},     {"60", "100", nullptr},
      {"0060", "12345", nullptr}, {"abcd", "12", nullptr}, {"0060", "ab", nullptr},
      {"", "5", nullptr},         {"    ", "5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.was) + " -> " + c.door_wrote);
    const std::string head = "COM1:\r\nline 2\r\n";
    const std::string tail = "\r\nline 4\r\n";
    const std::string old = head + c.was + tail;
    Prepare(in_place, old);
    struct stat before {};
    ASSERT_EQ(stat((dir_ / "NODE/DOOR.SYS").c_str(), &before), 0);
    const std::string said = Rewrite(true, head + c.door_wrote + tail);
    EXPECT_EQ(said, c.now ? "ok" : "rewrite in place: the file's length would change");
    EXPECT_EQ(dir_.Read("NODE/DOOR.SYS"), c.now ? head + c.now + tail : old);
    struct stat after {};
    ASSERT_EQ(stat((dir_ / "NODE/DOOR.SYS").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // What reads as the old text is not written at all.
    if (c.now == nullptr || std::string(c.now) == c.was) {
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
}

// A change goes out in one write within one page of the file, which a kill
// cannot cut in two; one that cannot is not made.
TEST_F(TextFilesModes, InPlaceChangeStaysWithinOnePage) {
  const ModeCase in_place = kModeCases[2];
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string spans = "rewrite in place: the change spans more than one page of the file";
  // The minutes line "1234" at `at`, with `filler` bytes after it.
  auto file = [](size_t at, const std::string& minutes, size_t filler) {
    std::string lines(at - 2, 'x');
    return lines + "\r\n" + minutes + "\r\n" + std::string(filler, 'y');
  };
  struct Case {
    const char* name;
    std::string old;
    std::string door_wrote;
    std::string said;
    std::string after;
  };
  const std::string ends_page = file(page - 4, "1234", 10);
  const std::string across = file(page - 2, "1234", 10);
  const std::string two_far = file(100, "1234", 2 * page);
  std::string two_far_changed = file(100, "1233", 2 * page);
  two_far_changed.back() = 'z';
  const Case cases[] = {
      {"the last bytes of a page", ends_page, file(page - 4, "1000", 10), "ok",
       file(page - 4, "1000", 10)},
      {"a number across a page's end", across, file(page - 2, "1000", 10), spans, across},
      {"a shorter one across it, in its width", across, file(page - 2, "9", 10), spans, across},
      {"only the part in the next page", across, file(page - 2, "1299", 10), "ok",
       file(page - 2, "1299", 10)},
      {"two changes pages apart", two_far, two_far_changed, spans, two_far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(in_place, c.old);
    EXPECT_EQ(Rewrite(true, c.door_wrote), c.said);
    EXPECT_EQ(dir_.Read("NODE/DOOR.SYS"), c.after);
  }
}

// A door killed while it wrote its new file leaves it behind; the next one
// to read the file takes it away: only names of its own pattern for that
// file, only regular files, and none that a live door holds.
TEST_F(TextFiles, ReadTakesAwayWhatKilledDoorsLeft) {
  dir_.Write("NODE/DOOR.SYS", "COM0:\r\n");
  const std::vector<std::string> dead = {".DOOR.SYS.a1B2c3", ".DOOR.SYS.zzzzzz"};
  const std::vector<std::string> kept = {
      ".DOOR.SYS.abc12",    ".DOOR.SYS.abc1234", ".DOOR.SYS.ab-123", "DOOR.SYS.abc123",
      ".DOOR32.SYS.abc123", ".door.sys.abc123",  ".DOOR.SYS.held12", "OTHER"};
  for (const std::string& name : dead) dir_.Write("NODE/" + name, "partial");
  for (const std::string& name : kept) dir_.Write("NODE/" + name, "someone's");
  std::filesystem::create_directories(dir_ / "NODE/.DOOR.SYS.dir123");
  dir_.Write("elsewhere", "x");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (dir_ / "NODE/.DOOR.SYS.lnk123").c_str()), 0);
  // A live door writing its new file holds it.
  const int live = open((dir_ / "NODE/.DOOR.SYS.held12").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  // While another door holds DOOR.SYS itself, nothing goes.
  const int other = open((dir_ / "NODE/DOOR.SYS").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "T:\\NODE\\DOOR.SYS"));
  EXPECT_TRUE(TextClose(f));
  for (const std::string& name : dead)
    EXPECT_TRUE(std::filesystem::exists(dir_ / ("NODE/" + name)));
  close(other);

  ASSERT_TRUE(TextOpenRead(f, "T:\\NODE\\DOOR.SYS"));
  EXPECT_TRUE(TextClose(f));
  for (const std::string& name : dead)
    EXPECT_FALSE(std::filesystem::exists(dir_ / ("NODE/" + name))) << name;
  for (const std::string& name : kept) EXPECT_EQ(dir_.Read("NODE/" + name), "someone's") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "NODE/.DOOR.SYS.dir123"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "NODE/.DOOR.SYS.lnk123"));
  EXPECT_EQ(dir_.Read("elsewhere"), "x");
  close(live);
}

// Through a link, the rewrite's new file is made beside the file the link
// names, and that is where the read looks for dead ones.
TEST_F(TextFiles, ThroughALinkDeadFilesAreLookedForBesideItsFile) {
  dir_.Write("real/door.sys", "COM0:\r\n");
  dir_.Write("real/.door.sys.a1B2c3", "partial");
  dir_.Write("node1/.DOOR.SYS.a1B2c3", "someone's");
  ASSERT_EQ(symlink("../real/door.sys", (dir_ / "node1/DOOR.SYS").c_str()), 0);
  pc::TextFilesReset();
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "T:\\NODE1\\DOOR.SYS"));
  EXPECT_TRUE(TextClose(f));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "real/.door.sys.a1B2c3"));
  EXPECT_EQ(dir_.Read("node1/.DOOR.SYS.a1B2c3"), "someone's");
  EXPECT_EQ(TextError(), "");  // a good read says nothing failed
}

// The new file of a rewrite is held while it is written: another door's
// start meanwhile leaves it be, and the rename goes through.
TEST_F(TextFiles, ANewFileBeingWrittenIsNotTakenAway) {
  dir_.Write("DOOR.SYS", "old\r\n");
  TextFile writing;
  ASSERT_TRUE(TextCreate(writing, "T:\\DOOR.SYS"));
  EXPECT_TRUE(TextWriteRaw(writing, "new\r\n"));
  ASSERT_EQ(Entries().size(), 2u);
  TextFile reading;
  ASSERT_TRUE(TextOpenRead(reading, "T:\\DOOR.SYS"));
  EXPECT_TRUE(TextClose(reading));
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_TRUE(TextClose(writing));
  EXPECT_EQ(dir_.Read("DOOR.SYS"), "new\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(TextFiles, WrongDirectionAndClosedHandlesFail) {
  dir_.Write("IN.TXT", "a\r\n");
  TextFile in;
  ASSERT_TRUE(TextOpenRead(in, "T:\\IN.TXT"));
  EXPECT_FALSE(TextWriteRaw(in, "x\r\n"));
  EXPECT_TRUE(TextClose(in));
  CountedString s;
  EXPECT_FALSE(TextReadLine(in, s, 80));
  EXPECT_TRUE(TextEof(in));
  EXPECT_EQ(dir_.Read("IN.TXT"), "a\r\n");
}

}  // namespace
}  // namespace posix
