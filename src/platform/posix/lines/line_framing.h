// Framing on a caller's line: the one stage between the descriptor and the
// rest of the line's coding. Raw passes bytes as they are; telnet takes its
// commands out and escapes the door's bytes. Every framing is a stage with
// the interface below, named in one table (line_framing.cpp) that gives
// both its name in a line's text and its opener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace posix {

enum class FramingKind { kRaw, kTelnet, kWebSocket, kRlogin };

// What a WebSocket caller's frames carry, as its client asked for it.
enum class WsSubprotocol {
  kBinary,  // binary frames carry the line's bytes ("binary", or none asked)
  kTelnet,  // binary frames carry telnet, as over a telnet line
  kPlain,   // text frames carry the line's bytes as UTF-8
};

// How long a framing may hold back the door's output across waits by
// default: telnet's lone CR, until it sees whether an LF follows. The door
// sends its line ends as CR, LF, and may wait between the two when the
// caller holds its output with XOFF or takes it slowly.
constexpr int64_t kHoldUs = 1'000'000;

// How a line codes its bytes: its framing and the caller's character set.
struct LineCoding {
  FramingKind framing = FramingKind::kRaw;
  bool utf8 = false;
  int64_t hold_us = kHoldUs;
  // A WebSocket line's: the subprotocol of the upgrade its opener answered
  // (a stage opened without one ends the call at once).
  std::optional<WsSubprotocol> ws_upgraded = std::nullopt;
};

// Times are on the monotonic clock, in microseconds. Everything a stage
// keeps has a fixed bound, whatever the caller sends.
class FramingStage {
 public:
  virtual ~FramingStage() = default;

  // On connect: what goes to the caller before anything of the door's
  // (telnet's offer). A framing that waits for its peer to speak first
  // sends nothing here.
  virtual void Start(std::string& wire) { (void)wire; }

  // One read from the caller, made at `now_us`; `in` is empty when the line
  // only gives the stage its time (see HoldsInput). The caller's data goes
  // to `data`; whatever the framing answers by itself (answers to
  // negotiation, a handshake's response, a pong, a close) is appended to
  // `wire`, ahead of the door's later output. The line stops reading while
  // `wire` holds more than it may send, so answers are bounded by the
  // caller taking them.
  virtual void Decode(std::string_view in, int64_t now_us, std::string& data,
                      std::string& wire) = 0;

  // One byte the door sends, in the caller's character set. The stage may
  // hold it back (HeldOut) instead of appending to `wire`.
  virtual void Encode(uint8_t c, std::string& wire) = 0;

  // Before the wire is written at `now_us`: the door's output held back
  // that may go now. With `all` (the line drains or closes) everything
  // held goes.
  virtual void Flush(int64_t now_us, bool all, std::string& wire) = 0;

  // Bytes of the door's output held back. The line counts them against its
  // out-buffer's bound and, while any are held, calls Flush at every wait
  // and wakes at least every timer tick.
  virtual size_t HeldOut() const = 0;

  // Whether the stage waits on something of the caller's that time alone
  // can settle (a handshake that must come within its bound): the line then
  // calls Decode with nothing read at least every timer tick.
  virtual bool HoldsInput() const { return false; }

  // Once true, the framing has ended the call (a close, a refused
  // handshake): what is in `wire` still goes out, then the carrier drops.
  virtual bool Ended() const { return false; }
};

// The framing a line's text names (the part after a comma), or nothing.
std::optional<FramingKind> FramingNamed(std::string_view name);
// The names a line's text may give, for an error: "telnet or raw".
std::string FramingNames();
// A new stage of the coding's framing.
std::unique_ptr<FramingStage> OpenFraming(const LineCoding& coding);

}  // namespace posix
