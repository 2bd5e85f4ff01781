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
  bool HoldsInput() const { return framing_->HoldsInput(); }
  // Whether the framing has ended the call.
  bool Ended() const { return framing_->Ended(); }

 private:
  std::unique_ptr<FramingStage> framing_;
  bool utf8_;
  Utf8Decoder utf8_in_;
  KeyFilter keys_;
  CrFilter cr_filter_;
  std::string data_;  // scratch between the stages
  std::string text_;
};

}  // namespace posix
