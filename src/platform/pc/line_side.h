// The line side of a UART: what is wired to the chip's pins. A back-end
// puts a host line (a tty, a socket, standard input and output, or a test's
// script) behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pc {

struct LineSettings {
  uint32_t rate = 0;  // 115200 / divisor; 0 while the divisor is 0
  int data_bits = 8;
  char parity = 'N';  // N, O, E, M, S
  int stop_bits = 1;

  // One character's time on the wire in microseconds, rounded up: start
  // bit, data bits, parity and stop bits at the rate (115200 while the
  // divisor is 0).
  int64_t CharTimeUs() const {
    int64_t bits = 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits;
    uint32_t r = rate == 0 ? 115200 : rate;
    return (bits * 1'000'000 + r - 1) / r;
  }
};

struct ModemStatus {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
};

class UartPins;  // what the line calls back into (implemented by the device model)

class LineSide {
 public:
  virtual ~LineSide() = default;
  // The UART sends a byte (written to its transmit holding register).
  virtual void Transmit(uint8_t c) = 0;
  // False while the line cannot take another byte: the transmit holding
  // register then stays busy.
  virtual bool TransmitReady() { return true; }
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // False when the line cannot run so (a rate its host has no speed for):
  // the UART then lets the line go and answers no more, as a port whose
  // line could not be opened.
  virtual bool SetLineSettings(const LineSettings&) { return true; }
  // Takes in whatever has arrived, without blocking, and reports it through
  // the pins: received bytes and modem status.
  virtual void Poll(UartPins& pins) = 0;
};

class UartPins {
 public:
  virtual ~UartPins() = default;
  virtual void Receive(uint8_t c) = 0;
  // Whether the last byte received still waits for the program to read it:
  // a line that is behind its character times holds the next one back
  // rather than overrun it.
  virtual bool ReceiverFull() const { return false; }
  virtual void SetModemStatus(const ModemStatus& status) = 0;
};

// Makes the line for COM `port` (1..4) the first time the door touches that
// UART; a null result means the port has no line (no chip answers there).
using LineFactory = std::function<std::unique_ptr<LineSide>(int port)>;
void SetLineFactory(LineFactory factory);

}  // namespace pc
