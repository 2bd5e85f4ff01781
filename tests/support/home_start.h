// A fresh machine whose BBS home is C:\BBS (VIRVELIN), and the door's start
// and end run as the program runs them, for the tests of which drop file the
// door reads and what it takes from it.
#pragma once

#include <gtest/gtest.h>

#include "door/input.h"
#include "door/lifecycle.h"
#include "platform/sim/sim.h"
#include "support/machine.h"

class HomeStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
  }
  // Runs the door's start as the program does; -1 when it went on.
  static int Start() {
    return sim::Run([] { DoorStart(ParseNodeOption()); });
  }
  // The end of a call the start let go on.
  static int Stop() {
    return sim::Run([] {
      DoorStop();
      DoorHalt(0);
    });
  }
  static int StartAndExit() {
    return sim::Run([] {
      DoorStart(ParseNodeOption());
      DoorStop();
      DoorHalt(0);
    });
  }
};
