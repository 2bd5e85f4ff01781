// Baseline for many waiting nodes: the least a door that wakes on every
// timer tick (about 55 ms) can cost: one poll on the line per tick.
#include <poll.h>
#include <unistd.h>

int main() {
  pollfd p{3, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, 55);
    if (n > 0) {
      char buf[256];
      ssize_t got = read(3, buf, sizeof buf);
      if (got <= 0) return 0;
      if (write(3, buf, static_cast<size_t>(got)) != got) return 1;
    }
  }
}
