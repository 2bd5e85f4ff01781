// A fresh simulated PC with every module of the door in its start state, so
// that each test starts as the program would.
#pragma once

#include "chat/chat.h"
#include "chat/replies.h"
#include "chat/typing.h"
#include "door/calllog.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "door/output.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"
#include "serial/uart.h"

inline void FreshMachine() {
  sim::Reset();
  DoorOutputReset();
  DoorInputReset();
  AnsiPowerOn();
  PortReset();
  TypingReset();
  RepliesReset();
  ChatReset();
  DropFileReset();
  LifecycleReset();
  DoorLogReset();
}
