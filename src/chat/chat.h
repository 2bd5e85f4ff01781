// The program's own top: starting the door runtime, the opening screen and
// the chat loop of two caller lines and one answer from the dog.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

extern CountedString TurnLine;
extern const CountedString TitleBanner;
extern const CountedString IntroLine1;
extern const CountedString IntroLine2;
extern const CountedString InterruptLine1;
extern const CountedString InterruptLine2;
extern const CountedString Greeting;
extern const CountedString ExitWord;

// The whole program, from the components' start to one of the ways out; it
// never returns.
[[noreturn]] void VuffelMain();

void TimeCheck();
[[noreturn]] void ExitDoor();
[[noreturn]] void RunChat();
void ReadTurn();
uint8_t UpCaseNordic(uint8_t c);

// Back to the start state (an empty turn line).
void ChatReset();
