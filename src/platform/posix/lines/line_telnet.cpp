#include "platform/posix/lines/line_telnet.h"

namespace posix {
namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

// What the door does itself (WILL) and lets the caller do (DO).
bool LocalSupported(uint8_t option) {
  return option == telnet::kOptEcho || option == telnet::kOptSga;
}
bool RemoteSupported(uint8_t option) {
  return option == telnet::kOptSga;
}

void Command(std::string& out, uint8_t verb, uint8_t option) {
  out += static_cast<char>(telnet::kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

void TelnetDecoder::Offer(std::string& reply) {
  for (uint8_t option : {telnet::kOptEcho, telnet::kOptSga}) {
    if (local_[option] != State::kNo) continue;
    local_[option] = State::kWantYes;
    Command(reply, telnet::kWill, option);
  }
}

// Answers only change the state, so two sides that both follow this can
// never bounce the same option back and forth. Each request for an option
// the door lacks gets its refusal: a caller who keeps asking without taking
// the answers fills the line's out-buffer, and the line stops reading it.
void TelnetDecoder::Negotiate(uint8_t verb, uint8_t option, std::string& reply) {
  State& local = local_[option];
  State& remote = remote_[option];
  switch (verb) {
    case telnet::kDo:
      if (!LocalSupported(option)) {
        Command(reply, telnet::kWont, option);
      } else if (local == State::kNo) {
        local = State::kYes;
        Command(reply, telnet::kWill, option);
      } else {
        local = State::kYes;  // an answer to the offer, or a repeat
      }
      break;
    case telnet::kDont:
      if (local == State::kYes) Command(reply, telnet::kWont, option);
      local = State::kNo;  // a refused offer needs no answer
      break;
    case telnet::kWill:
      if (!RemoteSupported(option)) {
        Command(reply, telnet::kDont, option);
      } else if (remote == State::kNo) {
        remote = State::kYes;
        Command(reply, telnet::kDo, option);
      } else {
        remote = State::kYes;
      }
      break;
    case telnet::kWont:
      if (remote == State::kYes) Command(reply, telnet::kDont, option);
      remote = State::kNo;
      break;
  }
}

void TelnetDecoder::Read(std::string_view bytes, int64_t now_us, std::string& data,
                         std::string& reply) {
  now_us_ = now_us;
  if ((parse_ == Parse::kSb || parse_ == Parse::kSbIac) &&
      now_us - sb_since_us_ > kSubnegotiationUs)
    parse_ = Parse::kData;
  for (char c : bytes) Feed(static_cast<uint8_t>(c), data, reply);
}

void TelnetDecoder::Feed(uint8_t c, std::string& data, std::string& reply) {
  switch (parse_) {
    case Parse::kData:
      if (c == telnet::kIac) {
        parse_ = Parse::kIac;
        return;
      }
      data += static_cast<char>(c);
      return;
    case Parse::kIac:
      parse_ = Parse::kData;
      if (c == telnet::kIac) {
        data += static_cast<char>(c);
      } else if (c >= telnet::kWill) {
        verb_ = c;
        parse_ = Parse::kOption;
      } else if (c == telnet::kSb) {
        parse_ = Parse::kSb;
        sb_since_us_ = now_us_;
      }
      // Every other command (NOP, GA, AYT, a stray SE, ...) means nothing here.
      return;
    case Parse::kOption:
      parse_ = Parse::kData;
      Negotiate(verb_, c, reply);
      return;
    case Parse::kSb:
      if (c == telnet::kIac) parse_ = Parse::kSbIac;
      return;
    case Parse::kSbIac:
      if (c == telnet::kSe) {
        parse_ = Parse::kData;
      } else if (c == telnet::kIac) {
        parse_ = Parse::kSb;  // a doubled 255 inside
      } else {
        // A subnegotiation cut short by another command: take the command.
        parse_ = Parse::kIac;
        Feed(c, data, reply);
      }
      return;
  }
}

// A CR not followed by LF must go as CR NUL, or the client may take the next
// byte as part of the line end. The CR is held until the next byte shows
// which, or until the wire is written, so nothing waits on it.
void TelnetEncoder::Put(uint8_t c, std::string& out) {
  if (cr_held_) {
    cr_held_ = false;
    out += static_cast<char>(kCr);
    if (c == kLf) {
      out += static_cast<char>(kLf);
      return;
    }
    out += '\0';
  }
  if (c == kCr) {
    cr_held_ = true;
  } else if (c == telnet::kIac) {
    out += static_cast<char>(telnet::kIac);
    out += static_cast<char>(telnet::kIac);
  } else {
    out += static_cast<char>(c);
  }
}

void TelnetEncoder::Flush(std::string& out) {
  if (!cr_held_) return;
  cr_held_ = false;
  out += static_cast<char>(kCr);
  out += '\0';
}

namespace {

class TelnetFraming final : public FramingStage {
 public:
  explicit TelnetFraming(int64_t hold_us) : hold_us_(hold_us) {}

  void Start(std::string& wire) override { decoder_.Offer(wire); }
  void Decode(std::string_view in, int64_t now_us, std::string& data, std::string& wire) override {
    decoder_.Read(in, now_us, data, wire);
  }
  void Encode(uint8_t c, std::string& wire) override {
    if (c == kCr) held_since_us_ = -1;  // a new hold, timed from the next flush
    encoder_.Put(c, wire);
  }
  // A CR left alone for long is a bare CR; the hold runs from the first
  // wait that found it held.
  void Flush(int64_t now_us, bool all, std::string& wire) override {
    if (!encoder_.Holding()) return;
    if (held_since_us_ < 0) held_since_us_ = now_us;
    if (all || now_us - held_since_us_ >= hold_us_) {
      encoder_.Flush(wire);
      held_since_us_ = -1;
    }
  }
  size_t HeldOut() const override { return encoder_.Holding() ? 1 : 0; }

 private:
  TelnetDecoder decoder_;
  TelnetEncoder encoder_;
  int64_t hold_us_;
  int64_t held_since_us_ = -1;
};

}  // namespace

std::unique_ptr<FramingStage> OpenTelnet(const LineCoding& coding) {
  return std::make_unique<TelnetFraming>(coding.hold_us);
}

}  // namespace posix
