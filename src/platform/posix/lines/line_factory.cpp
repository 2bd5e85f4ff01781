#include "platform/posix/lines/line_factory.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/line_side.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_io.h"
#include "platform/posix/lines/line_host.h"
#include "platform/posix/lines/line_open.h"
#include "platform/posix/lines/line_setting.h"
#include "platform/posix/lines/line_tty.h"
#include "platform/posix/lines/line_ws_open.h"

namespace posix {
namespace {

std::string open_error;
std::function<void()> on_stdio_taken;
// COM n's caller upgraded at the start: the coding its line opens with.
std::optional<LineCoding> upgraded_at_start[5];

// The host line with its descriptors on the back-end's watch list, so that
// every wait wakes for the caller's bytes, for room to send and for the
// next received byte's character time. The host lines' own registry flushes
// it before every wait.
class WatchedLine final : public pc::LineSide {
 public:
  // `what` names the line in a refusal of its settings.
  WatchedLine(std::unique_ptr<HostLine> line, std::string what)
      : line_(std::move(line)), what_(std::move(what)) {
    line_->OnFlushed([this] { UpdateWatch(); });
    UpdateWatch();
  }
  ~WatchedLine() override {
    line_->OnFlushed(nullptr);
    if (LinesExiting()) return;  // the watch list may be gone already
    if (wake_watched_) UnwatchFd(line_->WakeFd());
    for (int fd : {in_watched_, out_watched_})
      if (fd >= 0) UnwatchFd(fd);
  }

  void Transmit(uint8_t c) override { line_->Transmit(c); }
  bool TransmitReady() override { return line_->TransmitReady(); }
  void SetModemControl(bool dtr, bool rts) override { line_->SetModemControl(dtr, rts); }
  // A rate the line refuses ends the door as a line that cannot be opened
  // does, with the reason at the end.
  bool SetLineSettings(const pc::LineSettings& s) override {
    if (line_->SetLineSettings(s)) return true;
    open_error = what_ + ": " + line_->SettingsError();
    return false;
  }
  // The line is polled at every register access, several times for every
  // byte echoed; a read that finds nothing would cost a system call each
  // time. The descriptor is read only when a wait's poll saw it readable.
  //
  // A waiting door polls a quiet line at every wake-up, and a door sending
  // an echo polls it at every register access, a dozen times a byte: when
  // no poll saw the descriptor and nothing touched a line that the last
  // service left settled, the pins already show it as it stands and the
  // watch is the one it needs, so the service is left out.
  void Poll(pc::UartPins& pins) override {
    bool read = *readable_;
    if (!read && settled_at_ == line_->Changes() && !LinesCarrierCut()) return;
    *readable_ = false;
    line_->Service(pins, read);
    UpdateWatch();
    settled_at_ = line_->Settled() && WatchUpToDate() ? line_->Changes() : 0;
  }

 private:
  // A descriptor at end of file stays readable, and one with room stays
  // writable: watched then, it would wake every wait at once.
  void UpdateWatch() {
    // The wake timer is watched only while it is set: a waiting door's
    // every wake-up polls each descriptor on the list.
    int wake = line_->WakeFd();
    bool wake_wanted = WakeWanted();
    if (wake_wanted != wake_watched_) {
      wake_watched_ = wake_wanted;
      if (!wake_wanted) {
        UnwatchFd(wake);
      } else {
        WatchFd(wake, POLLIN, [wake](short) {
          uint64_t expirations = 0;
          (void)!read(wake, &expirations, sizeof expirations);
        });
      }
    }
    int in = InWanted();
    int out = OutWanted();
    if (in == in_watched_ && out == out_watched_) return;
    for (int fd : {in_watched_, out_watched_})
      if (fd >= 0) UnwatchFd(fd);
    in_watched_ = in;
    out_watched_ = out;
    auto flag = readable_;  // shared with the watch, which may outlive the line at exit
    if (in >= 0 && in == out) {
      WatchFd(in, POLLIN | POLLOUT, [flag](short revents) {
        if ((revents & ~POLLOUT) != 0) *flag = true;
      });
      return;
    }
    if (in >= 0) WatchFd(in, POLLIN, [flag](short) { *flag = true; });
    // Room to send needs no note: the wait is over, and the next register
    // access or wait writes.
    if (out >= 0) WatchFd(out, POLLOUT, [](short) {});
  }

  // What the watch list should hold for the line as it stands.
  bool WakeWanted() const { return line_->WakeFd() >= 0 && line_->WakeArmed(); }
  int InWanted() const { return line_->InFd() >= 0 && line_->WantsInput() ? line_->InFd() : -1; }
  int OutWanted() const {
    return line_->OutFd() >= 0 && line_->WantsOutputRoom() ? line_->OutFd() : -1;
  }
  bool WatchUpToDate() const {
    return wake_watched_ == WakeWanted() && in_watched_ == InWanted() &&
           out_watched_ == OutWanted();
  }

  std::unique_ptr<HostLine> line_;
  std::string what_;
  int in_watched_ = -1;
  int out_watched_ = -1;
  bool wake_watched_ = false;
  // The line's changes when a service left it settled; 0 (never a count)
  // while it is not, and before the first service, which always runs.
  uint64_t settled_at_ = 0;
  // Set by the wait's poll.
  std::shared_ptr<bool> readable_ = std::make_shared<bool>(false);
};

// While listen: waits: local keys and signals are still taken, Ctrl-Break
// ends the program, and SIGHUP or SIGTERM give the wait up.
bool KeepWaitingForCaller() {
  ServiceFds(0);
  pc::CheckBreak();
  return !LinesCarrierCut();
}

std::unique_ptr<pc::LineSide> MakeLine(int port) {
  std::string name = PortLineOrigin(port);
  std::string error;
  const std::optional<std::string> text = PortLineText(port);
  std::optional<LineSetting> setting = ParseLineSetting(text ? text->c_str() : nullptr, error);
  if (!setting) {
    open_error = name + ": " + error;
    return nullptr;
  }
  // The connection upgraded at the start is this port's once: taken here.
  if (port >= 1 && port <= 4 && upgraded_at_start[port])
    setting->coding = *std::exchange(upgraded_at_start[port], std::nullopt);
  if (setting->kind == LineKind::kListen)
    ConsoleWaitNotice("Vuffel waits for a caller on " + setting->host + " port " +
                      std::to_string(setting->port) + " (COM" + std::to_string(port) +
                      "); Ctrl-C gives up.");
  std::unique_ptr<HostLine> line = OpenLine(*setting, error, KeepWaitingForCaller);
  if (!line && setting->kind == LineKind::kListen && LinesCarrierCut()) {
    // Told to hang up before anyone called: a line without a caller, so
    // the door ends as on a lost carrier.
    line = std::make_unique<HostLine>(HostLineSetup{});
  }
  if (!line) {
    open_error = name + ": " + error;
    return nullptr;
  }
  // The caller's bytes are on the terminal now: the sysop's screen must
  // stay off it.
  if (setting->kind == LineKind::kStdio && on_stdio_taken) on_stdio_taken();
  std::string what = name;
  if (setting->kind == LineKind::kDevice) what += ": " + setting->path;
  return std::make_unique<WatchedLine>(std::move(line), what);
}

// At the very end, with the sysop's terminal back to normal: the reason a
// line failed, which the door's own report does not give.
void RestoreAndReport() {
  FdRestoreAll();
  if (!open_error.empty()) std::fprintf(stderr, "%s\n", open_error.c_str());
}

}  // namespace

void OpenHandedWebSockets() {
  for (int port = 1; port <= 4; ++port) {
    // Only a line the sysop's setting names: options alone (",ws") may
    // apply to a descriptor that the drop file hands over, not read yet.
    if (!PortLineNamed(static_cast<uint8_t>(port))) continue;
    std::string error;
    const std::optional<std::string> text = PortLineText(port);
    std::optional<LineSetting> setting = ParseLineSetting(text ? text->c_str() : nullptr, error);
    // A bad text is the door's to say, when it opens the port.
    if (!setting || setting->coding.framing != FramingKind::kWebSocket) continue;
    const bool stdio = setting->kind == LineKind::kStdio;
    if (!stdio && setting->kind != LineKind::kFd) continue;
    const int in = stdio ? STDIN_FILENO : setting->fd;
    const int out = stdio ? STDOUT_FILENO : setting->fd;
    switch (WsOpenHandedOver(in, out, KeepWaitingForCaller, error, setting->coding)) {
      case WsHandedResult::kCaller:
        upgraded_at_start[port] = setting->coding;
        break;
      case WsHandedResult::kAnswered:
        std::exit(0);
      case WsHandedResult::kFailed:
        std::fprintf(stderr, "vuffel: %s: %s\n", PortLineOrigin(port).c_str(), error.c_str());
        std::exit(99);
    }
  }
}

void InstallLines(std::function<void()> stdio_taken) {
  on_stdio_taken = std::move(stdio_taken);
  static bool installed = false;
  if (!installed) {
    installed = true;
    std::atexit(RestoreAndReport);
  }
  AddCrashRestore(FdRestoreAll);
  open_error.clear();
  for (std::optional<LineCoding>& coding : upgraded_at_start) coding.reset();
  HostLinesReset();
  AddExitProc(LinesAtExit);
  SetBeforeWait(LinesBeforeWait);
  // The host hung up: nothing more goes to the caller, and the exit's drain
  // does not wait for one.
  SetHangupHandler(LinesCutCarrier);
  pc::SetLineFactory(MakeLine);
}

const std::string& LineOpenError() {
  return open_error;
}

}  // namespace posix
