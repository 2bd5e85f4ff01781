// Small system calls that every piece of the POSIX back-end shares, the
// lines included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace posix {

// The monotonic clock, in nanoseconds; what every wait's deadline and every
// line's character time is measured on.
int64_t MonotonicNs();
inline int64_t MonotonicUs() {
  return MonotonicNs() / 1000;
}

// Writes all `n` bytes, again after a signal interrupted the write. False
// when the descriptor refused them: errno says why (0 when it took none).
// Async-signal-safe.
bool WriteWhole(int fd, const char* p, size_t n);

// Puts /dev/null on each of descriptors 0..2 that the host left closed, so
// that no descriptor the program opens later takes its number (a line on
// standard input would read the program's own pipe); remembers which.
void GuardStandardFds();
// Whether standard descriptor `fd` was closed when GuardStandardFds ran.
bool StandardFdWasClosed(int fd);

}  // namespace posix
