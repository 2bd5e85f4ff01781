// One caller's line apart from the host: the bytes read from the wire turned
// into the bytes the UART receives, and the UART's bytes into what goes on
// the wire. Stages in, as the line is set up: its framing, the caller's
// character set, then the mends of what the line editor takes (keys, then
// line ends); out: the character set, then the framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/lines/line_framing.h"
#include "platform/posix/lines/line_utf8.h"

namespace posix {

// Enter as clients send it: CR, CR LF or CR NUL, and LF alone from those
// that take it from a cooked terminal (nc, socat, plink -raw). The door's
// line editor wants one CR, or an LF would start the next line.
class CrFilter {
 public:
  // The byte for the line editor, or -1 for an LF or NUL that directly
  // follows a CR. An LF that does not is Enter.
  int Take(uint8_t c) {
    bool after_cr = after_cr_;
    after_cr_ = c == 13;
    if (after_cr && (c == 10 || c == 0)) return -1;
    return c == 10 ? 13 : c;
  }

 private:
  bool after_cr_ = false;
};

// Keys the door's line editor would take wrongly, as terminals send them:
// DEL, which most send for Backspace, arrives as BS (8), and the escape
// sequences of cursor and function keys (ESC [ parameters intermediates
// final, ESC O final, the Linux console's ESC [ [ letter) are dropped whole,
// so that no "[A" is left in the line. So are the strings a terminal sends
// or a paste carries (OSC ESC ], DCS ESC P, APC ESC _), up to BEL or ST
// (ESC \), within a bound of bytes and time. A lone ESC still arrives. Fed
// one read at a time.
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
    kString,     // an OSC, DCS or APC string until its end
    kStringEsc,  // an ESC inside one: ST if a backslash follows
  };
  void Take(uint8_t c, std::string& out);
  void Begin(State state);

  State state_ = State::kData;
  int length_ = 0;  // bytes of the sequence swallowed so far
  int64_t esc_sent_us_ = 0;
  int64_t now_us_ = 0;
  int64_t string_since_us_ = 0;
};

class LineCodec {
 public:
  explicit LineCodec(const LineCoding& coding);
  // What goes to the caller first (the telnet offer).
  void Start(std::string& wire) { framing_->Start(wire); }
  // Bytes read from the wire at `now_us` (monotonic clock): the UART's bytes
  // go to `uart`, what the framing answers by itself to `wire`. With
  // nothing read, the stages only see the time.
  void FromWire(std::string_view in, int64_t now_us, std::string& uart, std::string& wire);
  // A byte the UART sends.
  void ToWire(uint8_t c, std::string& wire);
  // Before the wire is written at `now_us`; `all` when the line drains.
  void Flush(int64_t now_us, bool all, std::string& wire) { framing_->Flush(now_us, all, wire); }
  // Bytes of the door's held back from the wire.
  size_t HeldOut() const { return framing_->HeldOut(); }
  // Whether time alone may bring input out of the stages (see FromWire).
  bool HoldsInput() const { return framing_->HoldsInput() || cp437_in_.Holding(); }
  // Whether the framing has ended the call.
  bool Ended() const { return framing_->Ended(); }

 private:
  std::unique_ptr<FramingStage> framing_;
  bool utf8_;
  Cp437Input cp437_in_;
  KeyFilter keys_;
  CrFilter cr_filter_;
  std::string data_;  // scratch between the stages
  std::string text_;
};

}  // namespace posix
