// The door's number reading: StrToLong and the node option on the command
// line, each against a reference written here from the rules alone, and
// LongToStr read back by StrToLong.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "door/lifecycle.h"
#include "door/strings.h"
#include "fuzz_check.h"
#include "platform/counted_string.h"
#include "platform/sim/sim.h"

namespace {

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Leading spaces, an optional sign, then decimal digits within int32 or
// "$" and 1..8 hex digits as a 32-bit pattern; 0 for anything else.
int32_t ReferenceStrToLong(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  if (i < s.size() && s[i] == '$') {
    const std::string digits = s.substr(i + 1);
    if (digits.empty() || digits.size() > 8) return 0;
    uint64_t v = 0;
    for (char c : digits) {
      if (!HexDigit(c)) return 0;
      v = v * 16 + static_cast<uint64_t>(*HexDigit(c));
    }
    uint32_t pattern = static_cast<uint32_t>(v);
    if (negative) pattern = ~pattern + 1;
    int32_t out;
    __builtin_memcpy(&out, &pattern, sizeof out);
    return out;
  }
  std::string digits = s.substr(i);
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  const size_t nonzero = digits.find_first_not_of('0');
  digits = nonzero == std::string::npos ? "0" : digits.substr(nonzero);
  if (digits.size() > 10) return 0;
  const int64_t magnitude = std::stoll(digits);
  const int64_t v = negative ? -magnitude : magnitude;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

// The node the arguments give, or 0 when one of the node option's form
// ("/" or "-", then N, an optional ":") names no node: its rest is not
// 1 to 999 in decimal digits alone.
int16_t ReferenceNode(const std::vector<std::string>& args) {
  int16_t node = 1;
  for (std::string a : args) {
    if (a.size() > 255) a.resize(255);  // an argument is a CountedString
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-') || (a[1] != 'N' && a[1] != 'n')) continue;
    std::string rest = a.size() >= 3 && a[2] == ':' ? a.substr(3) : a.substr(2);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return 0;
    const size_t nonzero = rest.find_first_not_of('0');
    rest = nonzero == std::string::npos ? "0" : rest.substr(nonzero);
    if (rest.size() > 3 || rest == "0") return 0;
    node = static_cast<int16_t>(std::stoi(rest));
  }
  return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  // The first part, up to a NUL, is one text for StrToLong; what follows
  // is the command line, one argument per NUL-separated piece.
  std::string text;
  while (!in.Done()) {
    const uint8_t c = in.Byte();
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  if (text.size() > 255) text.resize(255);
  const int32_t got = StrToLong(CountedString(std::string_view(text)));
  FUZZ_CHECK(got == ReferenceStrToLong(text));
  FUZZ_CHECK(StrToLong(LongToStr(got)) == got);

  std::vector<std::string> args;
  std::string arg;
  bool any = false;
  while (!in.Done()) {
    any = true;
    const uint8_t c = in.Byte();
    if (c == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(c);
    }
  }
  if (any) args.push_back(arg);
  static const bool machine = (sim::Reset(), true);
  (void)machine;
  sim::SetArgs(args);
  int16_t node = 0;
  const int code = sim::Run([&] { node = ParseNodeOption(); });
  const int16_t want = ReferenceNode(args);
  // A refused node option ends the start with 99; no other way out.
  FUZZ_CHECK(code == (want == 0 ? 99 : -1));
  FUZZ_CHECK(node == want);
  return 0;
}
