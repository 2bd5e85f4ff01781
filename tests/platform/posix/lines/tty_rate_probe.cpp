/*
 * Reads and sets a tty's rates through the termios2 ioctls, which carry them as plain numbers.
 */
#include "platform/posix/lines/tty_rate_probe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace posix_test {

ProbedRates ProbeRates(int fd) {
  termios2 t{};
  ProbedRates r;
  if (ioctl(fd, TCGETS2, &t) != 0) return r;
  r.ok = true;
  r.exact = (t.c_cflag & CBAUD) == BOTHER;
  r.in = t.c_ispeed;
  r.out = t.c_ospeed;
  return r;
}

bool ForceExactRate(int fd, uint32_t rate) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // The input speed bits are cleared too; zero there makes input follow the output rate.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ispeed = t.c_ospeed = rate;
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace posix_test
