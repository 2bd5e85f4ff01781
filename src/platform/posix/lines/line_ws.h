// A caller's browser on the line: the WebSocket protocol's frames, server
// side, as pure code over bytes, once the handshake (line_ws_handshake.h)
// upgraded the connection. WsFrames turns the caller's frames into the
// line's bytes and the door's bytes into frames. The frames and the
// protocol's state are libwslay's, SHA-1 and base64 for the handshake
// nettle's; both are loaded when the first WebSocket line opens (a door on
// a serial port never maps them), so WsLoadLibrary must have succeeded
// before a handshake is fed or frames are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/posix/lines/line_framing.h"

struct wslay_event_context;

namespace posix {

// The longest frame a caller may send: its payload is passed on as it
// comes, never held whole, but a client that sends more in one frame than
// any key or paste needs is not a terminal. The page sends pastes in
// pieces well under it. A header announcing more is refused at once.
constexpr uint64_t kWsMaxFrame = 65536;
// Close codes sent.
constexpr uint16_t kWsCloseNormal = 1000;
constexpr uint16_t kWsCloseProtocol = 1002;
constexpr uint16_t kWsCloseTooBig = 1009;

// The accept value of a Sec-WebSocket-Key.
std::string WsAcceptKey(std::string_view key);
// Whether the key is the base64 of 16 bytes, as clients make it.
bool WsKeyValid(std::string_view key);

// Loads libwslay and libnettle once; false with the loader's reason.
bool WsLoadLibrary(std::string& error);
// The libraries WsLoadLibrary loads from now on, by soname (tests name
// missing ones); what was loaded is forgotten.
void WsSetLibraries(const char* wslay_soname, const char* nettle_soname);

class WsFrames {
 public:
  // WsLoadLibrary must have succeeded.
  explicit WsFrames(WsSubprotocol subprotocol);
  ~WsFrames();
  WsFrames(const WsFrames&) = delete;
  WsFrames& operator=(const WsFrames&) = delete;

  // Bytes read from the wire: the payload of data frames, fragments joined,
  // goes to `data`; what the protocol answers (pong, close) to `wire`.
  void FromWire(const char* bytes, size_t n, std::string& data, std::string& wire);
  // The door's bytes as one frame (text or binary as the subprotocol says).
  void ToWire(std::string_view data, std::string& wire);
  // Our close, `code`, unless one was sent already.
  void Close(uint16_t code, std::string& wire);

  // The caller closed, or broke the protocol: the call is over once `wire`
  // from the last call is sent.
  bool Ended() const { return ended_; }
  // The code of the close frame sent (0: none yet; 1005: it had no code,
  // answering a close without one).
  uint16_t CloseSent() const { return close_sent_; }
  // The code the caller's close frame carried (0: none seen; 1005: it had
  // no code).
  uint16_t CloseReceived() const { return close_received_; }

 private:
  static ssize_t Recv(wslay_event_context* ctx, uint8_t* buf, size_t len, int flags, void* self);
  static ssize_t Send(wslay_event_context* ctx, const uint8_t* data, size_t len, int flags,
                      void* self);
  void Pump(std::string& wire);
  // The close code for the first header in `bytes` that breaks the
  // protocol or announces too much (0: none), and where that header
  // starts in `bytes` (0 when it began in an earlier read).
  uint16_t CheckHeaders(const char* bytes, size_t n, size_t& header_at);

  WsSubprotocol subprotocol_;
  wslay_event_context* ctx_ = nullptr;
  const char* in_ = nullptr;  // the read being taken apart
  size_t in_left_ = 0;
  std::string* data_ = nullptr;  // where its payload goes
  std::string* wire_ = nullptr;  // where frames go
  bool data_frame_ = false;      // the frame being read carries data
  bool ended_ = false;
  uint16_t close_sent_ = 0;
  uint16_t close_received_ = 0;
  // The client's frame headers as CheckHeaders follows them.
  uint8_t header_[14] = {};
  size_t header_got_ = 0;
  uint64_t payload_left_ = 0;
  bool in_message_ = false;  // a fragmented data message goes on
};

// The WebSocket framing's stage, of the upgrade that coding.ws_upgraded
// names (its opener's handshake): the caller's frames in, the door's bytes
// held and sent as one frame at each flush (or once a frame's worth is
// held); telnet inside the frames and UTF-8 text as the subprotocol says.
// Closing the line sends a normal close. Without an upgrade (or without
// the libraries, which the handshake needed) it has ended at once.
std::unique_ptr<FramingStage> OpenWebSocket(const LineCoding& coding);

}  // namespace posix
