#include "serial/remote.h"

#include "serial/uart.h"

namespace {
// The carrier is watched while the door waits for input.
constexpr bool CarrierCheck = true;
}  // namespace

bool CarrierOk(bool local_mode) {
  return !(CarrierCheck && !local_mode && !CarrierDetect());
}

// The driver takes a 16-bit rate and divides 115200 by it. Rates above
// 65535 (57600 fits, 115200 does not) are handed over as 65535, which gives
// divisor 1: the fastest the UART runs, and the rate the caller asked for
// when it was 115200. A negative rate is no rate: the port will not open.
uint16_t DriverRate(int32_t port_rate) {
  if (port_rate < 0) return 0;
  if (port_rate > 65535) return 65535;
  return static_cast<uint16_t>(port_rate);
}
