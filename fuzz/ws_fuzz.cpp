// A WebSocket caller's bytes: the request's head, then frames, to the
// protocol alone and through a whole line's codec with the WebSocket
// framing. The head is never held past its bound, every answer is a whole
// HTTP response, the data passed on is never more than the frames carried,
// and what goes back is whole, unmasked frames: pongs and at most one
// close, after which nothing is sent or taken; closing the line sends what
// it held and a close.
//
// Input: a first byte choosing the policy (bit 0: another origin allowed,
// bit 1: the page installed), then chunks of a length byte and the chunk's
// bytes, each one read from the connection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/posix/lines/line_codec.h"
#include "platform/posix/lines/line_ws.h"
#include "platform/posix/lines/line_ws_handshake.h"

namespace {

// Takes whole server frames off `wire`, checking each; false once a close
// went out.
void CheckServerFrames(std::string& wire, bool& close_seen, bool door_data) {
  while (!wire.empty()) {
    FUZZ_CHECK(!close_seen);  // nothing after the close
    FUZZ_CHECK(wire.size() >= 2);
    auto b = [&](size_t i) { return static_cast<uint8_t>(wire[i]); };
    FUZZ_CHECK((b(0) & 0x70) == 0);  // no reserved bits
    FUZZ_CHECK((b(1) & 0x80) == 0);  // a server never masks
    uint8_t opcode = b(0) & 0x0F;
    uint64_t length = b(1) & 0x7F;
    size_t at = 2;
    if (length == 126) {
      FUZZ_CHECK(wire.size() >= 4);
      length = (uint64_t{b(2)} << 8) | b(3);
      at = 4;
    } else if (length == 127) {
      FUZZ_CHECK(wire.size() >= 10);
      length = 0;
      for (size_t i = 2; i < 10; ++i) length = (length << 8) | b(i);
      at = 10;
    }
    FUZZ_CHECK(wire.size() - at >= length);
    if (opcode >= 8) {
      FUZZ_CHECK(length <= 125);
      FUZZ_CHECK(opcode == 8 || opcode == 10);  // close or pong; a server never pings here
      FUZZ_CHECK((b(0) & 0x80) != 0);
      if (opcode == 8) close_seen = true;
    } else {
      FUZZ_CHECK(door_data);  // data frames only carry the door's bytes
      FUZZ_CHECK(opcode == 1 || opcode == 2);
    }
    wire.erase(0, at + static_cast<size_t>(length));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool loaded = [] {
    std::string error;
    return posix::WsLoadLibrary(error);
  }();
  FUZZ_CHECK(loaded);
  fuzz::Reader in(data, size);
  const uint8_t setup = in.Byte();
  posix::WsPolicy policy;
  if (setup & 1) policy.origins.allowed = {{"http", "bbs.example.org", 80}};
  if (setup & 2) policy.page = {{"/", "text/html", "<p>page</p>"}};
  policy.page_missing = "no page";

  posix::WsHandshake handshake(policy, {{"http", "127.0.0.1", 8023}});
  posix::WsHandshake::Result result = posix::WsHandshake::Result::kMore;
  size_t fed = 0;
  while (!in.Done() && result == posix::WsHandshake::Result::kMore) {
    std::string chunk = in.Bytes(in.Byte());
    fed += chunk.size();
    result = handshake.Feed(chunk);
    if (result == posix::WsHandshake::Result::kMore) FUZZ_CHECK(fed <= posix::kWsMaxRequest);
  }
  if (result == posix::WsHandshake::Result::kMore) return 0;
  const std::string& response = handshake.Response();
  FUZZ_CHECK(response.rfind("HTTP/1.1 " + std::to_string(handshake.Status()) + " ", 0) == 0);
  FUZZ_CHECK(response.find("\r\n\r\n") != std::string::npos);
  if (result == posix::WsHandshake::Result::kServed) {
    const int s = handshake.Status();
    FUZZ_CHECK(s == 200 || s == 400 || s == 403 || s == 404 || s == 405 || s == 505);
    FUZZ_CHECK(handshake.Rest().empty());
    return 0;
  }
  FUZZ_CHECK(handshake.Status() == 101);
  FUZZ_CHECK(response.find("Sec-WebSocket-Accept: ") != std::string::npos);

  // The same frames through a whole line's codec, as the line opens it:
  // what reaches the UART is never more than what came, and what goes
  // back is whole frames.
  // The frames that came with the request are the line's first read.
  posix::LineCoding coding;
  coding.framing = posix::FramingKind::kWebSocket;
  coding.utf8 = handshake.Subprotocol() == posix::WsSubprotocol::kPlain;
  coding.ws_upgraded = handshake.Subprotocol();
  posix::LineCodec line(coding);
  std::string line_wire, uart;
  bool line_closed = false;
  size_t line_in = handshake.Rest().size();
  int64_t now_us = 0;
  line.Start(line_wire);
  CheckServerFrames(line_wire, line_closed, true);
  line.FromWire(handshake.Rest(), now_us, uart, line_wire);
  FUZZ_CHECK(uart.size() <= line_in);
  CheckServerFrames(line_wire, line_closed, true);

  posix::WsFrames frames(handshake.Subprotocol());
  std::string wire;
  std::string payload;
  bool close_seen = false;
  size_t carried = 0;
  std::string chunk = handshake.Rest();
  for (;;) {
    const bool ended_before = frames.Ended();
    const size_t payload_before = payload.size();
    frames.FromWire(chunk.data(), chunk.size(), payload, wire);
    carried += chunk.size();
    FUZZ_CHECK(payload.size() <= carried);
    if (ended_before) FUZZ_CHECK(wire.empty() && payload.size() == payload_before);
    CheckServerFrames(wire, close_seen, false);
    if (close_seen) FUZZ_CHECK(frames.Ended());
    // The door answers now and then; its bytes come back as one frame.
    if (!payload.empty() && (payload.back() & 1)) {
      frames.ToWire(payload.substr(payload_before), wire);
      CheckServerFrames(wire, close_seen, true);
    }
    if (in.Done()) break;
    chunk = in.Bytes(in.Byte());
    line_in += chunk.size();
    now_us += 50'000;
    line.FromWire(chunk, now_us, uart, line_wire);
    FUZZ_CHECK(uart.size() <= line_in);
    CheckServerFrames(line_wire, line_closed, true);
    if (line_closed) FUZZ_CHECK(line.Ended());
    for (char c : chunk.substr(0, 8)) line.ToWire(static_cast<uint8_t>(c), line_wire);
    FUZZ_CHECK(line.HeldOut() <= 1024 * 4);
    line.Flush(now_us, false, line_wire);
    CheckServerFrames(line_wire, line_closed, true);
  }
  // Time alone, then the close.
  line.FromWire({}, now_us + 1'000'000, uart, line_wire);
  line.Flush(now_us + 2'000'000, true, line_wire);
  CheckServerFrames(line_wire, line_closed, true);
  FUZZ_CHECK(line.Ended());
  FUZZ_CHECK(line.HeldOut() == 0);
  frames.Close(posix::kWsCloseNormal, wire);
  CheckServerFrames(wire, close_seen, false);
  FUZZ_CHECK(close_seen);
  FUZZ_CHECK(frames.Ended());
  return 0;
}
