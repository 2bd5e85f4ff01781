// Baseline for a waiting door's wake-up: the least a program waiting for its
// line (standard input) can do while it sleeps a second at a time in poll.
#include <poll.h>

int main() {
  pollfd p{0, POLLIN, 0};
  for (;;) {
    if (poll(&p, 1, 1000) > 0) return 0;  // a byte or the hang-up: done
  }
}
