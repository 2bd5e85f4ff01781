// The dog's human-like typing: one character at a time at a fixed pace, now
// and then a neighbouring key of a Swedish keyboard, rubbed out and typed
// right; and the highlight that runs across the title line.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

// In milliseconds: the wait after each typed character (a typo costs three
// of them). The program sets it before the chat.
extern int16_t TypingDelay;

// One key of the typo table: the key and its six possible typos.
struct TypoEntry {
  uint8_t key;
  uint8_t typos[6];
};
constexpr int kTypoKeys = 29;
extern const TypoEntry TypoTable[kTypoKeys];

// Draws one of the six typo columns (RandomBelow(6), so 0..5 as an index
// into TypoEntry::typos) on every call; the typo of `c` in that column, or
// `c` itself when `c` has no entry.
uint8_t TypoFor(uint8_t c);

// Types `s` at TypingDelay a character, in the colour already set.
void TypeText(const CountedString& s);

// Prints `s` in `base_colour` at the cursor and runs a `high_colour`
// highlight across it and back, `step_ms` per character. Leaves the cursor
// just after the first character.
void SweepText(const CountedString& s, uint8_t base_colour, uint8_t high_colour, int16_t step_ms);

// Back to the program-start state.
void TypingReset();
