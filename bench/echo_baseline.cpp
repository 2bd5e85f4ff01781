// Baseline for the echo latency: the least a program can do on the line
// (descriptor 3): wait in poll, read what came, write it back.
#include <poll.h>
#include <unistd.h>

int main() {
  char buf[256];
  pollfd p{3, POLLIN, 0};
  for (;;) {
    if (poll(&p, 1, -1) < 0) continue;
    ssize_t n = read(3, buf, sizeof buf);
    if (n <= 0) return 0;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(3, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) return 1;
      off += w;
    }
  }
}
