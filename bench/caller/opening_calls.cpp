// The opening screen's system calls: a door of its own runs under strace
// until its opening screen is through and it sleeps in the wait for a key.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "measures.h"

namespace bench {
namespace {

struct OpeningCalls {
  bool traced = false;
  int writes = 0;       // write calls on the line
  int empty_reads = 0;  // reads of the line that found nothing
  int timed_steps = 0;  // the waits between the screen's steps
  long bytes = 0;
};

// The door's opening screen under strace: every write and read of its line
// (descriptor 3) and every poll with a timeout, up to the first idle sleep
// of the wait for a key that follows the opening.
OpeningCalls TraceOpening() {
  OpeningCalls r;
  MakeNode(1);
  std::string trace = setup.work_dir + "/opening.strace";
  int caller = -1, theirs = -1;
  TcpPair(&caller, &theirs);
  pid_t pid =
      Spawn({"strace", "-qq", "-e", "trace=read,write,ppoll", "-o", trace, setup.door, "/N1"},
            {"VUFFEL_COM1=fd:3", "VIRVELIN=C:\\", "VUFFEL_DRIVE_C=" + setup.work_dir + "/home"},
            theirs, 3, setup.work_dir + "/traced.err");
  close(theirs);
  Program p;
  p.name = "traced vuffel";
  p.pid = pid;
  p.fd = caller;
  WaitOpenings({&p}, 60);
  kill(pid, SIGTERM);
  HangUp(p);
  std::ifstream f(trace);
  std::string line;
  while (std::getline(f, line)) {
    r.traced = true;
    if (line.rfind("ppoll(", 0) == 0) {
      size_t at = line.find("{tv_sec=");
      if (at == std::string::npos) continue;
      long sec = 0, nsec = 0;
      if (std::sscanf(line.c_str() + at, "{tv_sec=%ld, tv_nsec=%ld}", &sec, &nsec) != 2) continue;
      double ms = static_cast<double>(sec) * 1e3 + static_cast<double>(nsec) / 1e6;
      if (ms >= 900) break;  // the wait for a key: the opening is over
      if (ms >= 1) ++r.timed_steps;
    } else if (line.rfind("write(3,", 0) == 0) {
      ++r.writes;
      size_t eq = line.rfind("= ");
      if (eq != std::string::npos) r.bytes += std::atol(line.c_str() + eq + 2);
    } else if (line.rfind("read(3,", 0) == 0 && line.find("EAGAIN") != std::string::npos) {
      ++r.empty_reads;
    }
  }
  return r;
}

}  // namespace

void MeasureOpeningCalls() {
  OpeningCalls o = TraceOpening();
  if (!o.traced) {
    Row("opening screen: write calls", "no trace (is strace installed?)", "", "", false);
  } else {
    Row("opening screen: write calls", Fmt("%.0f", o.writes) + Fmt(" for %.0f bytes", o.bytes),
        Fmt("%.0f timed steps", o.timed_steps), "<= timed steps + 1",
        o.writes <= o.timed_steps + 1);
    Row("opening screen: empty reads", Fmt("%.0f", o.empty_reads), "", "0", o.empty_reads == 0);
  }
}

}  // namespace bench
