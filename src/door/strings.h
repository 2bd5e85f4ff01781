// Small string helpers of the door runtime.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

// Decimal text of `v`, "-" for negatives, no leading zeros or spaces.
CountedString LongToStr(int32_t v);
// Value of `s`: leading spaces skipped, an optional sign, then decimal digits
// or "$" and up to 8 hex digits (a 32-bit pattern). 0 for an empty or
// malformed text, for anything trailing (spaces too) and for a decimal value
// out of range; never a partial result.
int32_t StrToLong(const CountedString& s);
// "a".."z" to "A".."Z"; every other byte unchanged.
CountedString UpperAscii(const CountedString& s);
// `n` copies of `c`.
CountedString RepeatChar(uint8_t c, uint8_t n);
// `s` + "\" unless `s` is empty or ends in ":" or "\".
CountedString AddBackslash(const CountedString& s);
