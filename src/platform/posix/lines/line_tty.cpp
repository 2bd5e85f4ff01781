#include "platform/posix/lines/line_tty.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/lines/tty_rate.h"

namespace posix {
namespace {

// A fixed table: the restore runs from signal handlers, where nothing may
// allocate.
struct Kept {
  int fd = -1;
  bool has_termios = false;
  termios original{};
  TtyRates rates{};  // what tcsetattr alone cannot put back
  bool has_flags = false;
  int flags = 0;
  bool has_no_delay = false;  // a TCP socket's TCP_NODELAY
  int no_delay = 0;
};
constexpr int kMaxKept = 16;
Kept kept[kMaxKept];

Kept* Slot(int fd) {
  Kept* free_slot = nullptr;
  for (Kept& k : kept) {
    if (k.fd == fd) return &k;
    if (k.fd < 0 && free_slot == nullptr) free_slot = &k;
  }
  if (free_slot != nullptr) *free_slot = Kept{fd};
  return free_slot;
}

void Restore(Kept& k) {
  if (k.fd < 0) return;
  if (k.has_termios) {
    tcsetattr(k.fd, TCSANOW, &k.original);
    TtyPutRatesBack(k.fd, k.rates);
  }
  if (k.has_flags) fcntl(k.fd, F_SETFL, k.flags);
  if (k.has_no_delay) setsockopt(k.fd, IPPROTO_TCP, TCP_NODELAY, &k.no_delay, sizeof k.no_delay);
}

struct Speed {
  uint32_t rate;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// Only a speed of the rate itself: a tty at a neighbouring speed would
// garble every byte. A rate without one is set as it is.
const Speed* SpeedOf(uint32_t rate) {
  for (const Speed& s : kSpeeds)
    if (s.rate == rate) return &s;
  return nullptr;
}

}  // namespace

bool TtyMakeRaw(int fd) {
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
  Kept* k = Slot(fd);
  if (k == nullptr) return false;
  if (!k->has_termios) {
    k->original = t;
    k->has_termios = true;
    TtyReadRates(fd, k->rates);
  }
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;  // the carrier is read from the modem lines, not by the tty
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool TtyApplySettings(int fd, const pc::LineSettings& settings, std::string& error) {
  const std::string rate = std::to_string(settings.rate) + " bit/s";
  // A divisor of 0 gives no rate: the speed stays as it is.
  const Speed* speed = settings.rate != 0 ? SpeedOf(settings.rate) : nullptr;
  const bool exact = settings.rate != 0 && speed == nullptr;
  // First, so that a refused rate leaves the tty as it was; what tcgetattr
  // reads then keeps it.
  if (exact && !TtySetExactRate(fd, settings.rate, error)) return false;
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = std::string("reading the tty's settings: ") + std::strerror(errno);
    return false;
  }
  if (speed != nullptr) {
    cfsetispeed(&t, speed->code);
    cfsetospeed(&t, speed->code);
    // An input speed of its own, as an exact rate leaves it, would outlive
    // the code: the input follows the output, as on the UART.
    t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
  }
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  switch (settings.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
#ifdef CMSPAR
    case 'M':
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
#endif
    default:
      break;
  }
  if (settings.stop_bits >= 2) t.c_cflag |= CSTOPB;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = "setting " + rate + ": " + std::strerror(errno);
    return false;
  }
  // tcsetattr succeeds when the driver took any part of the change.
  termios now{};
  if (speed != nullptr && (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != speed->code)) {
    error = "the tty did not take " + rate;
    return false;
  }
  return true;
}

bool FdSetNonBlocking(std::initializer_list<int> fds) {
  // Every descriptor's flags are kept before any changes: two descriptors of
  // one open file (standard input and output on one pty or socket) share
  // them, and the second would otherwise keep the first's O_NONBLOCK.
  for (int fd : fds) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    Kept* k = Slot(fd);
    if (k == nullptr) return false;
    if (!k->has_flags) {
      k->flags = flags;
      k->has_flags = true;
    }
  }
  for (int fd : fds) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  }
  return true;
}

void FdSetNoDelay(int fd) {
  int was = 0;
  socklen_t len = sizeof was;
  if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &was, &len) != 0) return;  // not TCP
  Kept* k = Slot(fd);
  if (k == nullptr) return;
  if (!k->has_no_delay) {
    k->no_delay = was;
    k->has_no_delay = true;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void FdRestore(int fd) {
  if (fd < 0) return;
  for (Kept& k : kept) {
    if (k.fd != fd) continue;
    Restore(k);
    k = Kept{};
  }
}

void FdRestoreAll() {
  for (Kept& k : kept) Restore(k);
}

}  // namespace posix
