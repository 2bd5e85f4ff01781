#include "serial/uart.h"

#include "timer/tick_timer.h"

bool PortIsOpen = false;
volatile uint16_t RxCount = 0;
volatile bool TxPaused = false;
bool PortLineDead = false;

namespace {
uint16_t PortNumber = 0;
bool CtsFlow = true;  // wait for CTS before each byte sent
constexpr int32_t PortStallSeconds = 30;

const uint16_t PortBaseTable[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint16_t PortIrqTable[4] = {4, 3, 4, 3};

uint16_t PortBase = 0;
uint16_t PortIrq = 0;
InterruptHandler SavedVector = nullptr;
uint8_t SavedLineControl = 0;
uint8_t SavedPicMask = 0;
uint8_t SavedInterruptEnable = 0;
uint8_t RxBuffer[kRxSlots];
volatile uint16_t RxHead = 0;
uint16_t RxTail = 0;

// 8250 registers, as offsets from the base address.
constexpr uint16_t RBR = 0;  // receive buffer; DLL while DLAB is set
constexpr uint16_t THR = 0;  // transmit holding; DLL while DLAB is set
constexpr uint16_t DLL = 0;
constexpr uint16_t IER = 1;  // interrupt enable; DLM while DLAB is set
constexpr uint16_t DLM = 1;
constexpr uint16_t LCR = 3;
constexpr uint16_t MCR = 4;
constexpr uint16_t LSR = 5;
constexpr uint16_t MSR = 6;

constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t IER_ERBFI = 0x01;  // interrupt on received data only
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_OUT2 = 0x08;  // lets the UART drive its IRQ line
constexpr uint8_t MCR_DTR_RTS_OUT2 = 0x0B;
constexpr uint8_t LSR_THRE = 0x20;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DCD = 0x80;

// The 8259 interrupt controller.
constexpr uint16_t PIC_CMD = 0x20;
constexpr uint16_t PIC_IMR = 0x21;
constexpr uint8_t PIC_EOI = 0x20;

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint16_t kRxCap = kRxSlots - 1;
constexpr uint32_t kDivisorClock = 115200;
// DCD counts as present when any of this many reads shows it, so that a
// carrier that drops for a moment on a noisy line does not end the call.
constexpr int kCarrierReads = 500;

uint8_t Vector() {
  return static_cast<uint8_t>(PortIrq + 8);
}

uint16_t NextSlot(uint16_t i) {
  return static_cast<uint16_t>(i + 1 >= kRxSlots ? 0 : i + 1);
}

bool CtsUp() {
  return (PortIn(PortBase + MSR) & MSR_CTS) != 0;
}

bool TransmitterEmpty() {
  return (PortIn(PortBase + LSR) & LSR_THRE) != 0;
}

bool OutputOn() {
  return !TxPaused;
}

// Waits until `ready` holds. Gives up when the carrier goes (false), or marks
// the line dead after the stall time with carrier (false). Idles between
// looks so that time passes and the host rests.
bool WaitUntil(bool (*ready)()) {
  if (ready()) return true;
  TickTimer stall;
  // Rounded up, and the timer runs one tick past it because the wait began
  // somewhere inside its first tick: never shorter than the stall time.
  StartTimerTicks(stall, SecondsToTicksUp(PortStallSeconds));
  for (;;) {
    if (!CarrierDetect()) return false;
    if (TimerExpired(stall)) {
      PortLineDead = true;
      return false;
    }
    DosIdle();
    if (ready()) return true;
  }
}

// What OpenPort took, given back: interrupt enable, line control, the
// controller's mask and the vector.
void GiveBack() {
  DisableInterrupts();
  PortOut(PortBase + IER, SavedInterruptEnable);
  PortOut(PortBase + LCR, SavedLineControl);
  PortOut(PIC_IMR, SavedPicMask);
  EnableInterrupts();
  SetVector(Vector(), SavedVector);
}
}  // namespace

void PortReset() {
  PortIsOpen = false;
  PortNumber = 0;
  PortBase = 0;
  PortIrq = 0;
  SavedVector = nullptr;
  SavedLineControl = 0;
  SavedPicMask = 0;
  SavedInterruptEnable = 0;
  RxHead = 0;
  RxTail = 0;
  RxCount = 0;
  TxPaused = false;
  CtsFlow = true;
  PortLineDead = false;
}

bool OpenPort(uint16_t port, uint16_t rate) {
  if (PortIsOpen) ClosePort();
  if (port < 1 || port > 4 || rate == 0) return false;
  PortNumber = port;
  PortBase = PortBaseTable[port - 1];
  PortIrq = PortIrqTable[port - 1];
  PortLineDead = false;

  SavedLineControl = PortIn(PortBase + LCR);
  PortOut(PortBase + LCR, LCR_8N1);
  // No chip answers at this address: the bus reads back FFh.
  if (PortIn(PortBase + LCR) != LCR_8N1) return false;

  SavedVector = GetVector(Vector());
  SetVector(Vector(), PortInterrupt);

  DisableInterrupts();
  PortOut(PortBase + LCR, PortIn(PortBase + LCR) & ~LCR_DLAB);
  (void)PortIn(PortBase + LSR);  // stale status and data from before the door
  (void)PortIn(PortBase + RBR);
  SavedPicMask = PortIn(PIC_IMR);
  PortOut(PIC_IMR, SavedPicMask & static_cast<uint8_t>(~(1u << PortIrq)));
  SavedInterruptEnable = PortIn(PortBase + IER);
  PortOut(PortBase + IER, IER_ERBFI);
  PortOut(PortBase + MCR, PortIn(PortBase + MCR) | MCR_OUT2);
  EnableInterrupts();

  // While DLAB is set, register 0 is the divisor latch: no receive
  // interrupt may read it in between.
  DisableInterrupts();
  PortOut(PortBase + LCR, PortIn(PortBase + LCR) | LCR_DLAB);
  // Rates of 1 bit/s would need a divisor past 16 bits; the latch's slowest
  // setting is as close as the chip gets.
  uint32_t divisor = kDivisorClock / rate;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  PortOut(PortBase + DLL, static_cast<uint8_t>(divisor & 0xFF));
  PortOut(PortBase + DLM, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  PortOut(PortBase + LCR, PortIn(PortBase + LCR) & ~LCR_DLAB);
  EnableInterrupts();

  // A line that cannot run at this rate is let go and the chip answers no
  // more, which the same read-back as at the start shows.
  if (PortIn(PortBase + LCR) != LCR_8N1) {
    GiveBack();
    return false;
  }

  PortIsOpen = true;
  return true;
}

void ClosePort() {
  if (!PortIsOpen) return;
  GiveBack();
  PortIsOpen = false;
}

void PortDropDtr() {
  if (!PortIsOpen) return;
  PortOut(PortBase + MCR, static_cast<uint8_t>(PortIn(PortBase + MCR) & ~MCR_DTR));
}

void PortInterrupt() {
  EnableInterrupts();
  uint8_t c = PortIn(PortBase + RBR);
  if (RxCount < kRxCap) {
    if (c == XOFF) {
      TxPaused = true;
    } else if (c == XON) {
      TxPaused = false;
    } else {
      TxPaused = false;
      RxBuffer[RxHead] = c;
      RxHead = NextSlot(RxHead);
      RxCount = static_cast<uint16_t>(RxCount + 1);
    }
  }
  DisableInterrupts();
  PortOut(PIC_CMD, PIC_EOI);
}

void PortSend(uint8_t c) {
  // A closed port has no registers of ours to write; a dead line takes
  // nothing more.
  if (!PortIsOpen || PortLineDead) return;
  PortOut(PortBase + MCR, MCR_DTR_RTS_OUT2);
  // A wait that ended on a lost carrier goes on (the door sees the loss at
  // its next carrier check); one that found the line stalled stops here.
  if (CtsFlow && !WaitUntil(CtsUp) && PortLineDead) return;
  if (!WaitUntil(TransmitterEmpty) && PortLineDead) return;
  // An XOFF holds output until XON or any other byte, until the carrier is
  // gone, or, as a line that takes nothing, for the stall time.
  if (!WaitUntil(OutputOn) && PortLineDead) return;
  DisableInterrupts();
  PortOut(PortBase + THR, c);
  EnableInterrupts();
}

bool PortCharReady() {
  return RxCount != 0;
}

uint8_t PortReadChar() {
  // Called on an empty ring, the count would wrap and hand out stale bytes.
  if (RxCount == 0) return 0;
  uint8_t c = RxBuffer[RxTail];
  RxTail = NextSlot(RxTail);
  // The handler also writes the count; its increment must not fall between
  // this read and write.
  DisableInterrupts();
  RxCount = static_cast<uint16_t>(RxCount - 1);
  EnableInterrupts();
  return c;
}

bool CarrierDetect() {
  if (PortLineDead) return false;
  for (int i = 0; i < kCarrierReads; ++i)
    if ((PortIn(PortBase + MSR) & MSR_DCD) != 0) return true;
  return false;
}

uint16_t PortNumberForTest() {
  return PortNumber;
}

void SetCtsFlowForTest(bool on) {
  CtsFlow = on;
}
