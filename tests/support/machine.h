// A fresh simulated PC with every module of the door in its start state, so
// that each test starts as the program would.
#pragma once

#include "chat/chat.h"
#include "door/output.h"
#include "platform/sim/sim.h"

inline void FreshMachine() {
  sim::Reset();
  SetOutputTap(nullptr);
  VuffelPowerOn();
}
