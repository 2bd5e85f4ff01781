// A caller's browser on the line: the WebSocket protocol, server side, as
// pure code over bytes. WsHandshake reads one HTTP request off a fresh
// connection and says what it was (a WebSocket upgrade, a request for the
// web terminal's page, or something to refuse) with the response to send;
// WsFrames then turns the caller's frames into the line's bytes and the
// door's bytes into frames. The frames and the protocol's state are
// libwslay's, SHA-1 and base64 for the handshake nettle's; both are loaded
// when the first WebSocket line opens (a door on a serial port never maps
// them), so WsLoadLibrary must have succeeded before a handshake is fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/posix/lines/line_framing.h"

struct wslay_event_context;

namespace posix {

// What the frames carry, as the caller's client asked for it.
enum class WsSubprotocol {
  kBinary,  // binary frames carry the line's bytes ("binary", or none asked)
  kTelnet,  // binary frames carry telnet, as over a telnet line
  kPlain,   // text frames carry the line's bytes as UTF-8
};

// The longest request head taken; a longer one is refused.
constexpr size_t kWsMaxRequest = 8192;
// The longest frame a caller may send: its payload is passed on as it
// comes, never held whole, but a client that sends more in one frame than
// any key or paste needs is not a terminal. The page sends pastes in
// pieces well under it.
constexpr uint64_t kWsMaxFrame = 65536;
// Close codes sent.
constexpr uint16_t kWsCloseNormal = 1000;
constexpr uint16_t kWsCloseProtocol = 1002;
constexpr uint16_t kWsCloseTooBig = 1009;

// One file of the web terminal's page, as served: the request path that
// names it (a fixed table: no path from a request reaches the file
// system), its content type and its bytes.
struct WsPageFile {
  std::string path;
  std::string type;
  std::string body;
};

struct WsPolicy {
  // Origins (scheme://host[:port]) whose pages may open the line besides
  // the page's own; "*" allows every origin.
  std::vector<std::string> origins;
  // The page and its files; empty when they are not installed.
  std::vector<WsPageFile> page;
  // Said in the 404 of `/` when the page is not installed.
  std::string page_missing;
};

class WsHandshake {
 public:
  enum class Result {
    kMore,     // the request's head is not complete yet
    kUpgrade,  // a WebSocket caller: send Response(), then frames
    kServed,   // a page file, or a refusal: send Response() and close
  };

  explicit WsHandshake(const WsPolicy& policy) : policy_(policy) {}
  // Bytes read from the connection; once the result is not kMore, further
  // bytes are not taken.
  Result Feed(const char* bytes, size_t n);
  Result Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }

  const std::string& Response() const { return response_; }
  // The HTTP status of Response() (101 for an upgrade).
  int Status() const { return status_; }
  WsSubprotocol Subprotocol() const { return subprotocol_; }
  // Bytes the client sent after the request's head (its first frames).
  const std::string& Rest() const { return rest_; }

 private:
  Result Decide();
  Result Refuse(int status, const std::string& reason, const std::string& extra_headers = "");
  Result Serve(const WsPageFile& file);

  const WsPolicy& policy_;
  std::string head_;
  std::string rest_;
  std::string response_;
  int status_ = 0;
  WsSubprotocol subprotocol_ = WsSubprotocol::kBinary;
  Result result_ = Result::kMore;
};

// The accept value of a Sec-WebSocket-Key.
std::string WsAcceptKey(std::string_view key);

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
};

// The handshake of the line about to open, made by its opener: the stage
// the line opens next starts after it, with the frames that came along.
void WsHandOver(WsSubprotocol subprotocol, std::string rest);

// The WebSocket framing's stage: the caller's frames in, the door's bytes
// held and sent as one frame at each flush (or once a frame's worth is
// held); telnet inside the frames and UTF-8 text as the subprotocol says.
// Closing the line sends a normal close.
std::unique_ptr<FramingStage> OpenWebSocket(const LineCoding& coding);

}  // namespace posix
