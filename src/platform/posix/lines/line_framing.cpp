#include "platform/posix/lines/line_framing.h"

#include "platform/posix/lines/line_telnet.h"
#include "platform/posix/lines/line_ws.h"

namespace posix {
namespace {

// Bytes as they are, both ways.
class RawFraming final : public FramingStage {
 public:
  void Decode(std::string_view in, int64_t, std::string& data, std::string&) override {
    data.append(in);
  }
  void Encode(uint8_t c, std::string& wire) override { wire += static_cast<char>(c); }
  void Flush(int64_t, bool, std::string&) override {}
  size_t HeldOut() const override { return 0; }
};

std::unique_ptr<FramingStage> OpenRaw(const LineCoding&) {
  return std::make_unique<RawFraming>();
}

// Every framing: its name after a comma in a line's text, and its opener.
struct Framing {
  const char* name;
  FramingKind kind;
  std::unique_ptr<FramingStage> (*open)(const LineCoding&);
};

constexpr Framing kFramings[] = {
    {"telnet", FramingKind::kTelnet, OpenTelnet},
    {"raw", FramingKind::kRaw, OpenRaw},
    {"ws", FramingKind::kWebSocket, OpenWebSocket},
};

}  // namespace

std::optional<FramingKind> FramingNamed(std::string_view name) {
  for (const Framing& f : kFramings)
    if (name == f.name) return f.kind;
  return std::nullopt;
}

std::string FramingNames() {
  std::string names;
  constexpr size_t kCount = std::size(kFramings);
  for (size_t i = 0; i < kCount; ++i) {
    if (i > 0) names += i + 1 == kCount ? " or " : ", ";
    names += kFramings[i].name;
  }
  return names;
}

std::unique_ptr<FramingStage> OpenFraming(const LineCoding& coding) {
  for (const Framing& f : kFramings)
    if (f.kind == coding.framing) return f.open(coding);
  return OpenRaw(coding);
}

}  // namespace posix
