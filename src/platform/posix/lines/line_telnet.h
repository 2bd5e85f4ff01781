// Telnet on a caller's line: the decoder takes the caller's bytes apart into
// data and answers to option negotiation; the encoder escapes the door's
// bytes for the wire. Together they are the line's telnet framing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/lines/line_framing.h"

namespace posix {

namespace telnet {
constexpr uint8_t kSe = 240;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDo = 253;
constexpr uint8_t kDont = 254;
constexpr uint8_t kIac = 255;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;  // suppress go-ahead
}  // namespace telnet

// A subnegotiation that has not ended this long after its IAC SB is given
// up, and what follows is data: a client sends one whole, and an IAC SB
// without its end must not keep the door deaf.
constexpr int64_t kSubnegotiationUs = 2'000'000;

class TelnetDecoder {
 public:
  // The door's offer on connect: it echoes and sends without go-ahead, so
  // the client sends each key at once and does not echo it itself.
  void Offer(std::string& reply);
  // One read from the caller, made at `now_us`. Data goes to `data`;
  // answers to the caller's negotiation go to `reply`.
  void Read(std::string_view bytes, int64_t now_us, std::string& data, std::string& reply);
  void Feed(const std::string& bytes, std::string& data, std::string& reply) {
    Read(bytes, 0, data, reply);
  }

  // Whether this side's option is on (the caller said DO).
  bool LocalOn(uint8_t option) const { return local_[option] == State::kYes; }

 private:
  // A subnegotiation is never stored: however long, it is dropped up to its
  // IAC SE, or up to any other command, which ends a subnegotiation that
  // lost its IAC SE (a client keeps negotiating), or until its time is up.
  enum class Parse { kData, kIac, kOption, kSb, kSbIac };
  // RFC 1143 states, without WANTNO: the door never withdraws an option.
  enum class State : uint8_t { kNo, kYes, kWantYes };

  void Feed(uint8_t c, std::string& data, std::string& reply);
  void Negotiate(uint8_t verb, uint8_t option, std::string& reply);

  Parse parse_ = Parse::kData;
  uint8_t verb_ = 0;
  int64_t now_us_ = 0;
  int64_t sb_since_us_ = 0;
  std::array<State, 256> local_{};
  std::array<State, 256> remote_{};
};

class TelnetEncoder {
 public:
  // One byte of the door's; what goes on the wire is appended to `out`.
  void Put(uint8_t c, std::string& out);
  // Before the wire is written: a CR still held goes out as CR NUL.
  void Flush(std::string& out);
  // Whether a CR is held, waiting to see whether an LF follows.
  bool Holding() const { return cr_held_; }

 private:
  bool cr_held_ = false;
};

// The telnet framing's stage; a lone CR of the door's is held back for at
// most the coding's hold time.
std::unique_ptr<FramingStage> OpenTelnet(const LineCoding& coding);

}  // namespace posix
