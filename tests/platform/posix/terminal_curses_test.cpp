// Loading ncurses for the console: a library that cannot be loaded, or one
// that lacks an entry point, is reported with the loader's reason and gives
// no terminal (the console then draws with the VT driver); the packaged
// library loads.
#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace posix
