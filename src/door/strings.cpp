/*
 * Converts numbers to and from counted strings and makes small text changes, returning each result
 * as a new value and sharing no state between calls.
 */
#include "door/strings.h"

CountedString LongToStr(int32_t v) {
  // Ten digits are the most a 32-bit magnitude needs; the sign is not stored here.
  char digits[12];
  int n = 0;
  // Work on the magnitude as unsigned so that -2147483648 has one.
  uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    // Digits come out lowest first, 305 as 5, 0, 3, so they are appended from the end.
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  CountedString s;
  if (v < 0) s.Append('-');
  while (n > 0) s.Append(static_cast<uint8_t>(digits[--n]));
  return s;
}

namespace {
// The -1 for any other byte ends StrToLong's hex loop.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int32_t StrToLong(const CountedString& s) {
  size_t i = 0;
  const size_t len = s.Length();
  while (i < len && s[i] == ' ') ++i;
  bool negative = false;
  if (i < len && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i < len && s[i] == '$') {
    ++i;
    size_t start = i;
    uint32_t pattern = 0;
    while (i < len && HexValue(s[i]) >= 0) {
      // Leading zeros count too, so nine digits give 0 even for a small value.
      if (i - start == 8) return 0;  // more than 8 hex digits
      pattern = pattern << 4 | static_cast<uint32_t>(HexValue(s[i]));
      ++i;
    }
    if (i == start || i != len) return 0;
    // The pattern is taken as signed: $FFFFFFFF gives -1.
    return static_cast<int32_t>(negative ? 0u - pattern : pattern);
  }
  size_t start = i;
  int64_t value = 0;
  while (i < len && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i] - '0');
    // Checking at each digit keeps long input from overflowing 64 bits. 2147483648 passes here
    // because it is valid after a minus; without one, the later test turns it into 0.
    if (value > 2147483648LL) return 0;
    ++i;
  }
  if (i == start || i != len) return 0;
  if (negative) value = -value;
  if (value > 2147483647LL) return 0;
  return static_cast<int32_t>(value);
}

CountedString UpperAscii(const CountedString& s) {
  CountedString r = s;
  for (size_t i = 0; i < r.Length(); ++i)
    if (r[i] >= 'a' && r[i] <= 'z') r.SetAt(i, static_cast<uint8_t>(r[i] - 'a' + 'A'));
  return r;
}

CountedString RepeatChar(uint8_t c, uint8_t n) {
  CountedString r;
  for (int i = 0; i < n; ++i) r.Append(c);
  return r;
}

CountedString AddBackslash(const CountedString& s) {
  // This test also keeps the index of the last character from wrapping below zero.
  if (s.Empty()) return s;
  uint8_t last = s[s.Length() - 1];
  if (last == ':' || last == '\\') return s;
  CountedString r = s;
  r.Append('\\');
  return r;
}
