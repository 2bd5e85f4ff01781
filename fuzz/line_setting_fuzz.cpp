// The text of a line setting (VUFFEL_COM<n>, --com<n>=): what it parses to
// must be whole (a kind, and for that kind a port 1..65535 with a host, a
// descriptor, or an absolute path; an error otherwise, and only then), the
// same again when written back in its plain form, and the same whatever the
// order of its options.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/posix/lines/line_framing.h"
#include "platform/posix/lines/line_setting.h"

namespace {

using posix::FramingKind;
using posix::LineKind;
using posix::LineSetting;

// The framings' names, from the list an error gives ("telnet, raw or ws").
std::vector<std::string> FramingNameList() {
  std::vector<std::string> names;
  std::string word;
  for (char c : posix::FramingNames() + ",") {
    if (c == ',' || c == ' ') {
      if (!word.empty() && word != "or") names.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return names;
}

bool Same(const LineSetting& a, const LineSetting& b) {
  return a.kind == b.kind && a.path == b.path && a.fd == b.fd && a.host == b.host &&
         a.port == b.port && a.coding.framing == b.coding.framing && a.coding.utf8 == b.coding.utf8;
}

// The setting written back: the kind with its own part, then every option
// spelled out. Empty when a host cannot be written so that it reads back
// (a bracket in it).
std::string Plain(const LineSetting& s, const std::vector<std::string>& names) {
  std::string text;
  switch (s.kind) {
    case LineKind::kStdio:
      text = "stdio";
      break;
    case LineKind::kFd:
      text = "fd:" + std::to_string(s.fd);
      break;
    case LineKind::kDevice:
      text = s.path;
      break;
    case LineKind::kListen:
    case LineKind::kConnect:
      if (s.host.find_first_of("[]") != std::string::npos) return "";
      text = s.kind == LineKind::kListen ? "listen:" : "connect:";
      text += s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
      text += ":" + std::to_string(s.port);
      break;
  }
  for (const std::string& name : names)
    if (posix::FramingNamed(name) == s.coding.framing) text += "," + name;
  if (s.coding.utf8) text += ",utf8";
  return text;
}

void CheckWhole(const LineSetting& s, std::string_view text) {
  const std::string_view name = text.substr(0, text.find(','));
  switch (s.kind) {
    case LineKind::kStdio:
      FUZZ_CHECK(name.empty() || name == "stdio");
      break;
    case LineKind::kFd:
      FUZZ_CHECK(name.starts_with("fd:") && s.fd >= 0);
      FUZZ_CHECK(std::stoll(std::string(name.substr(3))) == s.fd);
      break;
    case LineKind::kDevice:
      FUZZ_CHECK(name.starts_with("/") && s.path == name);
      break;
    case LineKind::kListen:
    case LineKind::kConnect:
      FUZZ_CHECK(name.starts_with(s.kind == LineKind::kListen ? "listen:" : "connect:"));
      FUZZ_CHECK(s.port >= 1 && s.port <= 65535);
      FUZZ_CHECK(!s.host.empty());
      FUZZ_CHECK(name.find(s.host) != std::string_view::npos || s.host == "127.0.0.1");
      break;
  }
  FUZZ_CHECK(s.kind == LineKind::kFd || s.fd == -1);
  FUZZ_CHECK(s.kind == LineKind::kDevice || s.path.empty());
  FUZZ_CHECK((s.kind == LineKind::kListen || s.kind == LineKind::kConnect) ||
             (s.host.empty() && s.port == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The text as a variable holds it: up to its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c_text = text.c_str();
  const std::string_view seen(c_text);
  static const std::vector<std::string> names = FramingNameList();
  FUZZ_CHECK(!names.empty());
  for (const std::string& name : names) FUZZ_CHECK(posix::FramingNamed(name).has_value());

  std::string error;
  const std::optional<LineSetting> got = posix::ParseLineSetting(c_text, error);
  FUZZ_CHECK(got.has_value() == error.empty());
  if (!got) return 0;
  CheckWhole(*got, seen);
  FUZZ_CHECK(got->coding.hold_us == posix::kHoldUs);

  // Written back plainly, it reads the same.
  const std::string plain = Plain(*got, names);
  if (!plain.empty()) {
    std::string again_error;
    const std::optional<LineSetting> again = posix::ParseLineSetting(plain.c_str(), again_error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(Same(*got, *again));
  }

  // Its options in the other order mean the same.
  const size_t comma = seen.find(',');
  if (comma != std::string_view::npos) {
    std::vector<std::string_view> options;
    for (size_t at = comma; at != std::string_view::npos;) {
      const size_t next = seen.find(',', at + 1);
      options.push_back(seen.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
      at = next;
    }
    std::reverse(options.begin(), options.end());
    std::string turned(seen.substr(0, comma));
    for (std::string_view option : options) turned += "," + std::string(option);
    std::string turned_error;
    const std::optional<LineSetting> other = posix::ParseLineSetting(turned.c_str(), turned_error);
    FUZZ_CHECK(other.has_value());
    FUZZ_CHECK(Same(*got, *other));
  }
  return 0;
}
