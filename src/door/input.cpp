#include "door/input.h"

#include <algorithm>

#include "door/calllog.h"
#include "door/output.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "serial/remote.h"
#include "serial/uart.h"
#include "timer/tick_timer.h"

namespace {

constexpr int16_t InactivityLimit = 300;  // in seconds: the longest wait for a key
uint8_t HostKind = 0;                     // 0 plain DOS, 1 OS/2, 2 Windows, 3 DESQview

TickTimer InactivityTimer;
bool InactivityWarned = false;  // the warning beeps came in this wait

void NoFKey(uint8_t) {}
void NoIdle() {}

FKeyProc FKeyHandler = NoFKey;
IdleProc IdleHandler = NoIdle;
bool port_exit_added = false;

// Whatever way the program ends, the caller's port is handed back as it was.
void RestorePortAtExit() {
  ClosePort();
}

}  // namespace

void DoorInputReset() {
  InactivityTimer = TickTimer{};
  InactivityWarned = false;
  HostKind = 0;
  FKeyHandler = NoFKey;
  IdleHandler = NoIdle;
  port_exit_added = false;
}

void DetectHost() {
  HostKind = 0;
  // On Linux the platform answers as plain DOS 6: HostKind stays 0.
  if (DosVersion() >= 20) {
    HostKind = 1;
  } else if (DesqviewPresent()) {
    HostKind = 3;
  } else if (WindowsPresent()) {
    HostKind = 2;
  }
}

void DoorInit() {
  DetectHost();
  // Under a multitasker the screen is written through the BIOS, so that the
  // host can window it (never on Linux, where HostKind is 0).
  if (HostKind != 0) ConsoleBypassBios(false);
  FKeyHandler = NoFKey;
  IdleHandler = NoIdle;
  if (!port_exit_added) {
    AddExitProc(RestorePortAtExit);
    port_exit_added = true;
  }
}

uint8_t HostKindForTest() {
  return HostKind;
}

namespace {

void GiveTimeSlice() {
  // On Linux always DosIdle (HostKind 0); the three idle calls wait alike.
  switch (HostKind) {
    case 0:
      DosIdle();
      break;
    case 3:
      DesqviewPause();
      break;
    default:
      ReleaseTimeSlice();
      break;
  }
}

}  // namespace

int32_t InactivitySecondsLeft() {
  return TimerSecondsLeft(InactivityTimer) + (InactivityWarned ? 0 : InactivityWarning);
}

void SetFKeyHandler(FKeyProc handler) {
  FKeyHandler = handler != nullptr ? handler : NoFKey;
}
void SetIdleHandler(IdleProc handler) {
  IdleHandler = handler != nullptr ? handler : NoIdle;
}

uint8_t GetKey() {
  StartTimer(InactivityTimer, InactivityLimit - InactivityWarning);
  InactivityWarned = false;
  uint8_t key = 0;
  while (key == 0) {
    if (TimerExpired(InactivityTimer)) {
      if (!InactivityWarned) {
        SendString("\x07\x07\x07");
        StartTimer(InactivityTimer, InactivityWarning);
        InactivityWarned = true;
      } else {
        DoorLogEnding(DoorEnd::kInactivity);
        SendString("\x07");
        DoorHalt(0);
      }
    }
    GiveTimeSlice();
    IdleHandler();
    if (ConsoleKeyPressed()) {
      const uint8_t c = ConsoleReadKey();
      if (c == 0) {
        FKeyHandler(ConsoleReadKey());
      } else {
        key = c;
      }
    } else if (!LocalMode) {
      if (!CarrierOk(LocalMode)) {
        DoorLogEnding(DoorEnd::kCarrierLost);
        SendString("\x07");
        DoorHalt(0);
      } else if (PortCharReady()) {
        // A received 0 is no key; the loop goes on with the same timer.
        key = PortReadChar();
      }
    }
  }
  return key;
}

void InputLine(CountedString& s, uint8_t capacity, uint8_t max_len, bool clear) {
  if (clear) s.Clear();
  uint8_t limit = max_len;
  if (limit > capacity) limit = capacity;
  if (limit > s.Max()) limit = s.Max();
  s.Truncate(limit);
  if (!s.Empty()) SendString(s);
  uint8_t c = 0;
  do {
    c = GetKey();
    if (c == 0 || c == 8 || c == 13 || c == 27) {
      if (c == 8 && !s.Empty()) {
        s.PopBack();
        SendString("\x08 \x08");
      }
    } else if (s.Length() < limit) {
      s.Append(c);
      SendChar(c);
    }
  } while (c != 13);
  SendNewLine();
}

void DoorHalt(uint8_t code) {
  if (!LocalMode) ClosePort();
  ExitProgram(code);
}
