/*
 * Turns one line's text into a setting without opening or checking anything it names. The part
 * before the first comma selects the kind and fills in that kind's fields; the options after it
 * are then applied on top, so they can replace a default the kind has set. Host and port texts
 * share one helper, and every number goes through the same bounded digit reader. The first fault
 * ends the parse with its reason, and no partly filled setting is returned.
 */
#include "platform/posix/lines/line_setting.h"

#include <climits>
#include <vector>

namespace posix {
namespace {

// A decimal number without sign, within [low, high].
bool ParseNumber(std::string_view s, long low, long high, long& value) {
  // Ten digits are enough for INT_MAX (2147483647), and the cap keeps the sum below from
  // overflowing a 64-bit long. Leading zeros count towards it.
  if (s.empty() || s.size() > 10) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

// HOST:PORT after `kind` ("listen:" or "connect:"), an IPv6 HOST in
// brackets; without a `default_host` the HOST must be given.
bool ParseHostPort(std::string_view kind, std::string_view rest, const char* default_host,
                   LineSetting& setting, std::string& error) {
  // With no colon in `rest`, all of it is the port and this default stands; a null default leaves
  // the host empty, which is refused below.
  std::string_view host = default_host != nullptr ? default_host : "";
  std::string_view port = rest;
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]:PORT
    size_t close = rest.find(']');
    // The size test keeps the index after the bracket in range. "[::1]:23" has `close` 4, giving
    // host "::1" and port "23".
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      error = std::string(kind) + " wants [HOST]:PORT";
      return false;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    // An empty HOST, as in ":23", replaces the default too and is refused.
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  long number = 0;
  if (host.empty() || !ParseNumber(port, 1, 65535, number)) {
    error = std::string(kind) +
            (default_host != nullptr ? " wants [HOST:]PORT" : " wants HOST:PORT") +
            " with PORT 1..65535";
    return false;
  }
  setting.host = std::string(host);
  setting.port = static_cast<int>(number);
  return true;
}

}  // namespace

std::optional<LineSetting> ParseLineSetting(const char* text, std::string& error) {
  LineSetting setting;
  if (text == nullptr || *text == '\0') return setting;
  std::string_view all(text);
  size_t comma = all.find(',');
  std::string_view name = all.substr(0, comma);

  if (name == "stdio") {
    setting.kind = LineKind::kStdio;
  } else if (name.starts_with("fd:")) {
    long fd = 0;
    if (!ParseNumber(name.substr(3), 0, INT_MAX, fd)) {
      error = "fd: wants a descriptor number";
      return std::nullopt;
    }
    setting.kind = LineKind::kFd;
    setting.fd = static_cast<int>(fd);
  } else if (name.starts_with("listen:")) {
    setting.kind = LineKind::kListen;
    if (!ParseHostPort("listen:", name.substr(7), "127.0.0.1", setting, error)) return std::nullopt;
    setting.coding.framing = FramingKind::kTelnet;  // a caller's own telnet client
  } else if (name.starts_with("connect:")) {
    setting.kind = LineKind::kConnect;
    // Raw unless told, as for the other lines a host hands over.
    if (!ParseHostPort("connect:", name.substr(8), nullptr, setting, error)) return std::nullopt;
  } else if (name.starts_with("/")) {
    setting.kind = LineKind::kDevice;
    setting.path = std::string(name);
  } else {
    error = "not a line: \"" + std::string(name) +
            "\" (a device path, stdio, fd:N, listen: or connect:)";
    return std::nullopt;
  }

  // These record what the text gave, not what is set, so "listen:23,telnet" passes although telnet
  // is already the default there.
  bool framing_given = false;
  bool utf8_given = false;
  // For "stdio,raw,utf8", `comma` 5 and `next` 9 cut out "raw"; then `next` is npos and "utf8"
  // runs to the end.
  while (comma != std::string_view::npos) {
    size_t next = all.find(',', comma + 1);
    std::string_view option = all.substr(
        comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
    if (std::optional<FramingKind> framing = FramingNamed(option)) {
      if (framing_given) {
        error = "give " + FramingNames() + " once";
        return std::nullopt;
      }
      framing_given = true;
      setting.coding.framing = *framing;
    } else if (option == "utf8") {
      if (utf8_given) {
        error = "utf8 given twice";
        return std::nullopt;
      }
      utf8_given = true;
      setting.coding.utf8 = true;
    } else {
      error = "unknown line option \"" + std::string(option) + "\"";
      return std::nullopt;
    }
    comma = next;
  }
  return setting;
}

}  // namespace posix
