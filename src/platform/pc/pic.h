// The PC's 8259 interrupt controller (the master; IRQ 0..7 -> vectors 8..15)
// as the BIOS leaves it: edge-triggered, fully nested, IRQ 0 first.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint16_t kPicCommandPort = 0x20;  // OCW2 (end of interrupt), OCW3
constexpr uint16_t kPicMaskPort = 0x21;     // OCW1: interrupt mask register
constexpr uint8_t kPicNonSpecificEoi = 0x20;
constexpr uint8_t kPicVectorBase = 8;

class Pic8259 {
 public:
  // The mask as a PC BIOS leaves it: IRQ 3, 4, 5 and 7 masked.
  static constexpr uint8_t kBiosMask = 0xB8;

  void Reset();
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  // The request lines as they stand now, bit n for IRQ n; a rising edge
  // latches a request, a line that falls before it is served withdraws it.
  void SetLines(uint8_t lines);
  // The IRQ to serve next, or -1: the first latched, unmasked request above
  // every IRQ in service.
  int NextToServe() const;
  // The processor takes IRQ n: its request becomes in service.
  void Acknowledge(int irq);
  void EndOfInterrupt(int irq) { isr_ &= static_cast<uint8_t>(~(1u << irq)); }

  uint8_t Mask() const { return imr_; }
  uint8_t InService() const { return isr_; }

 private:
  uint8_t imr_ = kBiosMask;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
  bool read_isr_ = false;  // OCW3 chose ISR for reads of the command port
};

}  // namespace pc
