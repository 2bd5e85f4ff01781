#include "platform/posix/lines/line_codec.h"

namespace posix {
namespace {

constexpr uint8_t kBs = 8;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kDel = 127;
// A read that follows a read ending in ESC this soon may hold the rest of
// the key's sequence: a terminal sends a key's sequence at once, and even at
// 300 bit/s its next byte is only 33 ms behind; a person takes longer from
// ESC to the next key.
constexpr int64_t kEscFollowUs = 100'000;
// Parameter and intermediate bytes swallowed at most, so that hostile input
// cannot make the filter eat the line: past this the sequence is given up
// and what follows is data.
constexpr int kMaxSequence = 32;
// A string's bytes swallowed at most, and how long after its ESC it may
// still end: past either it is given up and what follows is data, so that
// an ESC ] without its end leaves the caller deaf for a moment only.
constexpr int kMaxString = 512;
constexpr int64_t kStringUs = 2'000'000;
constexpr uint8_t kBel = 7;
constexpr uint8_t kCan = 24;
constexpr uint8_t kSub = 26;

bool IsParameterOrIntermediate(uint8_t c) {
  return c >= 0x20 && c <= 0x3F;
}
bool IsFinal(uint8_t c) {
  return c >= 0x40 && c <= 0x7E;
}

}  // namespace

// The ESC of a sequence is held only while its read lasts, so a lone ESC is
// never delayed. A read that ends in ESC sends it as a key (the line editor
// stores no ESC), and a '[' or 'O' opening the next read soon after goes on
// as its sequence.
void KeyFilter::Read(const std::string& in, int64_t now_us, std::string& out) {
  if (in.empty()) return;
  now_us_ = now_us;
  if (state_ == State::kEscSent && now_us - esc_sent_us_ > kEscFollowUs) state_ = State::kData;
  if ((state_ == State::kString || state_ == State::kStringEsc) &&
      now_us - string_since_us_ > kStringUs)
    state_ = State::kData;
  for (char c : in) Take(static_cast<uint8_t>(c), out);
  if (state_ == State::kEsc) {
    out += static_cast<char>(kEsc);
    state_ = State::kEscSent;
    esc_sent_us_ = now_us;
  }
}

void KeyFilter::Begin(State state) {
  state_ = state;
  length_ = 0;
}

void KeyFilter::Take(uint8_t c, std::string& out) {
  switch (state_) {
    case State::kEsc:
    case State::kEscSent:
      if (c == '[') {
        Begin(State::kCsiStart);
        return;
      }
      if (c == 'O') {
        Begin(State::kSequence);  // SS3
        return;
      }
      if (c == ']' || c == 'P' || c == '_') {
        Begin(State::kString);
        string_since_us_ = now_us_;
        return;
      }
      if (state_ == State::kEsc) out += static_cast<char>(kEsc);
      state_ = State::kData;
      break;
    case State::kCsiStart:
      if (c == '[') {
        state_ = State::kFinalOnly;
        return;
      }
      state_ = State::kSequence;
      [[fallthrough]];
    case State::kSequence:
      if (IsFinal(c)) {
        state_ = State::kData;
        return;
      }
      if (IsParameterOrIntermediate(c) && ++length_ <= kMaxSequence) return;
      state_ = State::kData;  // broken off (Enter, say) or too long: `c` counts afresh
      break;
    case State::kFinalOnly:
      state_ = State::kData;
      if (IsFinal(c)) return;
      break;
    case State::kString:
      if (c == kBel || c == kCan || c == kSub) {
        state_ = State::kData;  // its end, or cancelled
        return;
      }
      if (c == kEsc) {
        state_ = State::kStringEsc;
        return;
      }
      if (++length_ <= kMaxString) return;
      state_ = State::kData;  // too long: `c` counts afresh
      break;
    case State::kStringEsc:
      if (c == '\\') {
        state_ = State::kData;  // ST
        return;
      }
      // Ended by another sequence, whose ESC this was.
      state_ = State::kEsc;
      Take(c, out);
      return;
    case State::kData:
      break;
  }
  if (c == kEsc) {
    state_ = State::kEsc;
  } else {
    out += static_cast<char>(c == kDel ? kBs : c);
  }
}

LineCodec::LineCodec(const LineCoding& coding)
    : framing_(OpenFraming(coding)),
      utf8_(coding.utf8),
      cp437_in_(coding.utf8 ? Cp437Input::Lacking::kDropped : Cp437Input::Lacking::kAsBytes) {}

void LineCodec::FromWire(std::string_view in, int64_t now_us, std::string& uart,
                         std::string& wire) {
  data_.clear();
  framing_->Decode(in, now_us, data_, wire);
  text_.clear();
  // Either kind of caller's letters arrive on either kind of line.
  cp437_in_.Read(data_, now_us, text_);
  // What the line editor takes as a key, then as a line end.
  data_.clear();
  keys_.Read(text_, now_us, data_);
  for (char c : data_) {
    int key = cr_filter_.Take(static_cast<uint8_t>(c));
    if (key >= 0) uart += static_cast<char>(key);
  }
}

void LineCodec::ToWire(uint8_t c, std::string& wire) {
  if (!utf8_ || c < 0x80) {
    framing_->Encode(c, wire);
    return;
  }
  std::string glyph;
  Utf8Encode(c, glyph);
  for (char g : glyph) framing_->Encode(static_cast<uint8_t>(g), wire);
}

}  // namespace posix
