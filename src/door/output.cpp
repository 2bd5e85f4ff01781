#include "door/output.h"

#include "door/strings.h"
#include "screen/ansi.h"
#include "serial/uart.h"

namespace {
constexpr uint8_t kThemeMax = 10;
constexpr const char* kInitialThemes[3] = {"\x1b[0;1;37m", "\x1b[0;37m", "\x1b[0;1;30m"};

CountedString Theme(const char* sequence) {
  CountedString s = CountedString::WithMax(kThemeMax);
  s = sequence;
  return s;
}

OutputTap output_tap = nullptr;

bool LocalBellMuted = true;               // BEL never reaches the local screen
uint8_t ColourEscape = '~';               // "~" introduces a theme-colour code
const char ColourDigits[9] = "04261537";  // ANSI digit for PC colours 0..7
}  // namespace

bool LocalMode = true;
CountedString ThemeColour[3] = {Theme(kInitialThemes[0]), Theme(kInitialThemes[1]),
                                Theme(kInitialThemes[2])};

void DoorOutputReset() {
  LocalMode = true;
  LocalBellMuted = true;
  ColourEscape = '~';
  for (int k = 0; k < 3; ++k) ThemeColour[k] = kInitialThemes[k];
}

void SetOutputTap(OutputTap tap) {
  output_tap = tap;
}

void SendChar(uint8_t c) {
  if (output_tap != nullptr) output_tap(c);
  if (!LocalMode) PortSend(c);
  if (c == 7 && LocalBellMuted) return;
  LocalScreenChar(c);
}

void SendNewLine() {
  SendChar(13);
  SendChar(10);
}

void SendString(const CountedString& s) {
  const size_t len = s.Length();
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = s[i];
    if (c == ColourEscape && i + 1 < len && s[i + 1] >= '1' && s[i + 1] <= '3') {
      SendString(ThemeColour[s[i + 1] - '1']);
      ++i;
    } else {
      SendChar(c);
    }
  }
}

void SendLine(const CountedString& s) {
  SendString(s);
  SendNewLine();
}

CountedString AnsiColour(uint8_t colour) {
  CountedString s = "\x1b[";
  if (colour >= 128) {
    s.Append("5;");
    colour -= 128;
  } else {
    s.Append("0;");
  }
  // Background bits have no sequence here; only the foreground is used, so
  // the digit table is never read past its end.
  colour &= 0x0F;
  if (colour > 7) {
    s.Append("1;");
    colour -= 8;
  }
  s.Append('3');
  s.Append(static_cast<uint8_t>(ColourDigits[colour]));
  s.Append('m');
  return s;
}

void SetColour(uint8_t colour) {
  SendString(AnsiColour(colour));
}

void DoorGotoXY(uint8_t x, uint8_t y) {
  SendString("\x1b[" + LongToStr(y) + ";" + LongToStr(x) + "H");
}

// ESC[H after ESC[2J: VT-family terminals do not home the cursor on a clear,
// and the caller's screen must start at the top like the local one.
void DoorClearScreen() {
  SendString("\x1b[2J\x1b[H");
}
