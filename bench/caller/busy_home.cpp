// Start-up with the home in a busy folder: a host gives the home as a path
// (VIRVELIN=/srv/bbs/Home), the door upper-cases it, and a folder listed to
// match each part of it would cost time in proportion to its entries (a
// /tmp of thousands). From posix_spawn to the caller's first byte, the home
// under a folder of many entries and under a small one by turns.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "measures.h"

namespace bench {
namespace {

// One start of the door on node 1 of `home`: ms to its first byte.
double FirstByteMs(const std::string& home) {
  Program p;
  p.door = true;
  int theirs = -1;
  TcpPair(&p.fd, &theirs);
  p.pid = Spawn({setup.door, "/N1"}, {"VUFFEL_COM1=fd:3", "VIRVELIN=" + home}, theirs, 3,
                setup.work_dir + "/busy_home.err");
  close(theirs);
  const int64_t t0 = last_spawn_ns;
  pollfd fd{p.fd, POLLIN, 0};
  if (poll(&fd, 1, 5000) <= 0)
    Die("the door sent nothing within 5 s of its start (home " + home + ")");
  const double ms = Ms(NowNs() - t0);
  kill(p.pid, SIGKILL);
  HangUp(p);
  return ms;
}

}  // namespace

void MeasureBusyHome(int starts, int entries) {
  const std::string busy = setup.work_dir + "/Busy";
  const std::string small = setup.work_dir + "/Small";
  mkdir(busy.c_str(), 0755);
  mkdir(small.c_str(), 0755);
  for (int i = 0; i < entries; ++i) {
    const int fd =
        open((busy + "/entry" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot fill " + busy);
    close(fd);
  }
  // Mixed case, as a host names its folders; the door upper-cases it.
  MakeNodeIn(busy + "/Home", 1);
  MakeNodeIn(small + "/Home", 1);
  std::vector<double> busy_ms, small_ms;
  FirstByteMs(busy + "/Home");  // the folders in the page cache for both
  FirstByteMs(small + "/Home");
  for (int i = 0; i < starts; ++i) {
    busy_ms.push_back(FirstByteMs(busy + "/Home"));
    small_ms.push_back(FirstByteMs(small + "/Home"));
  }
  const double busy_median = Percentile(busy_ms, 0.5);
  const double small_median = Percentile(small_ms, 0.5);
  Row("start-up, home under " + std::to_string(entries) + " entries",
      Fmt("%.2f ms (%+.2f ms)", busy_median, busy_median - small_median),
      Fmt("small folder: %.2f ms", small_median), "within 1 ms", busy_median - small_median < 1.0);
}

}  // namespace bench
