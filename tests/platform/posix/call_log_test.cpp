// The call log on the real machine: lines stamped with local time, whole in
// one write even from several processes at once, and a log that cannot be
// written never holding the program up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_io.h"
#include "scratch_dir.h"

namespace posix {
namespace {

constexpr int64_t kUsPerSecond = 1000000;

class CallLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_tz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    UseLog(dir_ / "calls.log");
  }
  void TearDown() override {
    unsetenv("VUFFEL_LOG");
    SetWallClock(nullptr);
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    ReadZone();
  }
  static void UseLog(const std::string& path) {
    setenv("VUFFEL_LOG", path.c_str(), 1);
    LogReset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    ReadZone();
  }
  std::string Log() const { return dir_.Read("calls.log"); }

  // Raises `sig` in a child that has the door's handlers, a crash line
  // begun and a restore that marks the file "restored" (and raises `during`
  // from inside the restore, unless it is 0); the child's wait status.
  int RaiseInChild(int sig, int during = 0) {
    dir_.Write("restored", "");
    pid_t pid = fork();
    if (pid == 0) {
      static int marker = -1;
      static int second = 0;
      marker = open((dir_ / "restored").c_str(), O_WRONLY | O_APPEND);
      second = during;
      InstallSignalHandlers();
      AddCrashRestore([] {
        ssize_t n = write(marker, "r", 1);
        (void)n;
        if (second != 0) raise(second);
      });
      LogCrashText("node=3 end crash signal=");
      raise(sig);
      _exit(0);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "no child to raise it in";
    return status;
  }

  ScratchDir dir_;
  std::optional<std::string> saved_tz_;
};

// Runs `body` in a child process that must end by itself within two seconds
// (a log that blocks would hold it); its exit status.
int InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(2);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// --- The stamp and the text ---

struct StampCase {
  const char* name;
  const char* tz;
  int64_t utc_s;  // seconds since 1970
  const char* stamp;
};

void PrintTo(const StampCase& c, std::ostream* os) {
  *os << c.name;
}

class CallLogStamp : public CallLogFile, public ::testing::WithParamInterface<StampCase> {};

// Each line is stamped with the local date and time and the zone.
TEST_P(CallLogStamp, LocalWithZone) {
  const StampCase& c = GetParam();
  UseZone(c.tz);
  SetWallClock([&c] { return c.utc_s * kUsPerSecond + 999999; });  // seconds are not rounded up
  LogAppend("node=1 end exit minutes=5");
  EXPECT_EQ(Log(), std::string(c.stamp) + " node=1 end exit minutes=5\n");
}

INSTANTIATE_TEST_SUITE_P(
    Zones, CallLogStamp,
    ::testing::Values(StampCase{"Utc", "UTC0", 1767621807, "2026-01-05 14:03:27 +0000"},
                      StampCase{"StockholmWinter", "CET-1CEST,M3.5.0,M10.5.0/3", 1767621807,
                                "2026-01-05 15:03:27 +0100"},
                      StampCase{"StockholmSummer", "CET-1CEST,M3.5.0,M10.5.0/3", 1782907200,
                                "2026-07-01 14:00:00 +0200"},
                      // West of Greenwich the date can still be the year before.
                      StampCase{"NewYorkOnNewYearsEve", "EST5EDT,M3.2.0,M11.1.0", 1767236400,
                                "2025-12-31 22:00:00 -0500"},
                      StampCase{"HalfHourZone", "IST-5:30", 1709164800,
                                "2024-02-29 05:30:00 +0530"},
                      StampCase{"LeapDay", "UTC0", 1709251199, "2024-02-29 23:59:59 +0000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallLogFile, TextIsCodePage437AndStaysOneLine) {
  UseZone("UTC0");
  SetWallClock([] { return int64_t{1767621807} * kUsPerSecond; });
  // Control bytes show as their glyphs: none of them ends the line.
  LogAppend(std::string("\x8fsa \x99"
                        "berg\n\r\x1b[2J") +
            '\0' + "end");
  EXPECT_EQ(Log(),
            "2026-01-05 14:03:27 +0000 \xc3\x85sa \xc3\x96"
            "berg\xe2\x97\x99\xe2\x99\xaa\xe2\x86\x90[2J end\n");
}

TEST_F(CallLogFile, AppendsToWhatIsThere) {
  dir_.Write("calls.log", "an older line\n");
  LogAppend("one");
  LogAppend("two");
  const std::string log = Log();
  EXPECT_TRUE(std::regex_match(log, std::regex("an older line\n"
                                               "[0-9-]{10} [0-9:]{8} [+-][0-9]{4} one\n"
                                               "[0-9-]{10} [0-9:]{8} [+-][0-9]{4} two\n")))
      << log;
}

TEST_F(CallLogFile, NewLogGetsTheUsualPermissions) {
  const mode_t mask = umask(027);
  LogAppend("one");
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "calls.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(CallLogFile, LongTextIsCutAtAGlyphToWhatAPipeTakesWhole) {
  for (const std::string& text : {std::string(5000, 'a'), std::string(2000, '\xc4')}) {
    dir_.Write("calls.log", "");
    LogAppend(text);
    const std::string log = Log();
    EXPECT_LE(log.size(), 4096u);
    EXPECT_GT(log.size(), 4090u);
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(log.find('\n'), log.size() - 1);
    // The text's last glyph is whole: ─ is E2 94 80.
    if (text[0] == '\xc4') {
      EXPECT_EQ(log.substr(log.size() - 4, 3), "\xe2\x94\x80");
    }
  }
}

// A line that does not fit under a file-size limit (a shell's ulimit -f)
// is taken back out, and so leaves no broken line for the next node's to
// join; a log that ends in a broken line already (a door that was killed
// in the middle of one, a sysop's editor) gets the next line on a line of
// its own.
TEST_F(CallLogFile, LineIsWholeOrNotAtAll) {
  const std::string line = "node=1 end exit minutes=32767";
  const std::string stamp = "[0-9-]{10} [0-9:]{8} [+-][0-9]{4} ";
  struct Case {
    const char* name;
    std::string before;
    rlim_t limit;             // bytes the child's log may reach
    std::string after_child;  // the log's start after the child's line
  };
  const std::string old(100, 'x');
  const Case cases[] = {
      {"cut short by the limit", old + "\n", 120, old + "\n"},
      {"no room at all", old + "\n", 101, old + "\n"},
      {"room for the line end only", old, 102, old},
      {"broken line before, room enough", "2026-12-2", RLIM_INFINITY, "2026-12-2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("calls.log", c.before);
    const int status = InChild([&] {
      InstallSignalHandlers();  // a limit fails the write instead of killing
      rlimit lim{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &lim);
      LogAppend(line);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = Log();
    if (c.limit == RLIM_INFINITY) {
      EXPECT_TRUE(std::regex_match(log, std::regex(c.after_child + stamp + line + "\n"))) << log;
    } else {
      EXPECT_EQ(log, c.after_child);
    }
    // The next node's line is whole, on a line of its own.
    LogAppend("node=2 start");
    const std::string next = Log().substr(log.size());
    EXPECT_TRUE(std::regex_match(next, std::regex((log.empty() || log.back() == '\n' ? "" : "\n") +
                                                  stamp + "node=2 start\n")))
        << Log();
  }
}

// --- Logs that cannot be written ---

struct UnwritableCase {
  const char* name;
  // Makes the log's path (in `dir`, or another) unwritable; returns what to
  // check afterwards, or nothing.
  std::function<std::function<void()>(const ScratchDir& dir, std::string& path)> arrange;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
  *os << c.name;
}

class CallLogUnwritable : public CallLogFile,
                          public ::testing::WithParamInterface<UnwritableCase> {};

// A call log that cannot be written is left out without holding the
// program up.
TEST_P(CallLogUnwritable, SkippedAtOnce) {
  std::string path = dir_ / "calls.log";
  std::function<void()> after = GetParam().arrange(dir_, path);
  UseLog(path);
  signal(SIGPIPE, SIG_IGN);
  const int status = InChild([] {
    for (int i = 0; i < 3; ++i) LogAppend("node=1 end exit minutes=5");
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the child was held up (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (after) after();
}

int fifo_reader = -1;

INSTANTIATE_TEST_SUITE_P(
    Paths, CallLogUnwritable,
    ::testing::Values(
        UnwritableCase{"MissingDirectory",
                       [](const ScratchDir&, std::string& path) -> std::function<void()> {
                         path = "/nonexistent-vuffel-dir/calls.log";
                         return nullptr;
                       }},
        UnwritableCase{"Directory",
                       [](const ScratchDir& dir, std::string& path) -> std::function<void()> {
                         mkdir(path.c_str(), 0755);
                         return [&dir] { EXPECT_EQ(dir.Read("calls.log"), ""); };
                       }},
        // Following a link would let whoever can write the log's directory
        // have the door append to any file.
        UnwritableCase{"SymbolicLink",
                       [](const ScratchDir& dir, std::string& path) -> std::function<void()> {
                         dir.Write("target", "untouched\n");
                         symlink((dir / "target").c_str(), path.c_str());
                         return [&dir] { EXPECT_EQ(dir.Read("target"), "untouched\n"); };
                       }},
        // Opening a FIFO for writing blocks until someone reads it.
        UnwritableCase{"FifoNobodyReads",
                       [](const ScratchDir&, std::string& path) -> std::function<void()> {
                         mkfifo(path.c_str(), 0644);
                         return nullptr;
                       }},
        // A reader that lags: the pipe is full and a write would wait.
        UnwritableCase{"FifoFull",
                       [](const ScratchDir&, std::string& path) -> std::function<void()> {
                         mkfifo(path.c_str(), 0644);
                         fifo_reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
                         int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                         const std::string block(4096, 'f');
                         while (write(filler, block.data(), block.size()) > 0) {
                         }
                         close(filler);
                         return [] {
                           // Only the filler is in the pipe: the line was left out.
                           char buf[4096];
                           ssize_t n;
                           bool only_filler = true;
                           while ((n = read(fifo_reader, buf, sizeof buf)) > 0)
                             for (ssize_t i = 0; i < n; ++i)
                               only_filler = only_filler && buf[i] == 'f';
                           EXPECT_TRUE(only_filler);
                           close(fifo_reader);
                         };
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallLogFile, FifoWithAReaderGetsTheLines) {
  const std::string path = dir_ / "calls.log";
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  LogAppend("one");
  LogAppend("two");
  char buf[256];
  const ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::regex_match(std::string(buf, static_cast<size_t>(n)),
                               std::regex("[^\n]* one\n[^\n]* two\n")));
}

// --- Several nodes at once ---

TEST_F(CallLogFile, ProcessesLoggingAtOnceNeverTearALine) {
  constexpr int kProcesses = 4;
  constexpr int kLines = 2000;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kLines; ++i) {
        // Lines of different lengths, up to nearly a pipe's worth.
        const size_t pad = static_cast<size_t>(100 + (i * 997 + p * 131) % 3800);
        LogAppend("node=" + std::to_string(p) + " seq=" + std::to_string(i) + " " +
                  std::string(pad, static_cast<char>('a' + p)));
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream log(Log());
  const std::regex whole("[0-9-]{10} [0-9:]{8} [+-][0-9]{4} node=([0-9]) seq=([0-9]+) ([a-z]+)");
  std::map<int, int> next_seq;
  std::string line;
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole))
        << "torn line " << lines << ": " << line.substr(0, 80);
    const int node = std::stoi(m[1]);
    const int seq = std::stoi(m[2]);
    EXPECT_EQ(seq, next_seq[node]) << "node " << node << " lost or reordered a line";
    next_seq[node] = seq + 1;
    EXPECT_EQ(m[3].str(), std::string(m[3].length(), static_cast<char>('a' + node)));
  }
  EXPECT_EQ(lines, kProcesses * kLines);
}

// --- A crash ---

// Every signal that ends the process by default, sent or raised by a fault,
// runs the restores and leaves one line naming it; the process then dies of
// that signal, as it would have without the door's handler.
TEST_F(CallLogFile, FatalSignalRestoresAndLeavesItsLine) {
  const std::string rt_max = "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN);
  const std::vector<std::pair<int, std::string>> cases = {
      {SIGSEGV, "SIGSEGV"},         {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
      {SIGILL, "SIGILL"},           {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"},
      {SIGSYS, "SIGSYS"},           {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},         {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
      {SIGPROF, "SIGPROF"},         {SIGIO, "SIGIO"},     {SIGSTKFLT, "SIGSTKFLT"},
      {SIGPWR, "SIGPWR"},           {SIGXCPU, "SIGXCPU"}, {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMIN + 1, "SIGRTMIN+1"}, {SIGRTMAX, rt_max},
  };
  for (const auto& [sig, name] : cases) {
    SCOPED_TRACE(name);
    dir_.Write("calls.log", "");
    const int status = RaiseInChild(sig);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(dir_.Read("restored"), "r");
    EXPECT_TRUE(std::regex_match(
        Log(), std::regex("[0-9-]{10} [0-9:]{8} [+-][0-9]{4} node=3 end crash signal=" +
                          std::regex_replace(name, std::regex("\\+"), "\\+") + "\n")))
        << Log();
  }
}

// A second fatal signal while the first is being handled (a sysop's kill
// loop) waits for the first to end the process: one restore, one line.
TEST_F(CallLogFile, SecondFatalSignalDuringTheFirstLeavesNoSecondLine) {
  // SIGUSR2 arrives while SIGUSR1's restores run.
  const int status = RaiseInChild(SIGUSR1, SIGUSR2);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
  EXPECT_EQ(dir_.Read("restored"), "r");
  EXPECT_TRUE(std::regex_match(
      Log(), std::regex("[0-9-]{10} [0-9:]{8} [+-][0-9]{4} node=3 end crash signal=SIGUSR1\n")))
      << Log();
}

// The signals that a file-size limit and a dead peer send do not end it:
// the write fails instead.
TEST_F(CallLogFile, SigpipeAndSigxfszAreIgnored) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallSignalHandlers();
    raise(SIGPIPE);
    raise(SIGXFSZ);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

}  // namespace
}  // namespace posix
