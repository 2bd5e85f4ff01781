// Every test of the POSIX PC starts on a fresh one, whatever the tests
// before it left behind (a console gone headless, a watch, a crash restore,
// a cached setting).
#include <gtest/gtest.h>

#include "platform/posix/pc_reset.h"

namespace {

class FreshPcEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { posix::ResetPosixPc(); }
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshPcEachTest);
  return true;
}();

}  // namespace
