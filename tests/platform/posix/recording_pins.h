// The UART's side of a host line in a test: what reached it and the modem
// status it was last given.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/line_side.h"

namespace posix {

class RecordingPins : public pc::UartPins {
 public:
  void Receive(uint8_t c) override { received += static_cast<char>(c); }
  void SetModemStatus(const pc::ModemStatus& s) override { status = s; }
  std::string received;
  pc::ModemStatus status;
};

}  // namespace posix
