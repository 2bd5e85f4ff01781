#include "screen/ansi.h"

#include <cassert>

#include "platform/console.h"

namespace ansi {

State AnsiState = State::Text;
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

// How a form feed among the pending bytes is shown.
enum class FormFeed {
  Glyph,         // an abandoned sequence shows the bytes it collected
  ClearsScreen,  // an unknown final byte shows them as text would be shown
};

void WritePending(FormFeed form_feed) {
  while (auto c = PendingPop()) {
    if (*c == kFf && form_feed == FormFeed::ClearsScreen) {
      ConsoleClear();
    } else {
      ConsoleWrite(*c);
    }
  }
}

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

// Every parameter's value, a missing one counting as 1; ED and EL without a
// parameter act on the whole screen or line, and a cursor move of 0 moves one.
void ConvertParams(uint8_t final_byte) {
  for (int k = 0; k < kParamCount; ++k) {
    if (!ParamToValue(ParamText[k], ParamValue[k])) {
      ParamValue[k] = 1;
      ParamMissing[k] = true;
    }
  }
  if (ParamMissing[0] && (final_byte == 'J' || final_byte == 'K')) ParamValue[0] = 2;
  if (ParamValue[0] == 0 && final_byte >= 'A' && final_byte <= 'D') ParamValue[0] = 1;
}

struct Target {
  int x;
  int y;
};

// Where a cursor sequence sends the cursor from column x, row y, before any
// clamp: the handlers move freely, GotoXYClamped clamps once.
Target CursorTarget(uint8_t final_byte, int x, int y) {
  const int p1 = ParamValue[0];
  switch (final_byte) {
    case 'A':  // CUU
      return {x, y - p1};
    case 'B':  // CUD
      return {x, y + p1};
    case 'C':  // CUF
      return {x + p1, y};
    case 'D':  // CUB
      return {x - p1, y};
    case 'u':  // RCP
      return {SavedX, SavedY};
    default:  // CUP, HVP: the row comes first
      return {ParamValue[1], p1};
  }
}

// ED: 0 from the cursor to the end of the screen, 1 from the top left to the
// cursor, 2 the whole screen with the cursor home; other values do nothing.
void EraseInDisplay(int x, int y) {
  switch (ParamValue[0]) {
    case 0:
      EraseRange(x, y, ScreenWidth, ScreenHeight);
      break;
    case 1:
      EraseRange(1, 1, x, y);
      break;
    case 2:
      ConsoleClear();
      break;
    default:
      break;
  }
}

// EL: 0 from the cursor to the end of the row, 1 from its start to the
// cursor, 2 the whole row; other values do nothing.
void EraseInLine(int x, int y) {
  switch (ParamValue[0]) {
    case 0:
      ConsoleClearEol();
      break;
    case 1:
      EraseRange(1, y, x, y);
      break;
    case 2:
      EraseRange(1, y, ScreenWidth, y);
      break;
    default:
      break;
  }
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

// A line feed scrolls in a line with a black background, whatever the
// current background, as the caller's terminal does.
void LineFeed() {
  const uint8_t saved = ConsoleAttr;
  ConsoleAttr = saved & 0x0F;
  ConsoleWrite(kLf);
  ConsoleAttr = saved;
}

void TextChar(uint8_t c) {
  if (c == kEsc) {
    AnsiState = State::AfterEsc;
  } else if (c == kLf) {
    LineFeed();
  } else if (c == kFf) {
    ConsoleClear();
  } else {
    ConsoleWrite(c);
  }
  PendingCount = 0;
}

[[maybe_unused]] bool CursorOnScreen() {
  const int x = ConsoleWhereX();
  const int y = ConsoleWhereY();
  return x >= 1 && x <= ConsoleRightEdge() && y >= 1 && y <= ScreenHeight;
}

void SequenceChar(uint8_t c) {
  if (c >= '0' && c <= '9') {
    AppendParamDigit(c);
    AnsiState = State::InNumber;
  } else if (c == '=' || c == '?') {
    // Private-mode markers carry nothing the screen acts on.
  } else if (c == ';') {
    if (AnsiState == State::AfterSeparator) {
      Flush();
      return;
    }
    AnsiState = State::AfterSeparator;
    if (++ParamIndex > kParamCount) Flush();
  } else {
    ExecuteAnsi(c);
    AnsiReset();
    assert(CursorOnScreen());
  }
}

}  // namespace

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
  WritePending(FormFeed::Glyph);
  AnsiReset();
}

void ExecuteAnsi(uint8_t final_byte) {
  ConvertParams(final_byte);
  const int x = ConsoleWhereX();
  const int y = ConsoleWhereY();
  switch (final_byte) {
    case 'H':    // CUP
    case 'f':    // HVP
    case 'A':    // CUU
    case 'B':    // CUD
    case 'C':    // CUF
    case 'D':    // CUB
    case 'u': {  // RCP
      const Target target = CursorTarget(final_byte, x, y);
      GotoXYClamped(target.x, target.y);
      break;
    }
    case 'J':  // ED
      EraseInDisplay(x, y);
      break;
    case 'K':  // EL
      EraseInLine(x, y);
      break;
    case 'h':  // SM
    case 'l':  // RM: modes are not kept
      break;
    case 'm':  // SGR
      SelectGraphicRendition();
      break;
    case 's':  // SCP
      SavedX = static_cast<uint8_t>(x);
      SavedY = static_cast<uint8_t>(y);
      break;
    default:
      WritePending(FormFeed::ClearsScreen);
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

}  // namespace ansi

void LocalScreenChar(uint8_t c) {
  using ansi::State;
  ansi::PendingPush(c);
  switch (ansi::AnsiState) {
    case State::Text:
      ansi::TextChar(c);
      break;
    case State::AfterEsc:
      if (c == '[') {
        ansi::AnsiState = State::AfterCsi;
      } else {
        ansi::Flush();
      }
      break;
    case State::AfterCsi:
    case State::AfterSeparator:
    case State::InNumber:
      ansi::SequenceChar(c);
      break;
  }
}

void AnsiReset() {
  ansi::PendingCount = 0;
  ansi::ParamIndex = 1;
  for (auto& t : ansi::ParamText) t.Clear();
  for (auto& m : ansi::ParamMissing) m = false;
  ansi::AnsiState = ansi::State::Text;
}

void AnsiPowerOn() {
  AnsiReset();
  for (auto& v : ansi::ParamValue) v = 0;
  ansi::ScreenWidth = 80;
  ansi::ScreenHeight = 25;
  ansi::Reverse = ansi::Bold = ansi::Blink = false;
  ansi::SavedX = 1;
  ansi::SavedY = 1;
}
