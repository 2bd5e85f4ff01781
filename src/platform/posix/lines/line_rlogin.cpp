#include "platform/posix/lines/line_rlogin.h"

namespace posix {
namespace {

constexpr char kMagic[] = {'\xff', '\xff', 's', 's'};
constexpr int kMagicLength = 4;
constexpr int kSizesLength = 8;  // rows, columns, x and y pixels, 16 bits each
// The door's output held back before the handshake: the line holds the door
// back long before this, so it is only a guard.
constexpr size_t kMaxHeld = 4096;

}  // namespace

size_t RloginHandshake::Take(std::string_view in) {
  size_t taken = 0;
  while (taken < in.size() && state_ == State::kReading) {
    const char c = in[taken++];
    if (fields_ < 0) {
      if (c != '\0') {
        Refuse("rlogin: the connection does not start with a zero byte.");
        break;
      }
      fields_ = 0;
    } else if (c == '\0') {
      field_length_ = 0;
      if (++fields_ == 3) state_ = State::kTaken;
    } else if (++field_length_ > rlogin::kMaxField) {
      Refuse("rlogin: the handshake is too long.");
    }
  }
  return taken;
}

void RloginWindowFilter::Read(std::string_view in, int64_t now_us, std::string& data) {
  if (magic_ > 0 && now_us - held_us_ > rlogin::kWindowFollowUs) {
    data.append(kMagic, static_cast<size_t>(magic_));
    magic_ = 0;
  }
  for (char c : in) {
    if (skip_ > 0) {
      --skip_;
      continue;
    }
    if (c == kMagic[magic_]) {
      if (++magic_ == kMagicLength) {
        magic_ = 0;
        skip_ = kSizesLength;
      }
      continue;
    }
    if (magic_ == 2 && c == kMagic[0]) {
      data += c;  // FF FF FF: the last two may still start a message
      continue;
    }
    // Not a message after all: what was held is the caller's, and `c` may
    // start one afresh.
    data.append(kMagic, static_cast<size_t>(magic_));
    magic_ = 0;
    if (c == kMagic[0]) {
      magic_ = 1;
    } else {
      data += c;
    }
  }
  if (magic_ > 0 && !in.empty()) held_us_ = now_us;
}

namespace {

class RloginFraming final : public FramingStage {
 public:
  void Decode(std::string_view in, int64_t now_us, std::string& data, std::string& wire) override {
    // A refused peer is not a caller: nothing it sends reaches the door.
    if (handshake_.state() == RloginHandshake::State::kRefused) return;
    if (handshake_.state() == RloginHandshake::State::kReading) {
      if (start_us_ < 0) start_us_ = now_us;
      const size_t taken = handshake_.Take(in);
      in.remove_prefix(taken);
      if (handshake_.state() == RloginHandshake::State::kReading &&
          now_us - start_us_ > rlogin::kHandshakeUs)
        handshake_.Refuse("rlogin: no handshake in time.");
      if (handshake_.state() == RloginHandshake::State::kRefused) {
        // Error byte 1 and the reason, in place of the zero byte; the door's
        // output was never meant for this peer.
        wire += '\x01';
        wire += handshake_.refusal();
        wire += "\r\n";
        held_.clear();
        return;
      }
      if (handshake_.state() == RloginHandshake::State::kReading) return;
      wire += '\0';
      wire += held_;
      held_.clear();
    }
    windows_.Read(in, now_us, data);
  }
  void Encode(uint8_t c, std::string& wire) override {
    switch (handshake_.state()) {
      case RloginHandshake::State::kTaken:
        wire += static_cast<char>(c);
        break;
      case RloginHandshake::State::kReading:
        if (held_.size() < kMaxHeld) held_ += static_cast<char>(c);
        break;
      case RloginHandshake::State::kRefused:
        break;
    }
  }
  void Flush(int64_t, bool, std::string&) override {}
  size_t HeldOut() const override { return held_.size(); }
  bool HoldsInput() const override {
    return handshake_.state() == RloginHandshake::State::kReading || windows_.Holding();
  }
  bool Ended() const override { return handshake_.state() == RloginHandshake::State::kRefused; }

 private:
  RloginHandshake handshake_;
  RloginWindowFilter windows_;
  std::string held_;
  int64_t start_us_ = -1;
};

}  // namespace

std::unique_ptr<FramingStage> OpenRlogin(const LineCoding&) {
  return std::make_unique<RloginFraming>();
}

}  // namespace posix
