#include "platform/pc/pic.h"

namespace pc {
namespace {
constexpr uint8_t kOcw3 = 0x08;         // bits 4..3 = 01: OCW3
constexpr uint8_t kOcw3ReadIsr = 0x03;  // RR and RIS
constexpr uint8_t kOcw3ReadIrr = 0x02;  // RR only
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kSpecificEoi = 0x60;  // plus the IRQ number
}  // namespace

void Pic8259::Reset() {
  imr_ = kBiosMask;
  irr_ = 0;
  isr_ = 0;
  lines_ = 0;
  read_isr_ = false;
}

uint8_t Pic8259::Read(uint16_t port) const {
  if (port == kPicMaskPort) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(uint16_t port, uint8_t value) {
  if (port == kPicMaskPort) {
    imr_ = value;
    return;
  }
  if ((value & kIcw1) != 0) return;  // re-initialising the controller is not modelled
  if ((value & 0x18) == kOcw3) {
    if ((value & 0x03) == kOcw3ReadIsr) read_isr_ = true;
    if ((value & 0x03) == kOcw3ReadIrr) read_isr_ = false;
    return;
  }
  if ((value & 0xF8) == kSpecificEoi) {
    EndOfInterrupt(value & 0x07);
    return;
  }
  if (value == kPicNonSpecificEoi) {
    // Ends the highest-priority interrupt in service.
    for (int irq = 0; irq < 8; ++irq)
      if ((isr_ & (1u << irq)) != 0) {
        EndOfInterrupt(irq);
        return;
      }
  }
}

void Pic8259::SetLines(uint8_t lines) {
  uint8_t rising = static_cast<uint8_t>(lines & ~lines_);
  irr_ = static_cast<uint8_t>((irr_ | rising) & lines);
  lines_ = lines;
}

int Pic8259::NextToServe() const {
  // Asked at every register access: mostly nothing is requested.
  if ((irr_ & ~imr_) == 0) return -1;
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if ((isr_ & bit) != 0) return -1;  // nothing of equal or lower priority
    if ((irr_ & bit) != 0 && (imr_ & bit) == 0) return irq;
  }
  return -1;
}

void Pic8259::Acknowledge(int irq) {
  uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr_ &= static_cast<uint8_t>(~bit);
  isr_ |= bit;
}

}  // namespace pc
