// One caller's line apart from the host: the bytes read from the wire turned
// into the bytes the UART receives, and the UART's bytes into what goes on
// the wire (telnet and UTF-8 as the line is set up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/lines/line_telnet.h"
#include "platform/posix/lines/line_utf8.h"

namespace posix {

// Clients send Enter as CR LF or CR NUL; the door's line editor wants the
// CR alone, or the LF would start the next line.
class CrFilter {
 public:
  // False for an LF or NUL that directly follows a CR.
  bool Pass(uint8_t c) {
    bool drop = after_cr_ && (c == 10 || c == 0);
    after_cr_ = c == 13;
    return !drop;
  }

 private:
  bool after_cr_ = false;
};

// Keys the door's line editor would take wrongly, as terminals send them:
// DEL, which most send for Backspace, arrives as BS (8), and the escape
// sequences of cursor and function keys (ESC [ parameters intermediates
// final, ESC O final, the Linux console's ESC [ [ letter) are dropped whole,
// so that no "[A" is left in the line. A lone ESC still arrives. Fed one
// read at a time.
class KeyFilter {
 public:
  // The bytes of one read from the caller, made at `now_us`.
  void Read(const std::string& in, int64_t now_us, std::string& out);

 private:
  enum class State {
    kData,
    kEsc,        // an ESC in this read, its next byte not seen yet
    kEscSent,    // a read ended in ESC, which went out as a key
    kCsiStart,   // ESC [
    kSequence,   // parameters and intermediates until the final byte
    kFinalOnly,  // ESC [ [: one letter follows
  };
  void Take(uint8_t c, std::string& out);
  void Begin(State state);

  State state_ = State::kData;
  int length_ = 0;  // bytes of the sequence swallowed so far
  int64_t esc_sent_us_ = 0;
};

class LineCodec {
 public:
  LineCodec(bool telnet, bool utf8) : telnet_(telnet), utf8_(utf8) {}
  // What goes to the caller first (the telnet offer).
  void Start(std::string& wire);
  // Bytes read from the wire (at `now_us`, on the monotonic clock, when
  // given): the UART's bytes go to `uart`, answers to the caller's telnet
  // negotiation to `wire`.
  void FromWire(const char* bytes, size_t n, std::string& uart, std::string& wire);
  void FromWire(const char* bytes, size_t n, int64_t now_us, std::string& uart, std::string& wire);
  // A byte the UART sends.
  void ToWire(uint8_t c, std::string& wire);
  // Before the wire is written.
  void Flush(std::string& wire);

 private:
  bool telnet_;
  bool utf8_;
  TelnetDecoder telnet_in_;
  TelnetEncoder telnet_out_;
  Utf8Decoder utf8_in_;
  KeyFilter keys_;
  CrFilter cr_filter_;
  std::string data_;  // scratch between the stages
  std::string text_;
};

}  // namespace posix
