// The sysop's VUFFEL_WS_ORIGINS and the Origin rule: a list is taken or
// refused whole, never crashes; an origin is let in only when it is exactly
// one of the door's names or the list's (or the list lets in every one, or
// null); every origin the list names is let in as written back; and one
// that merely begins or ends like a name is not, unless listed itself.
//
// Input: the list, a NUL, then the Origin header's value (none when the
// input has no second NUL-separated part).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/posix/lines/line_ws_handshake.h"

namespace {

std::string Written(const posix::WsOrigin& o) {
  return o.scheme + "://" + o.host + (o.port != 0 ? ":" + std::to_string(o.port) : "");
}

bool Named(const posix::WsOrigin& o, const std::vector<posix::WsOrigin>& door,
           const posix::WsOriginRule& rule) {
  return std::find(door.begin(), door.end(), o) != door.end() ||
         std::find(rule.allowed.begin(), rule.allowed.end(), o) != rule.allowed.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  const std::string list = input.substr(0, nul);
  const bool sent = nul != std::string::npos;
  const std::string origin = sent ? input.substr(nul + 1) : "";
  const std::vector<posix::WsOrigin> door = {{"http", "127.0.0.1", 8023},
                                             {"http", "localhost", 8023}};

  posix::WsOriginRule rule;
  std::string error;
  if (!posix::WsParseOriginList(list, rule, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find("is no origin") != std::string::npos);
    return 0;
  }
  for (const posix::WsOrigin& o : rule.allowed) {
    FUZZ_CHECK(!o.scheme.empty() && !o.host.empty());
    FUZZ_CHECK(o.port >= 0 && o.port <= 65535);
    std::optional<posix::WsOrigin> again = posix::WsParseOrigin(Written(o));
    FUZZ_CHECK(again && *again == o);
    const std::string written = Written(o);
    FUZZ_CHECK(posix::WsOriginAllowed(&written, door, rule));
  }

  const bool allowed = posix::WsOriginAllowed(sent ? &origin : nullptr, door, rule);
  if (!sent) {
    FUZZ_CHECK(allowed);  // a client that is no browser
    return 0;
  }
  if (rule.any) {
    FUZZ_CHECK(allowed);
    return 0;
  }
  if (origin == "null") {
    FUZZ_CHECK(allowed == rule.null);
    return 0;
  }
  std::optional<posix::WsOrigin> parsed = posix::WsParseOrigin(origin);
  FUZZ_CHECK(allowed == (parsed && Named(*parsed, door, rule)));
  if (!parsed) return 0;
  // Lookalikes: the same origin with more before or after its host.
  for (const std::string& host : {"x" + parsed->host, parsed->host + ".x", parsed->host + "x"}) {
    posix::WsOrigin lookalike = *parsed;
    lookalike.host = host;
    const std::string written = Written(lookalike);
    std::optional<posix::WsOrigin> back = posix::WsParseOrigin(written);
    if (!back) continue;
    FUZZ_CHECK(posix::WsOriginAllowed(&written, door, rule) == Named(*back, door, rule));
  }
  // Another scheme, another port.
  posix::WsOrigin other = *parsed;
  other.port = parsed->port == 65535 ? 1 : parsed->port + 1;
  const std::string other_port = Written(other);
  FUZZ_CHECK(posix::WsOriginAllowed(&other_port, door, rule) == Named(other, door, rule));
  return 0;
}
