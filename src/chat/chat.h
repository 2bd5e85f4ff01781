// The program's own top: starting the door runtime, the opening screen and
// the chat loop of two caller lines and one answer from the dog.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

extern const CountedString TitleBanner;
extern const CountedString IntroLine1;
extern const CountedString IntroLine2;
extern const CountedString Greeting;
extern const CountedString ExitWord;

// The whole program, from the components' start to one of the ways out; it
// never returns.
[[noreturn]] void VuffelMain();
// Every module of the door in its start state, in the program's start order:
// the local console, the serial driver (closed and empty), the local screen
// interpreter, the door runtime, the chat. The program runs it first, and
// each test on a fresh machine; module-level state that is added to the door
// gets its start value from here.
void VuffelPowerOn();

// The key wait's idle handler: ends the call when its time is used up, and
// keeps the sysop's status line current.
void TimeCheck();
[[noreturn]] void ExitDoor();
[[noreturn]] void RunChat();
uint8_t UpCaseNordic(uint8_t c);
