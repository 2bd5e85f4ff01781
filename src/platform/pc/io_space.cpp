// The PC's I/O space, interrupt vectors and interrupt flag.
// TODO(serial): the 8250/16550 device models and the 8259 stand here; until
// they do, every port reads FFh and no interrupt is ever raised.
#include <array>

#include "platform/dos.h"
#include "platform/pc/console_core.h"

namespace pc {
namespace {
std::array<InterruptHandler, 256> vectors{};
bool interrupts_enabled = true;
}  // namespace

void Boundary() {}

}  // namespace pc

InterruptHandler GetVector(uint8_t n) { return pc::vectors[n]; }
void SetVector(uint8_t n, InterruptHandler handler) { pc::vectors[n] = handler; }
uint8_t PortIn(uint16_t) { return 0xFF; }
void PortOut(uint16_t, uint8_t) {}
void DisableInterrupts() { pc::interrupts_enabled = false; }
void EnableInterrupts() { pc::interrupts_enabled = true; }
