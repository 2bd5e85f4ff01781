// One line of the call log as both back-ends write it: the local date and
// time, the text's code-page-437 glyphs in UTF-8, a line end. Made without
// allocating, so that a crash signal handler can make one too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

// The longest line, its end included: what a pipe takes in one piece, so
// that lines from several nodes never mix.
constexpr size_t kLogLineMax = 4096;

// Fills `out` (kLogLineMax bytes) with "YYYY-MM-DD HH:MM:SS +HHMM text\n"
// for `utc_s` seconds since 1970 in a zone `utc_offset_s` east of UTC; a
// text too long for the line is cut after its last glyph that fits. Returns
// the bytes written. Async-signal-safe.
size_t FormatLogLine(int64_t utc_s, int32_t utc_offset_s, std::string_view text, char* out);

}  // namespace pc
