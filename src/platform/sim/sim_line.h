// The simulated PC's serial lines: a test attaches a scripted line to
// COM n and drives it on the virtual clock (bytes arriving, modem status
// changes, a line that cannot take bytes), and reads back what the UART did
// with it (bytes sent with their times, DTR and RTS, line settings). A COM
// port with no line attached has no chip: its registers read FFh.
// Every PortIn and PortOut can be logged with the interrupt flag.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/io_space.h"
#include "platform/pc/line_side.h"

namespace sim {

struct SentByte {
  uint8_t c = 0;
  int64_t at_us = 0;
};

class ScriptedLine {
 public:
  // Bytes arriving from `at_us` on (default: now), one after another, no
  // two closer than one character time at the line's rate.
  void Arrive(std::string_view bytes, int64_t at_us = -1);
  // Modem status the line shows from `at_us` on (default: now).
  void SetCts(bool on, int64_t at_us = -1);
  void SetDsr(bool on, int64_t at_us = -1);
  void SetDcd(bool on, int64_t at_us = -1);
  void SetRi(bool on, int64_t at_us = -1);
  // While not ready, the UART's transmit holding register stays busy.
  void SetTransmitReady(bool ready, int64_t at_us = -1);
  // The line cannot run at `rate`: told it, it refuses and the UART lets
  // it go.
  void RefuseRate(uint32_t rate) { refused_rate_ = rate; }

  const std::vector<SentByte>& Sent() const { return sent_; }
  std::string SentText() const;
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  int ModemControlChanges() const { return modem_control_changes_; }
  // As last set by the UART (which tells its start state, 115200 8N1, when
  // it makes the line).
  const pc::LineSettings& Settings() const { return settings_; }
  int SettingsChanges() const { return settings_changes_; }
  // The UART has made this line (its registers were touched).
  bool Made() const { return made_; }
  // Scripted bytes that have not reached the UART yet.
  size_t Waiting() const { return incoming_.size(); }

 private:
  friend class SimLineSide;
  struct Incoming {
    uint8_t c;
    int64_t at_us;
  };
  void PollInto(pc::UartPins& pins);
  void Change(int64_t at_us, void (*apply)(ScriptedLine&, bool), bool on);
  int64_t CharTimeUs() const;

  std::deque<Incoming> incoming_;
  int64_t next_free_us_ = 0;
  pc::ModemStatus status_{true, true, false, true};
  bool transmit_ready_ = true;
  std::vector<SentByte> sent_;
  bool dtr_ = true;
  bool rts_ = true;
  int modem_control_changes_ = 0;
  pc::LineSettings settings_{115200, 8, 'N', 1};
  int settings_changes_ = 0;
  uint32_t refused_rate_ = 0;
  bool made_ = false;
};

// Attaches a line to COM `port` (1..4), CTS, DSR and DCD on, ready to send;
// replaces a line attached before. Attach before the program first touches
// the port.
ScriptedLine& AttachLine(int port);

struct LoggedAccess {
  pc::PortAccess access;
  int64_t at_us = 0;
};
// Starts (or stops) logging every PortIn and PortOut; starting clears the log.
void LogPorts(bool on);
const std::vector<LoggedAccess>& PortLog();

// Part of sim::Reset: no lines attached, no log, a fresh I/O space.
void LinesReset();

}  // namespace sim
