#include "platform/posix/lines/line_utf8.h"

#include "platform/pc/cp437.h"

namespace posix {
namespace {

// How long the start of a sequence cut at the end of a read waits for its
// rest: a terminal sends a character's bytes at once, and even at 300 bit/s
// the next is 33 ms behind.
constexpr int64_t kSequenceFollowUs = 100'000;

}  // namespace

void Utf8Encode(uint8_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += pc::Cp437ToUtf8(c);
  }
}

Utf8Decoder::Step Utf8Decoder::Take(uint8_t c) {
  if (needed_ > 0) {
    if (c >= low_ && c <= high_) {
      code_ = (code_ << 6) | (c & 0x3F);
      low_ = 0x80;
      high_ = 0xBF;
      return --needed_ == 0 ? Step::kDone : Step::kMore;
    }
    needed_ = 0;  // broken off: what was gathered goes, `c` is looked at afresh
    return Step::kBroken;
  }
  low_ = 0x80;
  high_ = 0xBF;
  if (c < 0x80) return Step::kAscii;
  if (c >= 0xC2 && c <= 0xDF) {
    code_ = c & 0x1F;
    needed_ = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    code_ = c & 0x0F;
    needed_ = 2;
    if (c == 0xE0) low_ = 0xA0;   // overlong
    if (c == 0xED) high_ = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    code_ = c & 0x07;
    needed_ = 3;
    if (c == 0xF0) low_ = 0x90;   // overlong
    if (c == 0xF4) high_ = 0x8F;  // beyond U+10FFFF
  } else {
    // 80..C1 (continuation without a start, overlong two-byte starts) and
    // F5..FF never start a character.
    return Step::kNoStart;
  }
  return Step::kMore;
}

void Utf8Decoder::Feed(uint8_t c, std::string& out) {
  Step step = Take(c);
  if (step == Step::kBroken) step = Take(c);
  if (step == Step::kAscii) {
    out += static_cast<char>(c);
  } else if (step == Step::kDone) {
    int byte = pc::UnicodeToCp437(code_);
    if (byte >= 0x80 || (byte >= 0 && control_glyphs_ == ControlGlyphs::kAsBytes))
      out += static_cast<char>(byte);
  }
}

void Cp437Input::Read(std::string_view in, int64_t now_us, std::string& out) {
  if (!held_.empty() && now_us - held_us_ > kSequenceFollowUs) {
    // Its rest never came: the bytes were meant as they are.
    utf8_.Take(0);  // breaks the sequence off
    out += held_;
    held_.clear();
  }
  for (char c : in) Take(static_cast<uint8_t>(c), out);
  if (!held_.empty() && !in.empty()) held_us_ = now_us;
}

void Cp437Input::Take(uint8_t c, std::string& out) {
  Utf8Decoder::Step step = utf8_.Take(c);
  if (step == Utf8Decoder::Step::kBroken) {
    out += held_;
    held_.clear();
    step = utf8_.Take(c);
  }
  switch (step) {
    case Utf8Decoder::Step::kMore:
      held_ += static_cast<char>(c);
      return;
    case Utf8Decoder::Step::kDone: {
      held_ += static_cast<char>(c);
      int byte = pc::UnicodeToCp437(utf8_.Code());
      // Only letters and signs: the glyphs code page 437 shows for control
      // bytes (U+266A for CR, say) are no keys to type.
      if (byte >= 0x80) {
        out += static_cast<char>(byte);
      } else if (lacking_ == Lacking::kAsBytes) {
        out += held_;
      }
      held_.clear();
      return;
    }
    case Utf8Decoder::Step::kAscii:
    case Utf8Decoder::Step::kNoStart:
    case Utf8Decoder::Step::kBroken:
      out += static_cast<char>(c);
      return;
  }
}

}  // namespace posix
