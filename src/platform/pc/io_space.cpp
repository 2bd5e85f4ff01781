// The PC's I/O space, interrupt vectors and interrupt flag, and interrupt
// delivery at the emulated processor's instruction boundaries.
#include "platform/pc/io_space.h"

#include <array>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_device.h"

namespace pc {
namespace {

std::array<InterruptHandler, 256> vectors{};
bool interrupt_flag = true;
Pic8259 pic;
std::array<Uart8250, 4> uarts{
    Uart8250(1, kComBase[0], kComIrq[0]), Uart8250(2, kComBase[1], kComIrq[1]),
    Uart8250(3, kComBase[2], kComIrq[2]), Uart8250(4, kComBase[3], kComIrq[3])};
LineFactory line_factory;
PortTap port_tap;
bool polling = false;
uint32_t program_activity = 0;

Uart8250* UartAt(uint16_t port) {
  for (Uart8250& u : uarts)
    if (port >= u.Base() && port < u.Base() + 8) return &u;
  return nullptr;
}

// The line is made at the first touch of the chip's registers.
Uart8250& Touch(Uart8250& u) {
  if (!u.Connected()) u.Connect(line_factory ? line_factory(u.Port()) : nullptr);
  return u;
}

// Samples the IRQ lines after anything that may have moved them, so that
// the controller sees every edge.
void UpdateLines() {
  uint8_t lines = 0;
  for (const Uart8250& u : uarts)
    if (u.IrqLine()) lines |= static_cast<uint8_t>(1u << u.Irq());
  pic.SetLines(lines);
}

void DeliverInterrupts() {
  while (interrupt_flag) {
    int irq = pic.NextToServe();
    if (irq < 0) return;
    pic.Acknowledge(irq);
    InterruptHandler handler = vectors[kPicVectorBase + irq];
    // The processor enters the handler with interrupts disabled; the
    // in-service bit keeps the same line from nesting until its EOI.
    interrupt_flag = false;
    if (handler != nullptr)
      handler();
    else
      pic.EndOfInterrupt(irq);  // no one took the vector: as a BIOS dummy handler
    interrupt_flag = true;      // IRET restores the flags of the interrupted code
    UpdateLines();
  }
}

}  // namespace

void Boundary() {
  // A line's poll or a device never runs a boundary of its own.
  if (polling) return;
  {
    struct Polling {
      Polling() { polling = true; }
      ~Polling() { polling = false; }
    } guard;
    for (Uart8250& u : uarts)
      if (u.Connected()) u.Poll();
    UpdateLines();
  }
  DeliverInterrupts();
}

void IoSpaceReset() {
  vectors.fill(nullptr);
  interrupt_flag = true;
  pic.Reset();
  for (Uart8250& u : uarts) u.Reset();
  polling = false;
}

uint32_t ProgramActivity() {
  return program_activity;
}

bool InterruptFlag() {
  return interrupt_flag;
}
void SetPortTap(PortTap tap) {
  port_tap = std::move(tap);
}
void SetLineFactory(LineFactory factory) {
  line_factory = std::move(factory);
}
uint8_t PicMask() {
  return pic.Mask();
}
uint8_t PicInService() {
  return pic.InService();
}

}  // namespace pc

InterruptHandler GetVector(uint8_t n) {
  pc::Boundary();
  return pc::vectors[n];
}

void SetVector(uint8_t n, InterruptHandler handler) {
  pc::Boundary();
  pc::vectors[n] = handler;
}

uint8_t PortIn(uint16_t port) {
  pc::Boundary();
  uint8_t value = 0xFF;  // nothing answers
  if (port == pc::kPicCommandPort || port == pc::kPicMaskPort) {
    value = pc::pic.Read(port);
  } else if (pc::Uart8250* u = pc::UartAt(port)) {
    value = pc::Touch(*u).Read(static_cast<uint16_t>(port - u->Base()));
    pc::UpdateLines();
  }
  if (pc::port_tap) pc::port_tap({false, port, value, pc::interrupt_flag});
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  pc::Boundary();
  ++pc::program_activity;
  if (pc::port_tap) pc::port_tap({true, port, value, pc::interrupt_flag});
  if (port == pc::kPicCommandPort || port == pc::kPicMaskPort) {
    pc::pic.Write(port, value);
  } else if (pc::Uart8250* u = pc::UartAt(port)) {
    pc::Touch(*u).Write(static_cast<uint16_t>(port - u->Base()), value);
    pc::UpdateLines();
  }
}

void DisableInterrupts() {
  pc::Boundary();
  ++pc::program_activity;
  pc::interrupt_flag = false;
}

void EnableInterrupts() {
  pc::interrupt_flag = true;
  pc::Boundary();
}
