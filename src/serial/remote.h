// The serial link's part in remote mode: the carrier watch and the hand-over
// of the drop file's port rate to the driver.
#pragma once

#include <cstdint>

// False only when the carrier is watched, the door is in remote mode
// (`local_mode` false) and the port shows no carrier.
bool CarrierOk(bool local_mode);

// The drop file's 32-bit rate as the driver takes it (a 16-bit rate).
uint16_t DriverRate(int32_t port_rate);
