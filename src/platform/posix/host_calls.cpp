/*
 * Reads the monotonic clock, writes buffers out in full, and fills closed standard descriptors,
 * recording which ones were closed so that later queries can tell.
 */
#include "platform/posix/host_calls.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace posix {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool WriteWhole(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so an older error would pass for the reason.
      if (w == 0) errno = 0;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

namespace {
bool standard_closed[3] = {};
}  // namespace

void GuardStandardFds() {
  // Going upward, the lower numbers are already taken when open runs.
  for (int fd = 0; fd < 3; ++fd) {
    standard_closed[fd] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    if (!standard_closed[fd]) continue;
    // The lowest free number: this one.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) close(null_fd);
  }
}

bool StandardFdWasClosed(int fd) {
  return fd >= 0 && fd < 3 && standard_closed[fd];
}

}  // namespace posix
