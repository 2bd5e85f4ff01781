#include "serial/uart.h"

const uint16_t PortBaseTable[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint16_t PortIrqTable[4] = {4, 3, 4, 3};

bool PortIsOpen = false;
uint16_t PortNumber = 0;
uint16_t PortBase = 0;
uint16_t PortIrq = 0;
InterruptHandler SavedVector = nullptr;
uint8_t SavedLineControl = 0;
uint8_t SavedPicMask = 0;
uint8_t SavedInterruptEnable = 0;
uint8_t RxBuffer[kRxSlots];
volatile uint16_t RxHead = 0;
uint16_t RxTail = 0;
volatile uint16_t RxCount = 0;
volatile bool TxPaused = false;
bool CtsFlow = true;

namespace {
// 8250 register offsets from the base address.
constexpr uint16_t kRbrThr = 0;  // receive buffer / transmit holding (DLL when DLAB)
constexpr uint16_t kIer = 1;     // interrupt enable (DLM when DLAB)
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint16_t kPicMask = 0x21;
constexpr uint16_t kPicCommand = 0x20;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
}  // namespace

void PortReset() {
  PortIsOpen = false;
  PortNumber = 0;
  RxHead = 0;
  RxTail = 0;
  RxCount = 0;
  TxPaused = false;
  CtsFlow = true;
}

bool OpenPort(uint16_t port, uint16_t rate) {
  if (PortIsOpen) ClosePort();
  if (port < 1 || port > 4 || rate == 0) return false;
  PortNumber = port;
  PortBase = PortBaseTable[port - 1];
  PortIrq = PortIrqTable[port - 1];

  SavedLineControl = PortIn(PortBase + kLcr);
  PortOut(PortBase + kLcr, 0x03);

  SavedVector = GetVector(static_cast<uint8_t>(PortIrq + 8));
  SetVector(static_cast<uint8_t>(PortIrq + 8), PortInterrupt);

  DisableInterrupts();
  PortOut(PortBase + kLcr, PortIn(PortBase + kLcr) & ~kLcrDlab);
  (void)PortIn(PortBase + kLsr);
  (void)PortIn(PortBase + kRbrThr);
  SavedPicMask = PortIn(kPicMask);
  PortOut(kPicMask, SavedPicMask & static_cast<uint8_t>(~(1u << PortIrq)));
  SavedInterruptEnable = PortIn(PortBase + kIer);
  PortOut(PortBase + kIer, 0x01);
  PortOut(PortBase + kMcr, PortIn(PortBase + kMcr) | kMcrOut2);
  EnableInterrupts();

  DisableInterrupts();
  PortOut(PortBase + kLcr, PortIn(PortBase + kLcr) | kLcrDlab);
  uint16_t divisor = static_cast<uint16_t>(115200u / rate);
  PortOut(PortBase + kRbrThr, static_cast<uint8_t>(divisor & 0xFF));
  PortOut(PortBase + kIer, static_cast<uint8_t>(divisor >> 8));
  PortOut(PortBase + kLcr, PortIn(PortBase + kLcr) & ~kLcrDlab);
  EnableInterrupts();

  PortIsOpen = true;
  return true;
}

void ClosePort() {
  if (!PortIsOpen) return;
  DisableInterrupts();
  PortOut(PortBase + kIer, SavedInterruptEnable);
  PortOut(PortBase + kLcr, SavedLineControl);
  PortOut(kPicMask, SavedPicMask);
  EnableInterrupts();
  SetVector(static_cast<uint8_t>(PortIrq + 8), SavedVector);
  PortIsOpen = false;
}

void PortInterrupt() {
  EnableInterrupts();
  uint8_t c = PortIn(PortBase + kRbrThr);
  if (RxCount < kRxSlots - 1) {
    if (c == kXoff) {
      TxPaused = true;
    } else if (c == kXon) {
      TxPaused = false;
    } else {
      TxPaused = false;
      RxBuffer[RxHead] = c;
      RxHead = static_cast<uint16_t>(RxHead + 1 >= kRxSlots ? 0 : RxHead + 1);
      RxCount = static_cast<uint16_t>(RxCount + 1);
    }
  }
  DisableInterrupts();
  PortOut(kPicCommand, 0x20);
}

void PortSend(uint8_t c) {
  PortOut(PortBase + kMcr, 0x0B);
  if (CtsFlow)
    while ((PortIn(PortBase + kMsr) & kMsrCts) == 0) {
    }
  while ((PortIn(PortBase + kLsr) & kLsrThre) == 0) {
  }
  while (TxPaused && CarrierDetect()) {
  }
  DisableInterrupts();
  PortOut(PortBase + kRbrThr, c);
  EnableInterrupts();
}

bool PortCharReady() { return RxCount != 0; }

uint8_t PortReadChar() {
  uint8_t c = RxBuffer[RxTail];
  RxTail = static_cast<uint16_t>(RxTail + 1 >= kRxSlots ? 0 : RxTail + 1);
  DisableInterrupts();
  RxCount = static_cast<uint16_t>(RxCount - 1);
  EnableInterrupts();
  return c;
}

bool CarrierDetect() {
  for (int i = 0; i < 500; ++i)
    if (PortIn(PortBase + kMsr) & kMsrDcd) return true;
  return false;
}
