#include "platform/posix/lines/tty_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace posix {
namespace {

// Off by no more than this many parts in a thousand, a rate still samples
// right at the other end.
constexpr uint32_t kToleranceParts = 20;

bool Near(uint32_t got, uint32_t want) {
  const uint64_t diff = got > want ? got - want : want - got;
  return diff * 1000 <= uint64_t{want} * kToleranceParts;
}

int RealIoctl(int fd, unsigned long request, void* arg) {
  return ioctl(fd, request, arg);
}

TtyIoctl tty_ioctl = RealIoctl;

}  // namespace

void SetTtyIoctlForTest(TtyIoctl call) {
  tty_ioctl = call != nullptr ? call : RealIoctl;
}

bool TtySetExactRate(int fd, uint32_t rate, std::string& error) {
  const std::string what = std::to_string(rate) + " bit/s";
  termios2 before{};
  if (tty_ioctl(fd, TCGETS2, &before) != 0) {
    error = "reading the tty's rate: " + std::string(std::strerror(errno));
    return false;
  }
  termios2 t = before;
  // No input rate of its own: it follows the output's, as on the UART.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  if (tty_ioctl(fd, TCSETS2, &t) != 0) {
    error = "setting " + what + ": " + std::strerror(errno);
    return false;
  }
  // The driver answers with the rate it could make of it.
  termios2 now{};
  if (tty_ioctl(fd, TCGETS2, &now) != 0 || !Near(now.c_ospeed, rate) || !Near(now.c_ispeed, rate)) {
    error = "the tty did not take " + what;
    if (now.c_ospeed != 0) error += " (it runs at " + std::to_string(now.c_ospeed) + " bit/s)";
    tty_ioctl(fd, TCSETS2, &before);
    return false;
  }
  return true;
}

bool TtyReadRates(int fd, TtyRates& rates) {
  termios2 t{};
  if (tty_ioctl(fd, TCGETS2, &t) != 0) return false;
  rates.exact = (t.c_cflag & CBAUD) == BOTHER || ((t.c_cflag >> IBSHIFT) & CBAUD) == BOTHER;
  rates.in = t.c_ispeed;
  rates.out = t.c_ospeed;
  return true;
}

void TtyPutRatesBack(int fd, const TtyRates& rates) {
  if (!rates.exact) return;
  termios2 t{};
  if (tty_ioctl(fd, TCGETS2, &t) != 0) return;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rates.in;
  t.c_ospeed = rates.out;
  tty_ioctl(fd, TCSETS2, &t);
}

}  // namespace posix
