#include "chat/chat.h"

#include "chat/replies.h"
#include "chat/typing.h"
#include "door/calllog.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "door/output.h"
#include "door/sysop.h"
#include "platform/console.h"
#include "screen/ansi.h"
#include "serial/uart.h"

namespace {
CountedString TurnLine;

const CountedString InterruptLine1 = "Vuffel avbryter";
const CountedString InterruptLine2 = "f\x94r en pratstund:";

// Back to the start state (an empty turn line).
void ChatReset() {
  TurnLine.Clear();
}

void ReadTurn();
}  // namespace

// Exactly 42 characters: the title row is swept across character by character.
const CountedString TitleBanner = "Vuffel 1.0 (C) 1996-2026 Vuffel Door Team!";
const CountedString IntroLine1 =
    "Skriv EXIT f\x94r att sluta! Observera att Vuffel \x84r i sin egna lilla";
const CountedString IntroLine2 =
    "lilla v\x84rld ibland. S\x86 g\x86r det n\x84r man \x94verdoserar Milkinis! :) ";
const CountedString Greeting = "Hejsan hej!";
const CountedString ExitWord = "EXIT";

void VuffelPowerOn() {
  ConsoleInit();
  PortReset();
  // The tick timer keeps no state of its own: each TickTimer is its user's.
  AnsiPowerOn();
  DoorOutputReset();
  DoorInputReset();
  DropFileReset();
  LifecycleReset();
  DoorLogReset();
  SysopReset();
  TypingReset();
  RepliesReset();
  ChatReset();
}

void VuffelMain() {
  VuffelPowerOn();
  DoorInit();
  DoorStart(ParseNodeOption());
  SetIdleHandler(TimeCheck);
  SetFKeyHandler(SysopKey);
  UserName = GetDropField(DropField::kName);
  TypingDelay = 150;
  RunChat();
}

void TimeCheck() {
  if (MinutesLeft() < 1) {
    DoorLogEnding(DoorEnd::kTimeUp);
    DoorHalt(0);
  }
  SysopStatusTurn(InactivitySecondsLeft());
}

void ExitDoor() {
  DoorStop();
  DoorHalt(0);
}

void RunChat() {
  SeedRandom();
  DoorClearScreen();
  SetColour(12);
  SendLine(TitleBanner);
  SetColour(7);
  SendLine("");
  SendLine(IntroLine1);
  SendLine(IntroLine2);
  SendLine("");
  DoorGotoXY(1, 1);
  SetCursorShape(1, 0);  // start after end: hides the sysop's cursor during the sweep
  SweepText(TitleBanner, 12, 15, 20);
  SetCursorShape(7, 8);
  DoorGotoXY(1, 7);
  SetColour(4);
  SendLine(InterruptLine1);
  SendLine(InterruptLine2);
  SendLine("");
  SetColour(9);
  TypeText(Greeting);
  SendLine("");
  SendLine("");
  for (;;) {
    ReadTurn();
    SayReply();
    SendLine("");
  }
}

namespace {
// One turn of the caller: two lines, either of which may be EXIT.
void ReadTurn() {
  SetColour(7);
  for (int line = 0; line < 2; ++line) {
    InputLine(TurnLine, 255, 255, false);
    for (size_t i = 0; i < TurnLine.Length(); ++i) TurnLine.SetAt(i, UpCaseNordic(TurnLine[i]));
    if (TurnLine == ExitWord) ExitDoor();
    TurnLine.Clear();
  }
}
}  // namespace

uint8_t UpCaseNordic(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  switch (c) {
    case 148:  // ö
      return 153;
    case 132:  // ä
      return 142;
    case 134:  // å
      return 143;
    default:
      return c;
  }
}
