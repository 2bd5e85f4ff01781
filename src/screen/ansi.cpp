#include "screen/ansi.h"

#include "platform/console.h"

uint8_t AnsiState = 0;
uint8_t Pending[kPendingSize] = {};
uint8_t PendingCount = 0;
CountedString ParamText[kParamCount] = {
    CountedString::WithMax(kParamDigits), CountedString::WithMax(kParamDigits),
    CountedString::WithMax(kParamDigits), CountedString::WithMax(kParamDigits),
    CountedString::WithMax(kParamDigits)};
int16_t ParamValue[kParamCount] = {};
bool ParamMissing[kParamCount] = {};
uint8_t ParamIndex = 1;
int16_t ScreenWidth = 80;
int16_t ScreenHeight = 25;
bool Reverse = false;
bool Bold = false;
bool Blink = false;
uint8_t SavedX = 1;
uint8_t SavedY = 1;

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kLf = 10;
constexpr uint8_t kFf = 12;

// The console takes its coordinates as bytes; a larger target would wrap to
// a small one and land somewhere the caller never asked for.
constexpr int kLargestTarget = 255;

// The digits of a parameter as a number; false when they do not fit.
bool ParamToValue(const CountedString& text, int16_t& value) {
  if (text.Empty()) return false;
  int32_t v = 0;
  for (uint8_t i = 0; i < text.Length(); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT16_MAX) return false;
  }
  value = static_cast<int16_t>(v);
  return true;
}

uint8_t SwapNibbles(uint8_t a) {
  return static_cast<uint8_t>((a << 4) | (a >> 4));
}

// SGR: each parameter in turn changes the attribute as the caller's
// terminal would.
void SelectGraphicRendition() {
  for (int k = 0; k < ParamIndex; ++k) {
    const int p = ParamValue[k];
    if (Reverse) ConsoleAttr = SwapNibbles(ConsoleAttr);
    const uint8_t fg = ConsoleAttr & 0x0F;
    const uint8_t bg = ConsoleAttr & 0xF0;
    if (p == 0) {
      ConsoleAttr = 0x07;
      Reverse = Bold = Blink = false;
    } else if (p == 1 || p == 4) {
      Bold = true;
    } else if (p == 5 || p == 6) {
      Blink = true;
    } else if (p == 7) {
      Reverse = true;
    } else if (p == 8) {
      ConsoleAttr = 0;
    } else if (p == 27) {
      Reverse = false;
    } else if (p >= 30 && p <= 37) {
      ConsoleAttr = bg | PcColour(p - 30);
    } else if (p >= 40 && p <= 47) {
      ConsoleAttr = static_cast<uint8_t>(fg | (PcColour(p - 40) << 4));
    }
    if (Reverse) ConsoleAttr = SwapNibbles(ConsoleAttr);
    if (Bold) ConsoleAttr |= 0x08;
    if (Blink) ConsoleAttr |= 0x80;
  }
}

// A sequence the screen does not know is shown as the caller sent it.
void ShowPending() {
  while (auto c = PendingPop()) {
    if (*c == kFf) {
      ConsoleClear();
    } else {
      ConsoleWrite(*c);
    }
  }
}

// A line feed scrolls in a line with a black background, whatever the
// current background, as the caller's terminal does.
void LineFeed() {
  const uint8_t saved = ConsoleAttr;
  ConsoleAttr = saved & 0x0F;
  ConsoleWrite(kLf);
  ConsoleAttr = saved;
}

void NormalChar(uint8_t c) {
  if (c == kEsc) {
    AnsiState = 1;
  } else if (c == kLf) {
    LineFeed();
  } else if (c == kFf) {
    ConsoleClear();
  } else {
    ConsoleWrite(c);
  }
  PendingCount = 0;
}

void SequenceChar(uint8_t c) {
  if (c >= '0' && c <= '9') {
    AppendParamDigit(c);
    AnsiState = 4;
  } else if (c == '=' || c == '?') {
    // Private-mode markers carry nothing the screen acts on.
  } else if (c == ';') {
    if (AnsiState == 3) {
      Flush();
      return;
    }
    AnsiState = 3;
    if (++ParamIndex > kParamCount) Flush();
  } else {
    ExecuteAnsi(c);
    AnsiReset();
  }
}

}  // namespace

void AnsiReset() {
  PendingCount = 0;
  ParamIndex = 1;
  for (auto& t : ParamText) t.Clear();
  for (auto& m : ParamMissing) m = false;
  AnsiState = 0;
}

void AnsiPowerOn() {
  AnsiReset();
  for (auto& v : ParamValue) v = 0;
  ScreenWidth = 80;
  ScreenHeight = 25;
  Reverse = Bold = Blink = false;
  SavedX = 1;
  SavedY = 1;
}

void PendingPush(uint8_t c) {
  if (PendingCount < kPendingSize) Pending[PendingCount++] = c;
}

std::optional<uint8_t> PendingPop() {
  if (PendingCount == 0) return std::nullopt;
  const uint8_t c = Pending[0];
  for (int i = 1; i < PendingCount; ++i) Pending[i - 1] = Pending[i];
  --PendingCount;
  return c;
}

void AppendParamDigit(uint8_t c) {
  ParamText[ParamIndex - 1].Append(c);
}

void Flush() {
  while (auto c = PendingPop()) ConsoleWrite(*c);
  AnsiReset();
}

void LocalScreenChar(uint8_t c) {
  PendingPush(c);
  switch (AnsiState) {
    case 0:
      NormalChar(c);
      break;
    case 1:
      if (c == '[') {
        AnsiState = 2;
      } else {
        Flush();
      }
      break;
    default:
      SequenceChar(c);
      break;
  }
}

void GotoXYClamped(int x, int y) {
  if (x < 1) x = 1;
  if (y < 1) y = 1;
  if (x > kLargestTarget || y > kLargestTarget) return;
  ConsoleGotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

void ClearToColumn(int from, int to) {
  GotoXYClamped(from, ConsoleWhereY());
  if (to == ScreenWidth) {
    ConsoleClearEol();
    return;
  }
  for (int x = from; x <= to; ++x) ConsoleWrite(' ');
}

void EraseRange(int x1, int y1, int x2, int y2) {
  const uint8_t x = ConsoleWhereX();
  const uint8_t y = ConsoleWhereY();
  GotoXYClamped(x1, y1);
  if (y1 == y2) {
    ClearToColumn(x1, x2);
  } else {
    ClearToColumn(x1, ScreenWidth);
    for (int row = y1 + 1; row <= y2 - 1; ++row) {
      GotoXYClamped(1, row);
      ClearToColumn(1, ScreenWidth);
    }
    GotoXYClamped(1, y2);
    ClearToColumn(1, x2);
  }
  ConsoleGotoXY(x, y);
}

uint8_t PcColour(int ansi) {
  static constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPcColour[ansi & 7];
}

void ExecuteAnsi(uint8_t final_byte) {
  for (int k = 0; k < kParamCount; ++k) {
    if (!ParamToValue(ParamText[k], ParamValue[k])) {
      ParamValue[k] = 1;
      ParamMissing[k] = true;
    }
  }
  int16_t& p1 = ParamValue[0];
  const int p2 = ParamValue[1];
  if (ParamMissing[0] && (final_byte == 'J' || final_byte == 'K')) p1 = 2;
  if (p1 == 0 && final_byte >= 'A' && final_byte <= 'D') p1 = 1;
  const int x = ConsoleWhereX();
  const int y = ConsoleWhereY();

  switch (final_byte) {
    case 'H':  // CUP
    case 'f':  // HVP
      GotoXYClamped(p2, p1);
      break;
    case 'A':  // CUU
      GotoXYClamped(x, y - p1);
      break;
    case 'B':  // CUD
      GotoXYClamped(x, y + p1);
      break;
    case 'C':  // CUF
      GotoXYClamped(x + p1, y);
      break;
    case 'D':  // CUB
      GotoXYClamped(x - p1, y);
      break;
    case 'J':  // ED
      if (p1 == 0) {
        EraseRange(x, y, ScreenWidth, ScreenHeight);
      } else if (p1 == 1) {
        EraseRange(1, 1, x, y);
      } else if (p1 == 2) {
        ConsoleClear();
      }
      break;
    case 'K':  // EL
      if (p1 == 0) {
        ConsoleClearEol();
      } else if (p1 == 1) {
        EraseRange(1, y, x, y);
      } else if (p1 == 2) {
        EraseRange(1, y, ScreenWidth, y);
      }
      break;
    case 'h':  // SM
    case 'l':  // RM
      break;
    case 'm':  // SGR
      SelectGraphicRendition();
      break;
    case 's':  // SCP
      SavedX = static_cast<uint8_t>(x);
      SavedY = static_cast<uint8_t>(y);
      break;
    case 'u':  // RCP
      ConsoleGotoXY(SavedX, SavedY);
      break;
    default:
      ShowPending();
      break;
  }
}
