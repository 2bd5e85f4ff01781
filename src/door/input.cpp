#include "door/input.h"

#include "door/calllog.h"
#include "door/output.h"
#include "door/strings.h"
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

// Neither pointer is ever null: the setters turn null into the empty functions, so GetKey calls
// both without a test.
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
  // The first stage lasts 300 - 120 = 180 seconds; after the beeps the timer is restarted for the
  // other 120.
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
        // An extended key arrives as 0 and then its scan code. The key stays 0, so the wait goes
        // on and its timer is not restarted.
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

namespace {

constexpr uint8_t kBel = 7;
constexpr uint8_t kBs = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kCr = 13;
constexpr uint8_t kFf = 12;
constexpr uint8_t kCtrlU = 21;
constexpr uint8_t kCtrlW = 23;
constexpr uint8_t kDel = 127;
constexpr uint8_t kTabStop = 8;

// Whether a stored byte takes a cell on the screen. BEL and FF are kept in
// the line as typed but leave no character behind.
bool TakesCell(uint8_t c) {
  return c != kBel && c != kFf;
}

// Echoes one stored byte. A terminal keeps its cursor on the last column
// after writing there, where the PC has wrapped to the next row at once: a
// space rubbed back out wraps the terminal too, so that both cursors stand
// at the start of the next row and later moves land alike on both.
void Echo(uint8_t c) {
  const bool last_column = TakesCell(c) && ConsoleWhereX() >= ConsoleRightEdge();
  SendChar(c);
  if (last_column) SendString(" \x08");
}

// Takes the line's last byte back off both screens. The byte's cell is the
// one before the cursor; at column 1 it is the last column of the row above
// (the line wrapped), which BS cannot reach: the cursor goes up a row and
// right to the edge, and that cell is cleared.
void RubOut(CountedString& s) {
  const uint8_t c = s[s.Length() - 1];
  s.PopBack();
  if (!TakesCell(c)) return;
  if (ConsoleWhereX() > 1) {
    SendString("\x08 \x08");
  } else if (ConsoleWhereY() > 1) {
    // 0 given: the local screen reads a bare K as the whole row.
    SendString("\x1b[A\x1b[" + LongToStr(ConsoleRightEdge() - 1) + "C\x1b[0K");
  }
}

// Ctrl-W: the spaces before the cursor, then the word before them.
void RubOutWord(CountedString& s) {
  while (!s.Empty() && s[s.Length() - 1] == ' ') RubOut(s);
  while (!s.Empty() && s[s.Length() - 1] != ' ') RubOut(s);
}

void Store(CountedString& s, uint8_t limit, uint8_t c) {
  if (s.Length() >= limit) return;
  s.Append(c);
  Echo(c);
}

}  // namespace

// What a caller's terminal shows is what the line holds: a Tab becomes the
// spaces up to the next tab stop, control bytes that a terminal would not
// show (and the local screen would draw as glyphs) are not taken, and DEL is
// Backspace as most terminals send it. BEL and FF are stored and echoed.
void InputLine(CountedString& s, uint8_t capacity, uint8_t max_len, bool clear) {
  if (clear) s.Clear();
  uint8_t limit = max_len;
  if (limit > capacity) limit = capacity;
  if (limit > s.Max()) limit = s.Max();
  s.Truncate(limit);
  for (size_t i = 0; i < s.Length(); ++i) Echo(s[i]);
  uint8_t c = 0;
  do {
    c = GetKey();
    if (c == kBs || c == kDel) {
      if (!s.Empty()) RubOut(s);
    } else if (c == kCtrlU) {
      while (!s.Empty()) RubOut(s);
    } else if (c == kCtrlW) {
      RubOutWord(s);
    } else if (c == kTab) {
      const int spaces = kTabStop - (ConsoleWhereX() - 1) % kTabStop;
      for (int i = 0; i < spaces; ++i) Store(s, limit, ' ');
    } else if (c >= 32 || c == kBel || c == kFf) {
      Store(s, limit, c);
    }
    // 0, CR, ESC and the other control bytes are not stored.
  } while (c != kCr);
  SendNewLine();
}

void DoorHalt(uint8_t code) {
  if (!LocalMode) ClosePort();
  ExitProgram(code);
}
