#include "platform/posix/lines/line_host.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/posix/host_calls.h"
#include "platform/posix/host_io.h"
#include "platform/posix/lines/line_tty.h"

namespace posix {
namespace {

volatile sig_atomic_t carrier_cut = 0;
std::array<HostLine*, 8> open_lines{};

constexpr int64_t kModemReadEveryUs = 10'000;

}  // namespace

HostLine::HostLine(const HostLineSetup& setup) : setup_(setup), codec_(setup.coding) {
  for (HostLine*& slot : open_lines) {
    if (slot == nullptr) {
      slot = this;
      break;
    }
  }
  if (setup_.in_fd < 0) connected_ = false;
  wake_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (setup_.modem_lines) {
    int bits = 0;
    has_modem_lines_ = ioctl(setup_.in_fd, TIOCMGET, &bits) == 0;
  }
  // The telnet offer goes with the first output.
  codec_.Start(out_);
}

HostLine::~HostLine() {
  if (!ProgramExiting()) Drain(200);
  for (HostLine*& slot : open_lines)
    if (slot == this) slot = nullptr;
  if (wake_fd_ >= 0) close(wake_fd_);
  FdRestore(setup_.in_fd);
  if (setup_.out_fd != setup_.in_fd) FdRestore(setup_.out_fd);
  if (setup_.owns_fds && setup_.in_fd >= 0) {
    close(setup_.in_fd);
    if (setup_.out_fd != setup_.in_fd) close(setup_.out_fd);
  }
}

bool HostLine::Carrier() const {
  if (carrier_cut) return false;
  // Bytes the caller sent before hanging up still arrive first.
  bool line_up = connected_ || rx_pos_ < rx_.size();
  if (has_modem_lines_) return line_up && modem_.dcd;
  return line_up;
}

bool HostLine::WantsInput() const {
  return connected_ && !carrier_cut && rx_.size() - rx_pos_ < kRxCap && out_.size() < kTxCap;
}

bool HostLine::WantsOutputRoom() const {
  // Only bytes a write left behind: the collection between two waits goes
  // out at the next one anyway.
  return connected_ && !carrier_cut && !out_.empty() && stalled_since_us_ >= 0;
}

bool HostLine::Settled() const {
  // A caller who has gone is news too: the door must see its carrier drop
  // within a tick, not after a long sleep.
  return connected_ && !carrier_cut && !has_modem_lines_ && !codec_.HoldsInput() &&
         rx_pos_ >= rx_.size();
}

bool HostLine::Quiet() const {
  return Settled() && out_.empty() && codec_.HeldOut() == 0;
}

void HostLine::Lost() {
  ++changes_;
  connected_ = false;
  out_.clear();
}

void HostLine::Transmit(uint8_t c) {
  if (!connected_ || carrier_cut) return;  // nobody hears it
  ++changes_;
  codec_.ToWire(c, out_);
  if (Pending() >= kTxCap) WriteHeld();
}

size_t HostLine::Pending() const {
  return out_.size() + codec_.HeldOut();
}

void HostLine::WriteHeld() {
  // The flush before every wait: with nothing held and nothing to send, the
  // line is as it was, and a waiting door's wake-up does not serve it again.
  if (codec_.HeldOut() > 0 && out_.size() < kTxCap) {
    ++changes_;
    codec_.Flush(now_us_(), false, out_);
  }
  Write();
}

bool HostLine::TransmitReady() {
  if (!connected_ || carrier_cut) return true;
  if (Pending() < kTxCap) return true;
  // A slow caller: the register stays busy, and the door's send loop idles
  // until the descriptor takes more (WantsOutputRoom).
  WriteHeld();
  return !connected_ || Pending() < kTxCap;
}

void HostLine::Flush() {
  // While the buffer is full the door is still sending, and what the
  // framing holds back may wait for the byte the door waits to send.
  if (connected_) WriteHeld();
  if (on_flushed_) on_flushed_();
}

void HostLine::SetModemControl(bool dtr, bool rts) {
  if (!has_modem_lines_) return;
  int on = 0, off = 0;
  (dtr ? on : off) |= TIOCM_DTR;
  (rts ? on : off) |= TIOCM_RTS;
  if (on != 0) ioctl(setup_.in_fd, TIOCMBIS, &on);
  if (off != 0) ioctl(setup_.in_fd, TIOCMBIC, &off);
}

bool HostLine::SetLineSettings(const pc::LineSettings& settings) {
  ++changes_;
  if (setup_.modem_lines && isatty(setup_.in_fd) &&
      !TtyApplySettings(setup_.in_fd, settings, settings_error_))
    return false;
  char_us_ = settings.CharTimeUs();
  return true;
}

void HostLine::Read() {
  if (!connected_ || carrier_cut) return;
  if (rx_pos_ == rx_.size()) {
    rx_.clear();
    rx_pos_ = 0;
    // Bytes that find the queue empty start a fresh run of character
    // times, unless the last byte's time is not over yet.
    next_rx_us_ = std::max(next_rx_us_, now_us_());
  } else if (rx_pos_ >= kRxCap) {
    // A caller who never stops sending never lets the queue run empty: the
    // bytes already delivered go, or the queue would grow with every read.
    rx_.erase(0, rx_pos_);
    rx_pos_ = 0;
  }
  if (rx_.size() - rx_pos_ >= kRxCap) return;
  // Held back as a full serial line holds its sender back; a caller who
  // never takes what waits ends as a stalled peer.
  if (out_.size() >= kTxCap) return;
  char buf[1024];
  ssize_t n = read(setup_.in_fd, buf, sizeof buf);
  if (n > 0) {
    Decode(std::string_view(buf, static_cast<size_t>(n)));
  } else if (n == 0) {
    Lost();  // end of file: the caller hung up
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Lost();  // EIO from a pty whose other side closed, a reset socket, ...
  }
}

void HostLine::Decode(std::string_view in) {
  codec_.FromWire(in, now_us_(), rx_, out_);
  if (!codec_.Ended()) return;
  // The framing ended the call: its last word still goes out, then the
  // connection is closed for writing, which ends the caller's close
  // handshake (a no-op off sockets).
  Drain(200);
  shutdown(setup_.out_fd, SHUT_WR);
  Lost();
}

void HostLine::Write() {
  if (!connected_) return;
  if (out_.empty()) {
    stalled_since_us_ = -1;
    return;
  }
  ++changes_;
  ssize_t n = write(setup_.out_fd, out_.data(), out_.size());
  if (n > 0) {
    out_.erase(0, static_cast<size_t>(n));
    stalled_since_us_ = out_.empty() ? -1 : now_us_();
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Lost();  // EPIPE, EIO, ECONNRESET: the caller is gone
  } else {
    int64_t now = now_us_();
    if (stalled_since_us_ < 0) stalled_since_us_ = now;
    if (now - stalled_since_us_ > kStalledPeerUs) Lost();
  }
}

void HostLine::ReadModemLines() {
  int64_t now = now_us_();
  if (modem_read_us_ >= 0 && now - modem_read_us_ < kModemReadEveryUs) return;
  modem_read_us_ = now;
  int bits = 0;
  if (ioctl(setup_.in_fd, TIOCMGET, &bits) != 0) return;
  modem_.cts = (bits & TIOCM_CTS) != 0;
  modem_.dsr = (bits & TIOCM_DSR) != 0;
  modem_.ri = (bits & TIOCM_RI) != 0;
  modem_.dcd = (bits & TIOCM_CAR) != 0;
}

void HostLine::Deliver(pc::UartPins& pins) {
  if (rx_pos_ >= rx_.size() || pins.ReceiverFull()) return;
  int64_t now = now_us_();
  if (now < next_rx_us_) return;
  pins.Receive(static_cast<uint8_t>(rx_[rx_pos_++]));
  // The next byte is due one character time after this one fell due, so
  // late wake-ups do not slow a paste down.
  next_rx_us_ = (now - next_rx_us_ > kRxCatchUpUs ? now : next_rx_us_) + char_us_;
}

void HostLine::ArmWake() {
  if (wake_fd_ < 0) return;
  // The timer is left alone while the program has not read the last byte
  // (its reading is a register access, which polls the line again): it
  // fires once at the most, and re-arming it for every byte would cost
  // system calls the line's rate cannot spare.
  int64_t want = rx_pos_ < rx_.size() ? next_rx_us_ : -1;
  if (want == armed_for_us_) return;
  armed_for_us_ = want;
  itimerspec when{};
  if (want >= 0) {
    int64_t at = want > 0 ? want : 1;  // zero would disarm
    when.it_value.tv_sec = at / 1'000'000;
    when.it_value.tv_nsec = (at % 1'000'000) * 1000;
  }
  timerfd_settime(wake_fd_, want >= 0 ? TFD_TIMER_ABSTIME : 0, &when, nullptr);
  uint64_t expirations = 0;
  if (want < 0) (void)!read(wake_fd_, &expirations, sizeof expirations);
}

void HostLine::Service(pc::UartPins& pins, bool read) {
  ++changes_;
  // Answers to the caller's telnet negotiation go out with the next flush.
  if (read) Read();
  // A stage waiting on something time alone settles sees the time.
  if (connected_ && !carrier_cut && codec_.HoldsInput()) Decode({});
  if (has_modem_lines_) ReadModemLines();
  Deliver(pins);
  ArmWake();
  pc::ModemStatus status;
  if (has_modem_lines_) {
    status = modem_;
    status.dcd = Carrier();
  } else {
    // A line without modem lines (a pty, a socket, a pipe) is ready while
    // the caller is there.
    bool up = Carrier();
    status.cts = true;
    status.dsr = up;
    status.dcd = up;
  }
  pins.SetModemStatus(status);
}

void HostLine::Drain(int timeout_ms) {
  ++changes_;
  int64_t deadline = MonotonicUs() + int64_t{timeout_ms} * 1000;
  if (connected_) codec_.Flush(now_us_(), true, out_);
  Write();
  while (connected_ && !out_.empty()) {
    int64_t left_ms = (deadline - MonotonicUs()) / 1000;
    if (left_ms <= 0) break;
    pollfd p{setup_.out_fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left_ms)) <= 0) break;
    Write();
  }
}

void LinesCutCarrier() {
  carrier_cut = 1;
}

void LinesAtExit() {
  for (HostLine* line : open_lines)
    if (line != nullptr) line->Drain(carrier_cut ? 0 : 500);
  FdRestoreAll();
}

bool LinesCarrierCut() {
  return carrier_cut != 0;
}

bool LinesExiting() {
  return ProgramExiting();
}

void LinesBeforeWait() {
  if (ProgramExiting()) return;
  for (HostLine* line : open_lines)
    if (line != nullptr) line->Flush();
}

bool LinesQuiet() {
  for (HostLine* line : open_lines)
    if (line != nullptr && !line->Quiet()) return false;
  return true;
}

void HostLinesReset() {
  carrier_cut = 0;
}

}  // namespace posix
