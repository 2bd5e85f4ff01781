#include "platform/posix/lines/line_framing.h"

#include "platform/posix/lines/line_rlogin.h"
#include "platform/posix/lines/line_telnet.h"
#include "platform/posix/lines/line_ws.h"

namespace posix {
namespace {

// Bytes as they are, both ways. A caller whose client speaks telnet all the
// same opens with a command (IAC and a verb) before any text: the call is
// then a telnet line, answered as one, rather than the commands echoed back
// as text. Only the call's first bytes are looked at, so a byte 255 typed
// later stays a byte.
class RawFraming final : public FramingStage {
 public:
  explicit RawFraming(const LineCoding& coding) : coding_(coding) {}

  void Decode(std::string_view in, int64_t now_us, std::string& data, std::string& wire) override {
    if (telnet_ != nullptr) {
      telnet_->Decode(in, now_us, data, wire);
      return;
    }
    if (opening_ == Opening::kIac && now_us - iac_us_ > kIacFollowUs) {
      opening_ = Opening::kRaw;  // a lone 255: the caller's byte
      data += static_cast<char>(telnet::kIac);
    }
    if (in.empty()) return;
    if (opening_ == Opening::kFirst) {
      if (static_cast<uint8_t>(in[0]) != telnet::kIac) {
        opening_ = Opening::kRaw;
      } else {
        opening_ = Opening::kIac;
        iac_us_ = now_us;
        in.remove_prefix(1);
        if (in.empty()) return;
      }
    }
    if (opening_ == Opening::kIac) {
      const uint8_t verb = static_cast<uint8_t>(in[0]);
      if (verb == telnet::kSb || (verb >= telnet::kWill && verb <= telnet::kDont)) {
        telnet_ = OpenTelnet(coding_);
        telnet_->Start(wire);
        const std::string opened = static_cast<char>(telnet::kIac) + std::string(in);
        telnet_->Decode(opened, now_us, data, wire);
        return;
      }
      opening_ = Opening::kRaw;
      data += static_cast<char>(telnet::kIac);
    }
    data.append(in);
  }
  void Encode(uint8_t c, std::string& wire) override {
    if (telnet_ != nullptr) {
      telnet_->Encode(c, wire);
    } else {
      wire += static_cast<char>(c);
    }
  }
  void Flush(int64_t now_us, bool all, std::string& wire) override {
    if (telnet_ != nullptr) telnet_->Flush(now_us, all, wire);
  }
  size_t HeldOut() const override { return telnet_ != nullptr ? telnet_->HeldOut() : 0; }
  bool HoldsInput() const override {
    return telnet_ != nullptr ? telnet_->HoldsInput() : opening_ == Opening::kIac;
  }

 private:
  // A client sends a command whole; the byte after a first IAC comes with it.
  static constexpr int64_t kIacFollowUs = 100'000;
  enum class Opening : uint8_t { kFirst, kIac, kRaw };

  LineCoding coding_;
  Opening opening_ = Opening::kFirst;
  int64_t iac_us_ = 0;
  std::unique_ptr<FramingStage> telnet_;
};

std::unique_ptr<FramingStage> OpenRaw(const LineCoding& coding) {
  return std::make_unique<RawFraming>(coding);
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
    {"rlogin", FramingKind::kRlogin, OpenRlogin},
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
