// A tty's rates read straight from the kernel (termios2), for tests whose
// own file needs <termios.h>, which cannot share a file with it.
#pragma once

#include <cstdint>

namespace posix_test {

struct ProbedRates {
  bool ok = false;     // the tty answered
  bool exact = false;  // a rate of its own rather than a speed code
  uint32_t in = 0;
  uint32_t out = 0;
};

ProbedRates ProbeRates(int fd);
// Puts the tty at `rate` bit/s as a rate of its own, as another program may
// leave it; false when refused.
bool ForceExactRate(int fd, uint32_t rate);

}  // namespace posix_test
