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
// never bounce the same option back and forth.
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

void TelnetDecoder::Feed(uint8_t c, std::string& data, std::string& reply) {
  switch (parse_) {
    case Parse::kData:
      if (c == telnet::kIac) {
        parse_ = Parse::kIac;
        return;
      }
      // Enter arrives as CR NUL or CR LF; the door wants one CR.
      if (after_cr_ && (c == 0 || c == kLf)) {
        after_cr_ = false;
        return;
      }
      after_cr_ = c == kCr;
      data += static_cast<char>(c);
      return;
    case Parse::kIac:
      parse_ = Parse::kData;
      if (c == telnet::kIac) {
        after_cr_ = false;
        data += static_cast<char>(c);
      } else if (c >= telnet::kWill) {
        verb_ = c;
        parse_ = Parse::kOption;
      } else if (c == telnet::kSb) {
        parse_ = Parse::kSb;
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

}  // namespace posix
