// Loading ncurses for the console: a library that cannot be loaded, or one
// that lacks an entry point, is reported with the loader's reason and gives
// no terminal (the console then draws with the VT driver); the packaged
// library loads. A terminal larger than ncurses can hold is drawn on as one
// of a bounded size.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/terminal.h"

namespace posix {
namespace {

// The library is loaded once per process, so the failures come first.
TEST(CursesLoad, ReportsWhyAndLoadsThePackagedLibrary) {
  setenv("TERM", "no-such-terminal-type", 1);
  const Glyphs glyphs = Utf8Glyphs();
  std::string error;

  SetCursesLibrary("libvuffel-no-such-curses.so.6");
  EXPECT_EQ(OpenCursesTerminal(glyphs, error), nullptr);
  EXPECT_NE(error.find("libvuffel-no-such-curses.so.6"), std::string::npos) << error;

  // A library that loads but is not ncurses: the first missing entry point.
  SetCursesLibrary("libm.so.6");
  EXPECT_EQ(OpenCursesTerminal(glyphs, error), nullptr);
  EXPECT_NE(error.find("setupterm"), std::string::npos) << error;

  // The packaged library loads; the terminal type is unknown, so there is
  // no terminal and nothing to report.
  SetCursesLibrary("libncursesw.so.6");
  bool cannot_address = true;
  EXPECT_EQ(OpenCursesTerminal(glyphs, error, &cannot_address), nullptr);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(cannot_address);

  // A known type that cannot move the cursor gives no terminal either, and
  // says so.
  setenv("TERM", "dumb", 1);
  EXPECT_EQ(OpenCursesTerminal(glyphs, error, &cannot_address), nullptr);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(cannot_address);
}

// Without a terminal type the library is not even loaded.
TEST(CursesLoad, NoTerminalTypeLoadsNothing) {
  unsetenv("TERM");
  SetCursesLibrary("libvuffel-no-such-curses.so.6");
  std::string error = "old";
  EXPECT_EQ(OpenCursesTerminal(Utf8Glyphs(), error), nullptr);
  EXPECT_EQ(error, "");
}

// ncurses keeps every cell several times over and counts them in a short:
// the door's terminal, on a pty of any size the sysop's program sets, is
// told a bounded size at the start and at every resize, and one within the
// bound as it is. Run in a child whose standard input and output are the
// pty; its exit status says which check failed.
TEST(CursesSize, AHugeTerminalIsToldABoundedSize) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const auto set_size = [slave](unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    return ioctl(slave, TIOCSWINSZ, &ws) == 0;
  };
  ASSERT_TRUE(set_size(1000, 3000));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERM", "xterm", 1);
    SetCursesLibrary("libncursesw.so.6");
    std::string error;
    const Glyphs glyphs = Utf8Glyphs();  // the terminal keeps a reference
    std::unique_ptr<Terminal> t = OpenCursesTerminal(glyphs, error);
    if (t == nullptr) _exit(10);
    int rows = 0;
    int cols = 0;
    t->Size(rows, cols);
    if (rows < 26 || cols < 80 || rows >= 1000 || cols >= 3000) _exit(11);
    // Past what a short holds.
    if (!set_size(40000, 65535)) _exit(12);
    t->Resized();
    t->Size(rows, cols);
    if (rows < 26 || cols < 80 || rows >= 40000 || cols >= 65535) _exit(13);
    t->Put(1, 1, 'A', 0x07);
    t->Present(1, 1, true, true);
    // Within the bound, the size as it is.
    if (!set_size(30, 100)) _exit(14);
    t->Resized();
    t->Size(rows, cols);
    if (rows != 30 || cols != 100) _exit(15);
    t->End();
    _exit(0);
  }
  close(slave);
  // What the child draws is read, so that it never waits on a full pty.
  int status = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) p.revents = 0;
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  close(master);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
}

}  // namespace
}  // namespace posix
