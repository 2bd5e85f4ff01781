// The PC's I/O space as both back-ends share it: the four serial ports,
// the interrupt controller, the interrupt vector table and the processor's
// interrupt flag. The operations themselves are those of platform/dos.h.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pc/line_side.h"

namespace pc {

// COM 1..4 as the PC wires them.
constexpr uint16_t kComBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kComIrq[4] = {4, 3, 4, 3};

// Every vector empty, interrupts enabled, the controller's mask as the BIOS
// leaves it, every UART in its start state with its line let go (the next
// access makes it anew through the line factory). The factory stays.
void IoSpaceReset();

bool InterruptFlag();

// Sees every PortIn and PortOut: the value read or written and whether
// interrupts were enabled at the time.
struct PortAccess {
  bool out = false;
  uint16_t port = 0;
  uint8_t value = 0;
  bool interrupts_enabled = false;
};
using PortTap = std::function<void(const PortAccess&)>;
void SetPortTap(PortTap tap);

// Counts what the program did that a multitasker's idle detection takes for
// work: port writes and interrupts turned off (the driver turns them off
// whenever it takes a byte from its ring, and its handler writes the end of
// interrupt whenever a byte comes). A program that idles after such work may
// have more to do at once, so its next idle call must not sleep.
uint32_t ProgramActivity();

// The controller's state, for tests and diagnostics.
uint8_t PicMask();
uint8_t PicInService();

}  // namespace pc
