#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"

namespace posix {
namespace {

// The door asks for its variable in mixed case; the entry is found by its
// upper-cased name in the real environment.
TEST(EnvValue, UpperCasedNameFromTheProcessEnvironment) {
  setenv("VIRVELIN", "/srv/bbs", 1);
  setenv("VIRVELINX", "wrong", 1);
  EXPECT_EQ(EnvValue("vIRVELiN").Str(), "/srv/bbs");
  unsetenv("VIRVELIN");
  EXPECT_EQ(EnvValue("vIRVELiN").Str(), "");
  unsetenv("VIRVELINX");
}

TEST(Args, CountedFromOneWithoutTheProgram) {
  char prog[] = "vuffel";
  char a1[] = "/N:3";
  char a2[] = "-x";
  char* argv[] = {prog, a1, a2, nullptr};
  SetArgs(3, argv);
  EXPECT_EQ(ArgCount(), 2);
  EXPECT_EQ(ArgText(1).Str(), "/N:3");
  EXPECT_EQ(ArgText(2).Str(), "-x");
  EXPECT_EQ(ArgText(0).Str(), "");
  EXPECT_EQ(ArgText(3).Str(), "");
  SetArgs(1, argv);
  EXPECT_EQ(ArgCount(), 0);
}

}  // namespace
}  // namespace posix
