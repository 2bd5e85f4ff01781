#include "platform/posix/line_factory.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/line_side.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/host_io.h"
#include "platform/posix/line_host.h"
#include "platform/posix/line_open.h"
#include "platform/posix/line_setting.h"
#include "platform/posix/line_tty.h"

namespace posix {
namespace {

std::string open_error;

// The host line with its descriptors on the back-end's watch list, so that
// every wait wakes for the caller's bytes.
class WatchedLine final : public pc::LineSide {
 public:
  explicit WatchedLine(std::unique_ptr<HostLine> line) : line_(std::move(line)) {
    int wake = line_->WakeFd();
    if (wake >= 0) {
      WatchFd(wake, POLLIN, [wake] {
        uint64_t expirations = 0;
        (void)!read(wake, &expirations, sizeof expirations);
      });
    }
    UpdateWatch();
  }
  ~WatchedLine() override {
    if (LinesExiting()) return;  // the watch list may be gone already
    if (line_->WakeFd() >= 0) UnwatchFd(line_->WakeFd());
    if (watching_) UnwatchFd(line_->InFd());
  }

  void Transmit(uint8_t c) override { line_->Transmit(c); }
  bool TransmitReady() override { return line_->TransmitReady(); }
  void SetModemControl(bool dtr, bool rts) override { line_->SetModemControl(dtr, rts); }
  void SetLineSettings(const pc::LineSettings& s) override { line_->SetLineSettings(s); }
  // The line is polled at every register access; a read that finds nothing
  // would cost a system call each time, several for every byte echoed. The
  // poll of every wait says when bytes came, and a read now and then
  // catches those that came in between.
  void Poll(pc::UartPins& pins) override {
    int64_t now = MonotonicUs();
    bool read = *readable_ || !watching_ || now - last_read_us_ >= kReadEveryUs;
    if (read) {
      *readable_ = false;
      last_read_us_ = now;
    }
    line_->Service(pins, read);
    UpdateWatch();
  }

 private:
  // A descriptor at end of file stays readable: watched then, it would
  // wake every wait at once.
  void UpdateWatch() {
    bool want = line_->InFd() >= 0 && line_->WantsInput();
    if (want == watching_) return;
    watching_ = want;
    if (want) {
      WatchFd(line_->InFd(), POLLIN, [flag = readable_] { *flag = true; });
    } else {
      UnwatchFd(line_->InFd());
    }
  }

  static constexpr int64_t kReadEveryUs = 1000;

  std::unique_ptr<HostLine> line_;
  bool watching_ = false;
  // Set by the wait's poll; shared with the watch, which may outlive the
  // line at exit.
  std::shared_ptr<bool> readable_ = std::make_shared<bool>(true);
  int64_t last_read_us_ = 0;
};

// While listen: waits: local keys and signals are still taken, Ctrl-Break
// ends the program, and SIGHUP or SIGTERM give the wait up.
bool KeepWaitingForCaller() {
  ServiceFds(0);
  pc::CheckBreak();
  return !LinesCarrierCut();
}

std::unique_ptr<pc::LineSide> MakeLine(int port) {
  std::string name = "VUFFEL_COM" + std::to_string(port);
  std::string error;
  std::optional<LineSetting> setting = ParseLineSetting(std::getenv(name.c_str()), error);
  if (!setting) {
    open_error = name + ": " + error;
    return nullptr;
  }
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
  if (setting->kind == LineKind::kStdio) ConsoleGoHeadless();
  return std::make_unique<WatchedLine>(std::move(line));
}

// At the very end, with the sysop's terminal back to normal: the reason a
// line failed, which the door's own report does not give.
void RestoreAndReport() {
  FdRestoreAll();
  if (!open_error.empty()) std::fprintf(stderr, "%s\n", open_error.c_str());
}

}  // namespace

void InstallLines() {
  static bool installed = false;
  if (!installed) {
    installed = true;
    // A write to a caller who hung up must fail, not end the program.
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      signal(SIGPIPE, SIG_IGN);
    std::atexit(RestoreAndReport);
    AddCrashRestore(FdRestoreAll);
  }
  open_error.clear();
  HostLinesReset();
  AddExitProc(LinesAtExit);
  // With no line open (local mode) the hangup is no lost carrier and the
  // back-end ends the program itself.
  SetLineHangupHandler([] {
    LinesCutCarrier();
    return LinesOpen();
  });
  pc::SetLineFactory(MakeLine);
}

const std::string& LineOpenError() {
  return open_error;
}

}  // namespace posix
