// Baseline for the idle cost: a wait for a key that polls and never sleeps.
#include <poll.h>

int main() {
  pollfd p{0, POLLIN, 0};
  for (;;) {
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return 0;
  }
}
