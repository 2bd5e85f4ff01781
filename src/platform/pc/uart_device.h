// An 8250/16450-family UART as the PC's I/O space holds it: the registers
// behind one base address, with a line side (line_side.h) wired to its
// pins. One holding byte each way; the 16550's FIFO is not modelled, since
// nothing here ever switches it on.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pc/line_side.h"

namespace pc {

// Register offsets from the base address, by their datasheet names.
namespace reg {
constexpr uint16_t RBR = 0;  // receiver buffer (read, DLAB 0)
constexpr uint16_t THR = 0;  // transmitter holding (write, DLAB 0)
constexpr uint16_t DLL = 0;  // divisor latch low (DLAB 1)
constexpr uint16_t IER = 1;  // interrupt enable (DLAB 0)
constexpr uint16_t DLM = 1;  // divisor latch high (DLAB 1)
constexpr uint16_t IIR = 2;  // interrupt identification (read)
constexpr uint16_t FCR = 2;  // FIFO control (write; no FIFO here)
constexpr uint16_t LCR = 3;
constexpr uint16_t MCR = 4;
constexpr uint16_t LSR = 5;
constexpr uint16_t MSR = 6;
constexpr uint16_t SCR = 7;
}  // namespace reg

namespace ier {
constexpr uint8_t ERBFI = 0x01;  // received data available
constexpr uint8_t ETBEI = 0x02;  // transmitter holding register empty
constexpr uint8_t ELSI = 0x04;   // receiver line status
constexpr uint8_t EDSSI = 0x08;  // modem status
}  // namespace ier

namespace iir {
constexpr uint8_t NONE = 0x01;  // no interrupt pending
constexpr uint8_t MS = 0x00;    // modem status
constexpr uint8_t THRE = 0x02;
constexpr uint8_t RDA = 0x04;  // received data available
constexpr uint8_t RLS = 0x06;  // receiver line status
}  // namespace iir

namespace lcr {
constexpr uint8_t WLS = 0x03;  // word length: 5 + value
constexpr uint8_t STB = 0x04;  // two stop bits
constexpr uint8_t PEN = 0x08;  // parity enable
constexpr uint8_t EPS = 0x10;  // even parity
constexpr uint8_t SP = 0x20;   // stick parity
constexpr uint8_t BC = 0x40;   // break control
constexpr uint8_t DLAB = 0x80;
}  // namespace lcr

namespace mcr {
constexpr uint8_t DTR = 0x01;
constexpr uint8_t RTS = 0x02;
constexpr uint8_t OUT1 = 0x04;
constexpr uint8_t OUT2 = 0x08;  // on the PC: drives the IRQ line
constexpr uint8_t LOOP = 0x10;
}  // namespace mcr

namespace lsr {
constexpr uint8_t DR = 0x01;  // data ready
constexpr uint8_t OE = 0x02;  // overrun error
constexpr uint8_t PE = 0x04;
constexpr uint8_t FE = 0x08;
constexpr uint8_t BI = 0x10;
constexpr uint8_t THRE = 0x20;
constexpr uint8_t TEMT = 0x40;
}  // namespace lsr

namespace msr {
constexpr uint8_t DCTS = 0x01;
constexpr uint8_t DDSR = 0x02;
constexpr uint8_t TERI = 0x04;  // trailing edge of ring indicator
constexpr uint8_t DDCD = 0x08;
constexpr uint8_t CTS = 0x10;
constexpr uint8_t DSR = 0x20;
constexpr uint8_t RI = 0x40;
constexpr uint8_t DCD = 0x80;
}  // namespace msr

// The divisor latch counts from this clock (1.8432 MHz / 16).
constexpr uint32_t kUartClockHz = 115200;

class Uart8250 final : public UartPins {
 public:
  Uart8250(int port, uint16_t base, int irq) : port_(port), base_(base), irq_(irq) { Reset(); }

  int Port() const { return port_; }
  uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }

  // Back to the state a BBS hands a port to its door in: 8N1, DTR, RTS and
  // OUT2 on, no interrupt enabled, no byte held; the line is let go.
  void Reset();
  // Wires a line to the pins; null means no chip answers at this address.
  void Connect(std::unique_ptr<LineSide> line);
  bool Connected() const { return connected_; }
  bool Present() const { return line_ != nullptr; }

  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);
  // Lets the line report what arrived and sends a held byte once the line
  // can take it.
  void Poll();
  // The IRQ line as the PC's bus sees it: an enabled condition pending,
  // gated by OUT2.
  bool IrqLine() const;

  // UartPins
  void Receive(uint8_t c) override;
  bool ReceiverFull() const override { return data_ready_; }
  void SetModemStatus(const ModemStatus& status) override;

 private:
  bool Loop() const { return (mcr_ & mcr::LOOP) != 0; }
  bool Dlab() const { return (lcr_ & lcr::DLAB) != 0; }
  bool HoldingEmpty() const;
  uint8_t LineStatus() const;
  uint8_t ModemStatusBits() const;
  uint8_t PendingInterrupt() const;  // IIR value
  void TakeByte(uint8_t c);
  void SendHeldByte();
  void TellModemControl();
  void TellLineSettings();
  // The pins the modem status register shows: the line's, or in loop mode
  // the chip's own outputs.
  ModemStatus PinStatus() const;
  void NoteStatusChange(const ModemStatus& before, const ModemStatus& after);

  int port_;
  uint16_t base_;
  int irq_;
  std::unique_ptr<LineSide> line_;
  bool connected_ = false;

  uint8_t rbr_ = 0;
  bool data_ready_ = false;
  uint8_t line_errors_ = 0;  // OE, PE, FE, BI until LSR is read
  bool tx_held_ = false;     // a byte waits in THR for the line
  uint8_t thr_ = 0;
  bool thre_interrupt_ = false;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_ = 0;
  uint8_t dlm_ = 0;
  uint8_t msr_deltas_ = 0;
  ModemStatus line_status_;
  bool told_dtr_ = true;
  bool told_rts_ = true;
  LineSettings told_settings_;
};

}  // namespace pc
