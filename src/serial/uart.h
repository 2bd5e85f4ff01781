// The door's own interrupt-driven driver for the PC's 8250/16550 serial
// ports: received bytes go by interrupt into a ring, bytes are sent by
// polling with CTS and XON/XOFF flow control, and the carrier is sampled
// from the modem status register.
#pragma once

#include <cstdint>

#include "platform/dos.h"

constexpr int kRxSlots = 1025;  // the ring holds at most kRxSlots - 1 bytes

extern bool PortIsOpen;
extern volatile uint16_t RxCount;
extern volatile bool TxPaused;

// Set when the modem held CTS low, the transmitter stayed busy, or the
// caller's XOFF held output, for 30 seconds while the carrier lasted: the line counts as
// lost, sends are dropped and CarrierDetect reports no carrier, so the door ends at its next
// carrier check. Cleared by the next OpenPort.
extern bool PortLineDead;

// Puts the driver in its closed, empty start state.
void PortReset();
bool OpenPort(uint16_t port, uint16_t rate);
void ClosePort();
// Drops DTR, which a modem takes as the order to hang up; the port stays
// open. Nothing sent after it raises DTR again before the door ends.
void PortDropDtr();
void PortSend(uint8_t c);
bool PortCharReady();
uint8_t PortReadChar();
bool CarrierDetect();
void PortInterrupt();

// Test seams: the port OpenPort took (1..4, 0 while closed), and CTS flow
// control, which the door always has on (PortReset puts it back on).
uint16_t PortNumberForTest();
void SetCtsFlowForTest(bool on);
