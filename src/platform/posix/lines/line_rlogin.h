// rlogin on a caller's line (RFC 1282): the caller's client opens with
// NUL client-user NUL server-user NUL terminal/speed NUL, which the door
// takes and answers with one zero byte; after it the line is raw both ways,
// except for the window-size messages a client sends when its window
// changes (FF FF 's' 's' and eight bytes), which are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/lines/line_framing.h"

namespace posix {

namespace rlogin {
// How long the handshake may take from connect: a client sends it whole at
// once, and a caller who never sends it must not hold the node.
constexpr int64_t kHandshakeUs = 5'000'000;
// The longest field of the handshake: user names and a terminal type with
// its speed are short; a longer one is no rlogin client.
constexpr size_t kMaxField = 256;
// How long the start of what may be a window-size message waits for its
// rest before it passes as the caller's bytes.
constexpr int64_t kWindowFollowUs = 100'000;
}  // namespace rlogin

// The rlogin framing's stage. Until the handshake is taken the door's output
// is held back (the zero byte must come first); a handshake that breaks the
// rules, grows past its bound or is not over in time is refused with the
// protocol's error byte 1 and a line of text, and the call ends.
std::unique_ptr<FramingStage> OpenRlogin(const LineCoding& coding);

// The caller's side of the handshake, for tests and fuzzing: takes bytes
// until the handshake is complete or refused.
class RloginHandshake {
 public:
  enum class State : uint8_t { kReading, kTaken, kRefused };
  // Takes bytes of `in` up to the handshake's end; returns how many.
  size_t Take(std::string_view in);
  State state() const { return state_; }
  // Why it was refused, in the caller's words.
  const char* refusal() const { return refusal_; }
  void Refuse(const char* why) {
    state_ = State::kRefused;
    refusal_ = why;
  }

 private:
  State state_ = State::kReading;
  int fields_ = -1;  // NULs seen, less the leading one
  size_t field_length_ = 0;
  const char* refusal_ = "";
};

// Drops a client's window-size messages from the data; whatever else comes
// passes as it is. A message's start cut at the end of a read waits for the
// next read for a moment, then passes as it came.
class RloginWindowFilter {
 public:
  void Read(std::string_view in, int64_t now_us, std::string& data);
  bool Holding() const { return magic_ > 0; }

 private:
  int magic_ = 0;  // bytes of FF FF 's' 's' matched
  int skip_ = 0;   // bytes of the sizes still to drop
  int64_t held_us_ = 0;
};

}  // namespace posix
