#include "platform/pc/uart_device.h"

namespace pc {
namespace {

LineSettings SettingsOf(uint8_t lcr_value, uint16_t divisor) {
  LineSettings s;
  s.rate = divisor == 0 ? 0 : kUartClockHz / divisor;
  s.data_bits = 5 + (lcr_value & lcr::WLS);
  s.stop_bits = (lcr_value & lcr::STB) != 0 ? 2 : 1;
  if ((lcr_value & lcr::PEN) == 0)
    s.parity = 'N';
  else if ((lcr_value & lcr::SP) != 0)
    s.parity = (lcr_value & lcr::EPS) != 0 ? 'S' : 'M';
  else
    s.parity = (lcr_value & lcr::EPS) != 0 ? 'E' : 'O';
  return s;
}

bool SameSettings(const LineSettings& a, const LineSettings& b) {
  return a.rate == b.rate && a.data_bits == b.data_bits && a.parity == b.parity &&
         a.stop_bits == b.stop_bits;
}

}  // namespace

void Uart8250::Reset() {
  line_.reset();
  connected_ = false;
  rbr_ = 0;
  data_ready_ = false;
  line_errors_ = 0;
  tx_held_ = false;
  thr_ = 0;
  thre_interrupt_ = false;
  ier_ = 0;
  lcr_ = lcr::WLS;  // 8 data bits, no parity, 1 stop bit
  mcr_ = mcr::DTR | mcr::RTS | mcr::OUT2;
  scr_ = 0;
  dll_ = 1;  // 115200 bit/s, the usual locked DTE rate
  dlm_ = 0;
  msr_deltas_ = 0;
  line_status_ = ModemStatus{};
  told_dtr_ = true;
  told_rts_ = true;
  told_settings_ = SettingsOf(lcr_, static_cast<uint16_t>(dlm_ << 8 | dll_));
}

void Uart8250::Connect(std::unique_ptr<LineSide> line) {
  connected_ = true;
  line_ = std::move(line);
  if (!line_) return;
  // The line runs as the chip stands from the start, whatever its host ran
  // at before: a program that sets the rate the chip already has writes
  // nothing the line would hear of.
  if (!line_->SetLineSettings(told_settings_)) {
    line_.reset();
    return;
  }
  // The pins already show the line's state when the program first looks;
  // that is no change the program should be told about.
  line_->Poll(*this);
  msr_deltas_ = 0;
}

uint8_t Uart8250::Read(uint16_t offset) {
  if (!line_) return 0xFF;
  switch (offset & 7) {
    case reg::RBR:
      if (Dlab()) return dll_;
      data_ready_ = false;
      return rbr_;
    case reg::IER:
      return Dlab() ? dlm_ : ier_;
    case reg::IIR: {
      uint8_t v = PendingInterrupt();
      if (v == iir::THRE) thre_interrupt_ = false;  // reading the source clears it
      return v;
    }
    case reg::LCR:
      return lcr_;
    case reg::MCR:
      return mcr_;
    case reg::LSR: {
      uint8_t v = LineStatus();
      line_errors_ = 0;
      return v;
    }
    case reg::MSR: {
      uint8_t v = ModemStatusBits();
      msr_deltas_ = 0;
      return v;
    }
    default:
      return scr_;
  }
}

void Uart8250::Write(uint16_t offset, uint8_t value) {
  if (!line_) return;
  switch (offset & 7) {
    case reg::THR:
      if (Dlab()) {
        dll_ = value;
        return;
      }
      thr_ = value;  // a byte written while one is held replaces it, as on the chip
      tx_held_ = true;
      thre_interrupt_ = false;
      SendHeldByte();
      return;
    case reg::IER: {
      if (Dlab()) {
        dlm_ = value;
        return;
      }
      bool had_thre = (ier_ & ier::ETBEI) != 0;
      ier_ = value & 0x0F;
      // Enabling the THRE interrupt with the register empty raises it at once.
      if (!had_thre && (ier_ & ier::ETBEI) != 0 && HoldingEmpty()) thre_interrupt_ = true;
      return;
    }
    case reg::FCR:
      return;
    case reg::LCR:
      lcr_ = value;
      TellLineSettings();
      return;
    case reg::MCR: {
      ModemStatus before = PinStatus();
      mcr_ = value & 0x1F;
      NoteStatusChange(before, PinStatus());
      TellModemControl();
      return;
    }
    case reg::LSR:
    case reg::MSR:
      return;  // factory test registers: writes have no use here
    default:
      scr_ = value;
      return;
  }
}

void Uart8250::Poll() {
  if (!line_) return;
  line_->Poll(*this);
  SendHeldByte();
}

bool Uart8250::IrqLine() const {
  if (!line_ || Loop() || (mcr_ & mcr::OUT2) == 0) return false;
  return PendingInterrupt() != iir::NONE;
}

void Uart8250::Receive(uint8_t c) {
  if (Loop()) return;  // in loop mode the receiver hears only the chip itself
  TakeByte(c);
}

void Uart8250::SetModemStatus(const ModemStatus& status) {
  ModemStatus before = PinStatus();
  line_status_ = status;
  NoteStatusChange(before, PinStatus());
}

bool Uart8250::HoldingEmpty() const {
  return !tx_held_ && (Loop() || line_->TransmitReady());
}

uint8_t Uart8250::LineStatus() const {
  uint8_t v = line_errors_;
  if (data_ready_) v |= lsr::DR;
  if (HoldingEmpty()) v |= lsr::THRE | lsr::TEMT;
  return v;
}

uint8_t Uart8250::ModemStatusBits() const {
  ModemStatus s = PinStatus();
  uint8_t v = msr_deltas_;
  if (s.cts) v |= msr::CTS;
  if (s.dsr) v |= msr::DSR;
  if (s.ri) v |= msr::RI;
  if (s.dcd) v |= msr::DCD;
  return v;
}

uint8_t Uart8250::PendingInterrupt() const {
  if ((ier_ & ier::ELSI) != 0 && line_errors_ != 0) return iir::RLS;
  if ((ier_ & ier::ERBFI) != 0 && data_ready_) return iir::RDA;
  if ((ier_ & ier::ETBEI) != 0 && thre_interrupt_ && HoldingEmpty()) return iir::THRE;
  if ((ier_ & ier::EDSSI) != 0 && msr_deltas_ != 0) return iir::MS;
  return iir::NONE;
}

void Uart8250::TakeByte(uint8_t c) {
  if (data_ready_) line_errors_ |= lsr::OE;  // the held byte is lost
  rbr_ = c;
  data_ready_ = true;
}

void Uart8250::SendHeldByte() {
  if (!tx_held_) return;
  if (Loop()) {
    tx_held_ = false;
    TakeByte(thr_);
  } else {
    if (!line_->TransmitReady()) return;
    tx_held_ = false;
    line_->Transmit(thr_);
  }
  thre_interrupt_ = true;
}

void Uart8250::TellModemControl() {
  // In loop mode the modem control outputs are held inactive.
  bool dtr = !Loop() && (mcr_ & mcr::DTR) != 0;
  bool rts = !Loop() && (mcr_ & mcr::RTS) != 0;
  if (dtr == told_dtr_ && rts == told_rts_) return;
  told_dtr_ = dtr;
  told_rts_ = rts;
  line_->SetModemControl(dtr, rts);
}

void Uart8250::TellLineSettings() {
  // The divisor reaches the line when the latch is closed again, so the
  // line never runs at a half-written rate.
  if (Dlab()) return;
  LineSettings s = SettingsOf(lcr_, static_cast<uint16_t>(dlm_ << 8 | dll_));
  if (SameSettings(s, told_settings_)) return;
  told_settings_ = s;
  if (!line_->SetLineSettings(s)) line_.reset();
}

ModemStatus Uart8250::PinStatus() const {
  if (!Loop()) return line_status_;
  ModemStatus s;
  s.cts = (mcr_ & mcr::RTS) != 0;
  s.dsr = (mcr_ & mcr::DTR) != 0;
  s.ri = (mcr_ & mcr::OUT1) != 0;
  s.dcd = (mcr_ & mcr::OUT2) != 0;
  return s;
}

void Uart8250::NoteStatusChange(const ModemStatus& before, const ModemStatus& after) {
  if (before.cts != after.cts) msr_deltas_ |= msr::DCTS;
  if (before.dsr != after.dsr) msr_deltas_ |= msr::DDSR;
  if (before.ri && !after.ri) msr_deltas_ |= msr::TERI;
  if (before.dcd != after.dcd) msr_deltas_ |= msr::DDCD;
}

}  // namespace pc
