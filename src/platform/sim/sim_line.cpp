#include "platform/sim/sim_line.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/pc/console_core.h"
#include "platform/sim/sim.h"

namespace sim {

class SimLineSide final : public pc::LineSide {
 public:
  explicit SimLineSide(ScriptedLine& line) : line_(line) {}
  void Transmit(uint8_t c) override { line_.sent_.push_back({c, NowUs()}); }
  bool TransmitReady() override { return line_.transmit_ready_; }
  void SetModemControl(bool dtr, bool rts) override {
    line_.dtr_ = dtr;
    line_.rts_ = rts;
    ++line_.modem_control_changes_;
  }
  bool SetLineSettings(const pc::LineSettings& s) override {
    line_.made_ = true;
    if (line_.refused_rate_ != 0 && s.rate == line_.refused_rate_) return false;
    line_.settings_ = s;
    ++line_.settings_changes_;
    return true;
  }
  void Poll(pc::UartPins& pins) override { line_.PollInto(pins); }

 private:
  ScriptedLine& line_;
};

namespace {

std::array<std::optional<ScriptedLine>, 4> lines;
bool logging = false;
std::vector<LoggedAccess> port_log;

// The processor runs while the clock moves, so a line event is served as
// soon as it happens.
void WakeAt(int64_t at_us) {
  At(at_us, [] { pc::Boundary(); });
}

}  // namespace

std::string ScriptedLine::SentText() const {
  std::string s;
  for (const SentByte& b : sent_) s += static_cast<char>(b.c);
  return s;
}

void ScriptedLine::Arrive(std::string_view bytes, int64_t at_us) {
  if (at_us < 0) at_us = NowUs();
  for (char c : bytes) incoming_.push_back({static_cast<uint8_t>(c), at_us});
  WakeAt(at_us);
}

void ScriptedLine::Change(int64_t at_us, void (*apply)(ScriptedLine&, bool), bool on) {
  if (at_us < 0) {
    apply(*this, on);
    return;
  }
  At(at_us, [this, apply, on] {
    apply(*this, on);
    pc::Boundary();
  });
}

void ScriptedLine::SetCts(bool on, int64_t at_us) {
  Change(
      at_us, [](ScriptedLine& l, bool v) { l.status_.cts = v; }, on);
}
void ScriptedLine::SetDsr(bool on, int64_t at_us) {
  Change(
      at_us, [](ScriptedLine& l, bool v) { l.status_.dsr = v; }, on);
}
void ScriptedLine::SetDcd(bool on, int64_t at_us) {
  Change(
      at_us, [](ScriptedLine& l, bool v) { l.status_.dcd = v; }, on);
}
void ScriptedLine::SetRi(bool on, int64_t at_us) {
  Change(
      at_us, [](ScriptedLine& l, bool v) { l.status_.ri = v; }, on);
}
void ScriptedLine::SetTransmitReady(bool ready, int64_t at_us) {
  Change(
      at_us, [](ScriptedLine& l, bool v) { l.transmit_ready_ = v; }, ready);
}

int64_t ScriptedLine::CharTimeUs() const {
  return settings_.CharTimeUs();
}

void ScriptedLine::PollInto(pc::UartPins& pins) {
  made_ = true;
  pins.SetModemStatus(status_);
  int64_t now = NowUs();
  if (incoming_.empty() || incoming_.front().at_us > now || now < next_free_us_) return;
  pins.Receive(incoming_.front().c);
  incoming_.pop_front();
  next_free_us_ = now + CharTimeUs();
  if (!incoming_.empty()) WakeAt(std::max(incoming_.front().at_us, next_free_us_));
}

ScriptedLine& AttachLine(int port) {
  if (port < 1 || port > 4) throw std::invalid_argument("COM ports are 1..4");
  auto& slot = lines[static_cast<size_t>(port - 1)];
  slot.emplace();
  return *slot;
}

void LogPorts(bool on) {
  logging = on;
  port_log.clear();
}

const std::vector<LoggedAccess>& PortLog() {
  return port_log;
}

void LinesReset() {
  pc::IoSpaceReset();
  for (auto& slot : lines) slot.reset();
  logging = false;
  port_log.clear();
  pc::SetLineFactory([](int port) -> std::unique_ptr<pc::LineSide> {
    auto& slot = lines[static_cast<size_t>(port - 1)];
    if (!slot) return nullptr;
    return std::make_unique<SimLineSide>(*slot);
  });
  pc::SetPortTap([](const pc::PortAccess& a) {
    if (logging) port_log.push_back({a, NowUs()});
  });
}

}  // namespace sim
