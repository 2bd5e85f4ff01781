// A host line behind a UART: a tty, a socket, or standard input and output.
// Nothing here blocks: received bytes wait in a small queue and reach the
// UART one per character time, and bytes sent collect in an out-buffer that
// goes to the wire when the program next waits (Flush) or the buffer is
// full; a full buffer keeps the transmit register busy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pc/line_side.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/lines/line_codec.h"

namespace posix {

// Out-buffer bytes at which the buffer is written without waiting for the
// program's next wait, and beyond which the transmit register stays busy and
// the line stops reading the caller (whose bytes could only add answers the
// caller does not take). The door's largest burst between two waits (the
// opening's first lines) fits, so that it goes out in one write.
constexpr size_t kTxCap = 1024;
// Received bytes held for the UART before the line stops reading. The rest
// stays in the kernel, and the transport's own flow control (a full socket
// window, pty or pipe) holds the caller back, as a slow modem holds back its
// terminal: the line never holds more than this in memory, and never more
// than this queue's line time plus the kernel's buffer ahead of the UART.
constexpr size_t kRxCap = 4096;
// A caller that takes no byte for this long counts as gone, so a dead peer
// cannot hold the door's output for good.
constexpr int64_t kStalledPeerUs = 30'000'000;
// A poll of the line that comes this late still gets the bytes that fell
// due in between, each as soon as the program has read the one before, so
// that a paste keeps the line's rate however late the wake-ups are; a line
// left longer starts afresh.
constexpr int64_t kRxCatchUpUs = 5'000;
struct HostLineSetup {
  int in_fd = -1;  // -1: a line whose caller never came
  int out_fd = -1;
  bool owns_fds = false;     // closed when the line goes
  bool modem_lines = false;  // a tty device: DTR and RTS out, CTS, DSR, DCD, RI in
  LineCoding coding;
};

class HostLine final : public pc::LineSide {
 public:
  explicit HostLine(const HostLineSetup& setup);
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  void Transmit(uint8_t c) override;
  bool TransmitReady() override;
  void SetModemControl(bool dtr, bool rts) override;
  // A tty device refuses a rate it has no speed for (SettingsError says why).
  bool SetLineSettings(const pc::LineSettings& settings) override;
  const std::string& SettingsError() const { return settings_error_; }
  void Poll(pc::UartPins& pins) override { Service(pins, true); }
  // Poll, leaving out the read of the descriptor when `read` is false (the
  // last wait's poll did not see it readable).
  void Service(pc::UartPins& pins, bool read);
  // At every wait of the program: what it sent since the last one goes to
  // the wire, as one write.
  void Flush();
  // Called after every Flush, by the one that watches the line's
  // descriptors: what the line wants of them may have changed.
  void OnFlushed(std::function<void()> watch) { on_flushed_ = std::move(watch); }

  // Writes what is still buffered, waiting at most `timeout_ms` in all.
  void Drain(int timeout_ms);
  bool Carrier() const;
  // Whether the line reads its descriptor now: while the caller is there,
  // the queue for the UART has room and the out-buffer is not full.
  bool WantsInput() const;
  // Whether bytes wait for the caller to make room: a wait then wakes when
  // the descriptor takes more.
  bool WantsOutputRoom() const;
  int InFd() const { return setup_.in_fd; }
  int OutFd() const { return setup_.out_fd; }
  // Bytes the queue for the UART takes, those already delivered included.
  size_t RxQueueBytes() const { return rx_.size(); }
  // Bytes for the wire: the out-buffer and what the framing holds back.
  size_t Pending() const;
  // The caller is there, nothing waits to reach the UART, no modem lines
  // need reading and nothing is held that time alone settles: a service
  // finds the line as the last one left it. Bytes for the wire do not count:
  // they go at the next wait, or when the out-buffer fills.
  bool Settled() const;
  // Moves on at every service, send, write of something and loss: while it
  // stands still (and no signal cut the carrier), the line is as it was when
  // last read.
  uint64_t Changes() const { return changes_; }
  // Settled, and nothing waits to go out either: only a byte, a hang-up or
  // a signal can change the line now.
  bool Quiet() const;
  // Readable while received bytes wait for their character time, so that
  // an idle wait wakes for them.
  int WakeFd() const { return wake_fd_; }
  // Whether the wake timer is set, for the next received byte's time.
  bool WakeArmed() const { return armed_for_us_ >= 0; }
  // The clock the line's character times and holds are measured on: the
  // monotonic one, unless a test moves time itself. The wake-up timer is
  // armed on the monotonic clock all the same.
  void SetClock(int64_t (*now_us)()) { now_us_ = now_us != nullptr ? now_us : MonotonicUs; }

 private:
  void Read();
  void Decode(std::string_view in);
  // What the framing may send now joins the out-buffer, which is written.
  void WriteHeld();
  void Write();
  void Deliver(pc::UartPins& pins);
  void ReadModemLines();
  void Lost();
  void ArmWake();

  HostLineSetup setup_;
  LineCodec codec_;
  bool connected_ = true;
  bool has_modem_lines_ = false;
  pc::ModemStatus modem_{};
  int64_t modem_read_us_ = -1;
  std::string rx_;  // for the UART, from rx_pos_ on
  size_t rx_pos_ = 0;
  int64_t next_rx_us_ = 0;
  int64_t char_us_ = 87;  // 115200 bit/s, 8N1
  std::string settings_error_;
  std::string out_;  // for the wire
  int64_t stalled_since_us_ = -1;
  int wake_fd_ = -1;
  int64_t armed_for_us_ = -1;
  std::function<void()> on_flushed_;
  int64_t (*now_us_)() = MonotonicUs;
  uint64_t changes_ = 1;
};

// Every open line loses its carrier: SIGHUP and SIGTERM. Safe in a signal
// handler.
void LinesCutCarrier();
// Drains every open line (bounded; once the host has cut the carrier, one
// write of what is held and no wait) and puts every host descriptor back as
// it was found: the lines' exit procedure.
void LinesAtExit();
bool LinesCarrierCut();
// Whether every open line is quiet (true with none open).
bool LinesQuiet();
// Before every wait of the program: every open line flushes.
void LinesBeforeWait();
// True once the program has begun to end (ProgramExiting): the lines have
// drained, or are draining, in their exit procedure.
bool LinesExiting();
// The carrier cut undone, for a fresh start in tests.
void HostLinesReset();

}  // namespace posix
