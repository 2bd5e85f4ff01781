#include "platform/pc/log_line.h"

#include "platform/pc/cp437.h"

namespace pc {
namespace {

struct Civil {
  int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01.
Civil CivilFromDays(int64_t days) {
  days += 719468;  // from 0000-03-01, so that a leap day ends each era's year
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// `value` in exactly `digits` decimal digits.
size_t Digits(int64_t value, int digits, char* out) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return static_cast<size_t>(digits);
}

}  // namespace

size_t FormatLogLine(int64_t utc_s, int32_t utc_offset_s, std::string_view text, char* out) {
  const int64_t local_s = utc_s + utc_offset_s;
  const int64_t days = FloorDiv(local_s, 86400);
  const int64_t in_day = local_s - days * 86400;
  const Civil date = CivilFromDays(days);
  const int32_t offset_min = (utc_offset_s < 0 ? -utc_offset_s : utc_offset_s) / 60;

  size_t n = 0;
  n += Digits(date.year < 0 ? 0 : date.year % 10000, 4, out + n);
  out[n++] = '-';
  n += Digits(date.month, 2, out + n);
  out[n++] = '-';
  n += Digits(date.day, 2, out + n);
  out[n++] = ' ';
  n += Digits(in_day / 3600, 2, out + n);
  out[n++] = ':';
  n += Digits(in_day / 60 % 60, 2, out + n);
  out[n++] = ':';
  n += Digits(in_day % 60, 2, out + n);
  out[n++] = ' ';
  out[n++] = utc_offset_s < 0 ? '-' : '+';
  n += Digits(offset_min / 60 % 100, 2, out + n);
  n += Digits(offset_min % 60, 2, out + n);
  out[n++] = ' ';
  for (char c : text) {
    char glyph[4];
    const size_t len = Cp437ToUtf8(static_cast<uint8_t>(c), glyph);
    if (n + len + 1 > kLogLineMax) break;
    for (size_t i = 0; i < len; ++i) out[n++] = glyph[i];
  }
  out[n++] = '\n';
  return n;
}

}  // namespace pc
