// Start-up: from posix_spawn to the caller's first byte, beside `true`
// started the same way and timed to its exit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "measures.h"

namespace bench {

double MeasureStartup(int starts) {
  std::vector<double> door_ms, true_ms;
  for (int i = 0; i < starts; ++i) {
    Program d = StartDoor(1);
    int64_t t0 = last_spawn_ns;
    pollfd fd{d.fd, POLLIN, 0};
    if (poll(&fd, 1, 5000) <= 0) Die("the door sent nothing within 5 s of its start");
    door_ms.push_back(Ms(NowNs() - t0));
    // A hang-up is seen only once the opening screen is typed: seconds.
    kill(d.pid, SIGKILL);
    HangUp(d);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t t = Spawn({"true"}, {}, devnull, 3, "/dev/null");
    int64_t t1 = last_spawn_ns;
    int status = 0;
    waitpid(t, &status, 0);
    true_ms.push_back(Ms(NowNs() - t1));
    close(devnull);
  }
  Row(("start-up, median / max (" + std::to_string(starts) + ")").c_str(),
      Fmt("%.2f / %.2f ms", Percentile(door_ms, 0.5), Percentile(door_ms, 1.0)),
      Fmt("true: %.2f / %.2f ms", Percentile(true_ms, 0.5), Percentile(true_ms, 1.0)),
      "median < 5 ms", Percentile(door_ms, 0.5) < 5.0);
  double true_median_ms = Percentile(true_ms, 0.5);
  RatioRow("  start-up median vs true", Percentile(door_ms, 0.5), true_median_ms, "true", 1.8);
  return true_median_ms;
}

}  // namespace bench
