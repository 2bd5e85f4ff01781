// The caller's side of the measurements: what every measure shares. The
// programs under test get their line as the accepted end of a TCP connection
// over loopback; the caller keeps the other end, plays the caller and prints
// one row of the table per figure, beside its baseline.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

int64_t NowNs();
double Ms(int64_t ns);
[[noreturn]] void Die(const std::string& what);

// A connected TCP pair over loopback: the caller keeps one end, the program
// under test gets the other.
void TcpPair(int* caller_end, int* program_end);

struct Program {
  std::string name;
  pid_t pid = -1;
  int fd = -1;  // the caller's end of the line
  bool door = false;
  std::string seen;  // what came so far (kept while waiting for the opening)
  std::vector<double> echo_ms;
};

// When the last Spawn called posix_spawn: start-ups are timed from there,
// not from the caller's own setup (the node folder, the TCP pair).
extern int64_t last_spawn_ns;

// Starts argv with the line on descriptor `line_target` (3, or 0 for a
// program that takes its line on standard input; with `line_on_stdout` on
// standard output too), the other standard descriptors on /dev/null so the
// door is headless (or on the terminal `tty_fd`, the sysop's screen), and
// standard error into err_path.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra,
            int line_fd, int line_target, const std::string& err_path, int tty_fd = -1,
            bool line_on_stdout = false);

struct Setup {
  std::string door, bench_dir, work_dir;
};
extern Setup setup;

// A node folder with the sample caller on COM1:.
void MakeNode(int node);
// The same under the BBS home `home` (made if missing).
void MakeNodeIn(const std::string& home, int node);
// The door's settings for node folders under the work directory, its line
// being `line` (fd:3, stdio).
std::vector<std::string> DoorEnv(const std::string& line);
// The door on node `node`, its line on descriptor 3; with `tty_fd`, its
// standard input and output are that terminal, of type `term` (empty: none),
// and it draws the sysop's screen there.
Program StartDoor(int node, int tty_fd = -1, const std::string& term = "");
// The door on node `node` with its line on standard input and output.
Program StartStdioDoor(int node);
// bench_<tool> from the bench directory, its line on `line_target`.
Program StartBaseline(const std::string& tool, int line_target);

// Reads what is there (waiting at most timeout_ms); false on end of line.
bool ReadSome(Program& p, int timeout_ms, std::string* into);
// The opening screen is over once the greeting's two empty lines came after
// the interruption lines.
bool OpeningDone(const std::string& s);
// Reads every door's line until its opening screen is through and all lines
// have been quiet for 300 ms.
void WaitOpenings(std::vector<Program*> doors, int timeout_s);
// One key and its whole echo; returns the round trip in ms.
double EchoOnce(Program& p, char key);

double Percentile(std::vector<double> v, double q);

// Processor time of processes: from the scheduler's nanosecond clock
// (`run`, with the number of times it was given the processor, `slices`)
// and utime+stime in whole clock ticks (`stat`).
struct Cpu {
  double stat = 0, run = 0;
  long long slices = 0;
};
Cpu CpuOf(const std::vector<Program*>& ps);
// Percent of one core over `wall` seconds, scheduler figure first.
std::string CpuText(const Cpu& a, const Cpu& b, double wall);
// The larger of the two figures, in percent of one core.
double CpuPercent(const Cpu& a, const Cpu& b, double wall);

long VmHwmKiB(pid_t pid);
// The proportional set size from /proc/PID/smaps_rollup, in KiB.
struct Pss {
  long total = -1, anon = -1;
};
Pss PssOf(pid_t pid);

// Hangs up and collects the exit code (-1 if it had to be killed).
int HangUp(Program& p);
void Stop(Program& p);

// --- The table ---

// One row; a missed goal is counted.
void Row(const std::string& what, const std::string& door, const std::string& base,
         const std::string& goal, bool ok);
// A figure as a ratio to its baseline, which runs on other machines can
// compare; goal 0 is none.
void RatioRow(const std::string& what, double figure, double baseline, const char* base_name,
              double goal);
int Missed();
std::string Fmt(const char* f, double a);
std::string Fmt(const char* f, double a, double b);
std::string MiB(long kib);
std::string PssText(const Pss& p);

// The value after option `name`, or `fallback`.
int ArgInt(int argc, char** argv, const char* name, int fallback);

}  // namespace bench
