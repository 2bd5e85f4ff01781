#include "chat/typing.h"

#include "door/output.h"
#include "platform/console.h"

int16_t TypingDelay = 0;

namespace {
constexpr uint8_t kAring = 134;  // å
constexpr uint8_t kAuml = 132;   // ä
constexpr uint8_t kOuml = 148;   // ö
}  // namespace

// Lookup is by the exact byte: capitals, digits, punctuation and spaces have
// no entry. A cell may hold the key itself.
const TypoEntry TypoTable[kTypoKeys] = {
    {'a', {'q', 'w', 's', 'z', 's', 'x'}},
    {'b', {'v', 'g', 'h', 'n', 'b', 'b'}},
    {'c', {'x', 'd', 'f', 'v', 'c', 'c'}},
    {'d', {'s', 'e', 'r', 'f', 'c', 'x'}},
    {'e', {'w', 's', 'd', 'f', 'r', 'e'}},
    {'f', {'d', 'r', 't', 'g', 'v', 'c'}},
    {'g', {'f', 't', 'y', 'h', 'b', 'v'}},
    {'h', {'g', 'y', 'u', 'j', 'n', 'b'}},
    {'i', {'u', 'j', 'k', 'l', 'o', 'i'}},
    {'j', {'h', 'n', 'm', 'k', 'i', 'u'}},
    {'k', {'i', 'u', 'j', 'm', 'l', 'k'}},
    {'l', {'o', 'k', 'p', kOuml, 'l', 'o'}},
    {'m', {'n', 'j', 'k', 'n', 'j', 'k'}},
    {'n', {'b', 'h', 'j', 'm', 'b', 'm'}},
    {'o', {'i', 'k', 'l', 'p', 'i', 'k'}},
    {'p', {'o', 'l', kOuml, kAring, 'o', 'l'}},
    {'q', {'a', 's', 'w', 'a', 's', 'w'}},
    {'r', {'e', 'd', 'f', 't', 'e', 'd'}},
    {'s', {'a', 'z', 'w', 'e', 'd', 'x'}},
    {'t', {'r', 'f', 'g', 'y', 'g', 'f'}},
    {'u', {'y', 'h', 'j', 'k', 'i', 'j'}},
    {'v', {'c', 'f', 'g', 'b', 'c', 'b'}},
    {'w', {'q', 'a', 's', 'd', 'e', 'e'}},
    {'x', {'z', 's', 'd', 'c', 'z', 'c'}},
    {'y', {'t', 'g', 'h', 'u', 't', 'u'}},
    {'z', {'a', 's', 'x', 'x', 'z', 's'}},
    {kAuml, {kAring, kOuml, '-', kAring, kAuml, kOuml}},
    {kAring, {'p', kOuml, kAuml, kAuml, 'p', kOuml}},
    {kOuml, {'p', 'l', kAring, kAuml, '-', kAuml}},
};

uint8_t TypoFor(uint8_t c) {
  // The draw comes first so that every character costs the same random
  // number, whether it has an entry or not.
  const int32_t column = RandomBelow(6);
  for (const TypoEntry& entry : TypoTable) {
    if (entry.key == c) return entry.typos[column];
  }
  return c;
}

namespace {
// Each character travels alone through SendString, so a "~" is never read as
// the start of a theme-colour code.
void SendOne(uint8_t c) {
  const char byte = static_cast<char>(c);
  SendString(CountedString(std::string_view(&byte, 1)));
}

// One step of the sweep: the character in the highlight, a pause, then the
// same character back in the base colour.
void SweepStep(const CountedString& s, int i, uint8_t x0, uint8_t y0, uint8_t base_colour,
               uint8_t high_colour, int16_t step_ms) {
  DoorGotoXY(static_cast<uint8_t>(x0 + i), y0);
  SetColour(high_colour);
  SendOne(s[i]);
  WaitMs(step_ms);
  DoorGotoXY(static_cast<uint8_t>(x0 + i), y0);
  SetColour(base_colour);
  SendOne(s[i]);
}
}  // namespace

void TypeText(const CountedString& s) {
  for (int i = 0; i < s.Length(); ++i) {
    const int32_t r = RandomBelow(10) + 1;
    if (r < 10) {
      SendOne(s[i]);
      WaitMs(TypingDelay);
      continue;
    }
    // The slip: a neighbouring key, a moment to notice it, rub it out, a
    // longer pause, then the right key straight away.
    const uint8_t x = ConsoleWhereX();
    const uint8_t y = ConsoleWhereY();
    SendOne(TypoFor(s[i]));
    WaitMs(TypingDelay);
    DoorGotoXY(x, y);
    SendOne(' ');
    DoorGotoXY(x, y);
    WaitMs(2 * static_cast<int32_t>(TypingDelay));
    SendOne(s[i]);
  }
}

void SweepText(const CountedString& s, uint8_t base_colour, uint8_t high_colour, int16_t step_ms) {
  const uint8_t x0 = ConsoleWhereX();
  const uint8_t y0 = ConsoleWhereY();
  SetColour(base_colour);
  SendString(s);
  const int len = s.Length();
  for (int i = 0; i < len; ++i) SweepStep(s, i, x0, y0, base_colour, high_colour, step_ms);
  DoorGotoXY(static_cast<uint8_t>(x0 + len), y0);
  for (int i = len - 1; i >= 0; --i) SweepStep(s, i, x0, y0, base_colour, high_colour, step_ms);
}

void TypingReset() {
  TypingDelay = 0;
}
