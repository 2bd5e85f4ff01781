// Any bit rate on a tty, not only the fixed speeds termios names: Linux
// takes an exact rate through termios2. Kept apart from line_tty.cpp, since
// the kernel's termios2 header and <termios.h> cannot share a file.
#pragma once

#include <cstdint>
#include <string>

namespace posix {

// A tty's rates as they were, for the restore.
struct TtyRates {
  bool exact = false;  // set as a rate of its own, which tcsetattr cannot put back
  uint32_t in = 0;
  uint32_t out = 0;
};

// Sets `rate` bit/s both ways and reads it back. A device that refuses it,
// or runs at a rate more than 2% away from it (too far for the other end's
// UART to sample right), is left at the rate it had: false, with the reason
// in `error`.
bool TtySetExactRate(int fd, uint32_t rate, std::string& error);

// The rates `fd` runs at; false when it is no tty or has no termios2.
bool TtyReadRates(int fd, TtyRates& rates);

// Puts exact rates back after tcsetattr restored the rest; nothing for
// rates a speed code named. Only ioctl calls: safe in a signal handler.
void TtyPutRatesBack(int fd, const TtyRates& rates);

// Test seam: the ioctl through which the tty's termios2 is set and read, so
// that a test can stand in for a driver that rounds or refuses a rate (a pty
// takes any rate as it is). nullptr puts ioctl back.
using TtyIoctl = int (*)(int fd, unsigned long request, void* arg);
void SetTtyIoctlForTest(TtyIoctl call);

}  // namespace posix
