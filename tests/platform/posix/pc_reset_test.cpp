// The fresh POSIX PC: what one test leaves behind, the next does not meet.
#include "platform/posix/pc_reset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/host_io.h"
#include "scratch_dir.h"

namespace posix {
namespace {

int marker_fd = -1;
template <char kMark>
void Mark() {
  const char c = kMark;
  ssize_t n = write(marker_fd, &c, 1);
  (void)n;
}

// Crash restores left by earlier pieces would run (and fill the eight
// places) in a later test's crash.
TEST(FreshPc, ForgetsTheCrashRestores) {
  ScratchDir dir;
  dir.Write("marks", "");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    marker_fd = open((dir / "marks").c_str(), O_WRONLY | O_APPEND);
    InstallSignalHandlers();
    for (auto restore :
         {Mark<'a'>, Mark<'b'>, Mark<'c'>, Mark<'d'>, Mark<'e'>, Mark<'f'>, Mark<'g'>, Mark<'h'>})
      AddCrashRestore(restore);
    ResetPosixPc();
    AddCrashRestore(Mark<'z'>);
    AddCrashRestore(Mark<'y'>);
    AddCrashRestore(Mark<'z'>);  // once is enough
    raise(SIGQUIT);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
  EXPECT_EQ(dir.Read("marks"), "yz");
}

// A headless run shows nothing and keeps no status line up; the next
// program decides for itself again.
TEST(FreshPc, HasAScreenAgainAfterAHeadlessRun) {
  ResetPosixPc();
  EXPECT_TRUE(ConsoleHasScreen()) << "undecided";
  ConsoleGoHeadless();
  EXPECT_FALSE(ConsoleHasScreen());
  ResetPosixPc();
  EXPECT_TRUE(ConsoleHasScreen());
}

TEST(FreshPc, ForgetsWatchesSettingsAndTheLastFileError) {
  ScratchDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int called = 0;
  WatchFd(fds[0], POLLIN, [&called](short) { ++called; });
  setenv("VUFFEL_LOG", (dir / "first.log").c_str(), 1);
  LogAppend("one");  // the log's path is read once
  TextFile f;
  EXPECT_FALSE(TextOpenRead(f, "Q:\\NOWHERE"));
  EXPECT_NE(TextError().Str(), "");

  ResetPosixPc();
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ServiceFds(0);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(TextError().Str(), "");
  setenv("VUFFEL_LOG", (dir / "second.log").c_str(), 1);
  LogAppend("two");
  unsetenv("VUFFEL_LOG");
  EXPECT_NE(dir.Read("second.log").find("two"), std::string::npos);
  EXPECT_EQ(dir.Read("first.log").find("two"), std::string::npos);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace posix
