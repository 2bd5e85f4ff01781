// A WebSocket line's handshake, as pure code over bytes: WsHandshake reads
// one HTTP request off a fresh connection and says what it was (an upgrade,
// a request for the web terminal's page, or something to refuse) with the
// response to send. Whose pages may upgrade is the Origin rule below. The
// handshake's SHA-1 and base64 are nettle's (line_ws.h): WsLoadLibrary must
// have succeeded before a request is fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/lines/line_framing.h"

namespace posix {

// The longest request head taken; a longer one is refused.
constexpr size_t kWsMaxRequest = 8192;

// An origin as a browser's Origin header writes it: scheme://host[:port],
// the port the scheme's own when left out (80 for http, 443 for https),
// names lower-cased, an IPv6 address in brackets.
struct WsOrigin {
  std::string scheme;
  std::string host;
  int port = 0;  // 0: none given and the scheme has no default
  bool operator==(const WsOrigin&) const = default;
};

// The origin `text` names; nothing for what is no origin (a path after it,
// a user, a port out of range or with a leading zero, "null").
std::optional<WsOrigin> WsParseOrigin(std::string_view text);

// Whose pages may open the line besides the door's own: the sysop's
// VUFFEL_WS_ORIGINS.
struct WsOriginRule {
  std::vector<WsOrigin> allowed;
  bool any = false;   // "*": every origin, "null" too
  bool null = false;  // "null": pages that have no origin (a file, a sandbox)
};

// VUFFEL_WS_ORIGINS: origins, "*" and "null", separated by commas or
// spaces. False with `error` naming the first entry that is none of them.
bool WsParseOriginList(std::string_view text, WsOriginRule& rule, std::string& error);

// Whether a page of `origin` (the Origin header's value; nullptr when none
// was sent) may open a line that the caller reached as one of `door` (the
// names the door is reached by, from its own socket, never from the
// request). No Origin is a client that is no browser (a browser always
// sends one on an upgrade): let in. "null" only when the rule says so.
bool WsOriginAllowed(const std::string* origin, const std::vector<WsOrigin>& door,
                     const WsOriginRule& rule);

// One file of the web terminal's page, as served: the request path that
// names it (a fixed table: no path from a request reaches the file
// system), its content type and its bytes.
struct WsPageFile {
  std::string path;
  std::string type;
  std::string body;
};

struct WsPolicy {
  WsOriginRule origins;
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

  // `door`: the names the connection reached the door by (see
  // WsOriginAllowed).
  explicit WsHandshake(const WsPolicy& policy, std::vector<WsOrigin> door = {})
      : policy_(policy), door_(std::move(door)) {}
  // Bytes read from the connection; once the result is not kMore, further
  // bytes are not taken.
  Result Feed(const char* bytes, size_t n);
  Result Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }

  const std::string& Response() const { return response_; }
  // The HTTP status of Response() (101 for an upgrade).
  int Status() const { return status_; }
  WsSubprotocol Subprotocol() const { return subprotocol_; }
  // Of an upgrade: the bytes fed after the request's head (the caller's
  // first frames), which are not the handshake's.
  const std::string& Rest() const { return rest_; }

 private:
  Result Decide();
  Result Refuse(int status, const std::string& reason, const std::string& extra_headers = "");
  Result Serve(const WsPageFile& file);

  const WsPolicy& policy_;
  std::vector<WsOrigin> door_;
  std::string head_;
  std::string rest_;
  std::string response_;
  int status_ = 0;
  bool head_only_ = false;  // a HEAD request: no body in the answer
  WsSubprotocol subprotocol_ = WsSubprotocol::kBinary;
  Result result_ = Result::kMore;
};

}  // namespace posix
