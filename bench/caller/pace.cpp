// The pace of the dog's typing: when each step of a reply reaches the
// caller, against the waits it is typed with.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "measures.h"

namespace bench {
namespace {

struct PaceResult {
  std::vector<double> err150, err300, err450;  // |measured - nominal| in ms
  double worst_reply_pct = 0;                  // whole reply against its waits
  int replies = 0;
  int intervals = 0;
};

// Gives the door a turn of two empty lines and records when the reply's
// bytes arrive. Reads closer than 40 ms belong to one step of the typing;
// the steps are 150 ms apart (a character, or a typo before its rub-out) or
// 300 ms (the rub-out before the right character). The reply ends with the
// CR LF after it, which comes when the last character's wait is over.
void Reply(Program& door, PaceResult& r) {
  // First line of the turn: its Enter is echoed as CR LF.
  char cr = '\r';
  if (write(door.fd, &cr, 1) != 1) Die("cannot send Enter");
  std::string got;
  while (got.find("\r\n") == std::string::npos)
    if (!ReadSome(door, 5000, &got)) Die("the door hung up");
  got.clear();
  if (write(door.fd, &cr, 1) != 1) Die("cannot send Enter");
  std::vector<int64_t> burst_start;
  int64_t last_read = -1;
  size_t crlf = 0;
  while (crlf < 2) {
    pollfd fd{door.fd, POLLIN, 0};
    if (poll(&fd, 1, 30000) <= 0) Die("the door stopped typing");
    char buf[4096];
    ssize_t n = read(door.fd, buf, sizeof buf);
    int64_t t = NowNs();
    if (n <= 0) Die("the door hung up while typing");
    for (ssize_t i = 0; i < n; ++i) {
      got.push_back(buf[i]);
      if (got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\n") == 0) ++crlf;
    }
    if (last_read < 0 || t - last_read > 40000000) burst_start.push_back(t);
    last_read = t;
  }
  // The colour for the next turn follows at once.
  std::string rest;
  ReadSome(door, 50, &rest);
  double nominal_total = 0, measured_total = 0;
  double prev_150 = -1;
  for (size_t i = 1; i < burst_start.size(); ++i) {
    double d = Ms(burst_start[i] - burst_start[i - 1]);
    double nominal = d < 225 ? 150 : 300;
    double err = std::fabs(d - nominal);
    if (std::getenv("BENCH_TRACE") != nullptr) std::fprintf(stderr, "step %.3f ms\n", d);
    (nominal == 150 ? r.err150 : r.err300).push_back(err);
    if (nominal == 300 && prev_150 >= 0) r.err450.push_back(std::fabs(prev_150 + d - 450));
    prev_150 = nominal == 150 ? d : -1;
    nominal_total += nominal;
    measured_total += d;
    ++r.intervals;
  }
  if (nominal_total > 0) {
    double pct = 100.0 * std::fabs(measured_total - nominal_total) / nominal_total;
    r.worst_reply_pct = std::max(r.worst_reply_pct, pct);
  }
  ++r.replies;
}

// The bare timer loop's lateness in ms, one a wake-up, from its file.
std::vector<double> Lateness(const std::string& path) {
  std::vector<double> ms;
  std::ifstream f(path);
  long long us = 0;
  while (f >> us) ms.push_back(static_cast<double>(us) / 1000.0);
  return ms;
}

}  // namespace

void MeasurePace(Program& door, int intervals) {
  // Beside the door, the machine's own lateness: a bare loop of 150-ms
  // timer waits.
  std::string late_path = setup.work_dir + "/timer_loop.txt";
  int late_fd = open(late_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (late_fd < 0) Die("cannot write " + late_path);
  Program loop;
  loop.name = "timer_loop";
  loop.pid = Spawn({setup.bench_dir + "/bench_timer_loop"}, {}, late_fd, 3,
                   setup.work_dir + "/timer_loop.err");
  close(late_fd);
  PaceResult r;
  while (r.intervals < intervals && r.replies < 200) Reply(door, r);
  Stop(loop);
  std::vector<double> late = Lateness(late_path);
  std::vector<double> all = r.err150;
  all.insert(all.end(), r.err300.begin(), r.err300.end());
  double med = Percentile(all, 0.5), worst = Percentile(all, 1.0);
  Row("pace error, " + std::to_string(r.intervals) + " steps",
      Fmt("median %.3f, max %.3f ms", med, worst),
      Fmt("timer late %.3f, max %.3f ms", Percentile(late, 0.5), Percentile(late, 1.0)),
      "median < 0.1, max < 5 ms", med < 0.1 && worst < 5.0);
  Row("  150 ms steps (median / max err)",
      Fmt("%.3f / %.3f ms", Percentile(r.err150, 0.5), Percentile(r.err150, 1.0)), "", "", true);
  if (!r.err300.empty())
    Row("  450 ms typo branch (med / max)",
        Fmt("%.3f / %.3f ms", Percentile(r.err450, 0.5), Percentile(r.err450, 1.0)), "", "", true);
  Row(("whole reply vs its waits (" + std::to_string(r.replies) + ")").c_str(),
      Fmt("worst %.3f%%", r.worst_reply_pct), "", "< 0.5%", r.worst_reply_pct < 0.5);
}

}  // namespace bench
