// The caller's side of the measurements: starts the real door (and the
// baseline programs) on TCP loopback lines, plays the caller and prints one
// table. Every figure is taken in the same run as its baseline.
//
//   bench_caller DOOR BENCH_DIR WORK_DIR [--idle S] [--keys N] [--starts N]
//                [--intervals N] [--nodes N] [--node-keys N] [--node-idle S]
//                [--footprints N] [--screen-starts N] [--screen-idle S]
//
// DOOR is the vuffel program, BENCH_DIR holds bench_echo_baseline and
// bench_busy_loop, WORK_DIR is an empty directory for the BBS home.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "door/dropfile.h"

extern char** environ;

namespace {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double Ms(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_caller: %s\n", what.c_str());
  std::exit(2);
}

// A connected TCP pair over loopback: the caller keeps one end, the program
// under test gets the other.
void TcpPair(int* caller_end, int* program_end) {
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (lst < 0 || bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lst, 1) != 0 ||
      getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Die(std::string("listen: ") + std::strerror(errno));
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    Die(std::string("connect: ") + std::strerror(errno));
  int s = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) Die(std::string("accept: ") + std::strerror(errno));
  close(lst);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *caller_end = c;
  *program_end = s;
}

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
int64_t last_spawn_ns = 0;

// Starts argv with the line on descriptor `line_target` (3, or 0 for the
// busy loop), standard input and output on /dev/null so the door is
// headless (or on the terminal `tty_fd`, the sysop's screen), and standard
// error into err_path.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra,
            int line_fd, int line_target, const std::string& err_path, int tty_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, line_fd, line_target);
  if (tty_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, tty_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, tty_fd, 1);
  } else {
    if (line_target != 0) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> av;
  for (const auto& s : argv) av.push_back(const_cast<char*>(s.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const auto& x : env_extra)
      if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env_store.push_back(kv);
  }
  for (const auto& x : env_extra) env_store.push_back(x);
  std::vector<char*> ev;
  for (auto& s : env_store) ev.push_back(s.data());
  ev.push_back(nullptr);
  pid_t pid = -1;
  last_spawn_ns = NowNs();
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) Die("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

struct Setup {
  std::string door, bench_dir, work_dir;
};
Setup setup;

// A node folder with the sample caller on COM1:.
void MakeNode(int node) {
  std::string dir = setup.work_dir + "/home/NODE" + std::to_string(node);
  mkdir((setup.work_dir + "/home").c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  std::ofstream f(dir + "/DOOR.SYS", std::ios::binary);
  std::string lines[] = {"",
                         "0",
                         "8",
                         "1",
                         "",
                         "Y",
                         "N",
                         "Y",
                         "Y",
                         "",
                         "Sundsvall, Sweden",
                         "060-123456",
                         "060-654321",
                         "",
                         "100",
                         "42",
                         "12/22/26",
                         "3600",
                         "",
                         "GR",
                         "25",
                         "N",
                         "1,2,3",
                         "1",
                         "12/31/99",
                         "7",
                         "Z",
                         "3",
                         "12",
                         "0",
                         "9999",
                         "04/01/80"};
  // The sample caller's values where the door's table has them.
  const std::pair<DropField, const char*> values[] = {{DropField::kPort, "COM1:"},
                                                      {DropField::kRate, "38400"},
                                                      {DropField::kName, "Anna Berg"},
                                                      {DropField::kMinutes, "60"}};
  for (const auto& [field, text] : values) lines[kDoorSys.Line(field) - 1] = text;
  for (const std::string& l : lines) f << l << "\r\n";
}

// The door on node `node`; with `tty_fd`, its standard input and output are
// that terminal, of type `term` (empty: none), and it draws the sysop's
// screen there.
Program StartDoor(int node, int tty_fd = -1, const std::string& term = "") {
  MakeNode(node);
  Program p;
  p.name = "vuffel";
  p.door = true;
  int theirs = -1;
  TcpPair(&p.fd, &theirs);
  std::vector<std::string> env = {"VUFFEL_COM1=fd:3", "VIRVELIN=C:\\",
                                  "VUFFEL_DRIVE_C=" + setup.work_dir + "/home"};
  if (tty_fd >= 0) {
    env.push_back("TERM=" + term);
    env.push_back("LANG=C.UTF-8");
  }
  p.pid = Spawn({setup.door, "/N" + std::to_string(node)}, env, theirs, 3,
                setup.work_dir + "/door" + std::to_string(node) + ".err", tty_fd);
  close(theirs);
  return p;
}

Program StartBaseline(const std::string& tool, int line_target) {
  Program p;
  p.name = tool;
  int theirs = -1;
  TcpPair(&p.fd, &theirs);
  p.pid = Spawn({setup.bench_dir + "/bench_" + tool}, {}, theirs, line_target,
                setup.work_dir + "/" + tool + ".err");
  close(theirs);
  return p;
}

// Reads what is there (waiting at most timeout_ms); false on end of line.
bool ReadSome(Program& p, int timeout_ms, std::string* into) {
  pollfd fd{p.fd, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  ssize_t n = read(p.fd, buf, sizeof buf);
  if (n <= 0) return false;
  into->append(buf, static_cast<size_t>(n));
  return true;
}

// The opening screen is over once the greeting's two empty lines came
// after the interruption lines; the colour for the caller's lines follows
// at once.
bool OpeningDone(const std::string& s) {
  size_t at = s.find("pratstund:");
  return at != std::string::npos && s.find("!\r\n\r\n", at) != std::string::npos;
}

void WaitOpenings(std::vector<Program*> doors, int timeout_s) {
  int64_t deadline = NowNs() + int64_t{timeout_s} * 1000000000;
  size_t left = doors.size();
  std::vector<pollfd> fds;
  while (left > 0) {
    if (NowNs() > deadline) Die("a door did not finish its opening screen in time");
    fds.clear();
    std::vector<Program*> who;
    for (Program* d : doors) {
      if (OpeningDone(d->seen)) continue;
      fds.push_back({d->fd, POLLIN, 0});
      who.push_back(d);
    }
    left = who.size();
    if (left == 0) break;
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) Die(who[i]->name + " hung up during its opening screen");
      who[i]->seen.append(buf, static_cast<size_t>(n));
    }
  }
  // The colour for the caller's lines follows: the openings are over once
  // every line has been quiet for 300 ms.
  int64_t quiet_since = NowNs();
  while (NowNs() - quiet_since < 300000000) {
    fds.clear();
    for (Program* d : doors) fds.push_back({d->fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      if (read(fds[i].fd, buf, sizeof buf) <= 0) Die(doors[i]->name + " hung up after its opening");
      quiet_since = NowNs();
    }
  }
  for (Program* d : doors) d->seen.clear();
}

// One key and its whole echo; returns the round trip in ms.
double EchoOnce(Program& p, char key) {
  std::string want = (p.door && key == 8) ? std::string("\b \b") : std::string(1, key);
  int64_t t0 = NowNs();
  if (write(p.fd, &key, 1) != 1) Die(p.name + ": cannot send a key");
  std::string got;
  while (got.size() < want.size()) {
    pollfd fd{p.fd, POLLIN, 0};
    if (poll(&fd, 1, 5000) <= 0) Die(p.name + ": no echo within 5 s");
    char buf[64];
    ssize_t n = read(p.fd, buf, sizeof buf);
    if (n <= 0) Die(p.name + ": hung up while echoing");
    got.append(buf, static_cast<size_t>(n));
  }
  int64_t t1 = NowNs();
  if (got != want) {
    std::string shown;
    for (unsigned char c : got) {
      char b[8];
      std::snprintf(b, sizeof b, c < 32 || c > 126 ? "<%02x>" : "%c", c);
      shown += b;
    }
    Die(p.name + ": unexpected echo " + shown);
  }
  return Ms(t1 - t0);
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  if (rank < 1) rank = 1;
  return v[rank - 1];
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close_paren = s.rfind(')');
  if (close_paren == std::string::npos) Die("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(s.substr(close_paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields from 3 (state) on; utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time on the processor in seconds from the scheduler (nanoseconds): a
// process that wakes for a few microseconds a tick is charged in whole clock
// ticks or not at all by utime and stime, which hides it in a sum of many.
double RunSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (!(f >> ns)) return NAN;
  return static_cast<double>(ns) / 1e9;
}

struct Cpu {
  double stat = 0, run = 0;
};
Cpu CpuOf(const std::vector<Program*>& ps) {
  Cpu c;
  for (Program* p : ps) {
    c.stat += CpuSeconds(p->pid);
    c.run += RunSeconds(p->pid);
  }
  return c;
}
// Percent of one core over `wall` seconds, scheduler figure first.
std::string CpuText(const Cpu& a, const Cpu& b, double wall) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f%% (stat %.2f%%)", 100.0 * (b.run - a.run) / wall,
                100.0 * (b.stat - a.stat) / wall);
  return buf;
}
double CpuPercent(const Cpu& a, const Cpu& b, double wall) {
  return 100.0 * std::max(b.run - a.run, b.stat - a.stat) / wall;
}

long VmHwmKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The proportional set size from /proc/PID/smaps_rollup, in KiB: each
// shared page counts as its share among the processes that map it, so the
// sum over many doors is what they cost together.
struct Pss {
  long total = -1, anon = -1;
};
Pss PssOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Pss p;
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Pss:", 0) == 0) p.total = std::atol(line.c_str() + 4);
    if (line.rfind("Pss_Anon:", 0) == 0) p.anon = std::atol(line.c_str() + 9);
  }
  return p;
}

// Hangs up and collects the exit code (-1 if it had to be killed).
int HangUp(Program& p) {
  if (p.fd >= 0) close(p.fd);
  p.fd = -1;
  int64_t deadline = NowNs() + 5000000000LL;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) break;
    if (NowNs() > deadline) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, &status, 0);
      return -1;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(Program& p) {
  kill(p.pid, SIGTERM);
  HangUp(p);
}

// --- The table ---

int missed = 0;

void Row(const char* what, const std::string& door, const std::string& base, const char* goal,
         bool ok) {
  std::printf("%-38s %-30s %-34s %-22s %s\n", what, door.c_str(), base.c_str(), goal,
              ok ? "ok" : "MISSED");
  if (!ok) ++missed;
}

std::string Fmt(const char* f, double a) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a);
  return buf;
}
std::string Fmt(const char* f, double a, double b) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

std::string MiB(long kib) {
  return Fmt("%.2f MiB", static_cast<double>(kib) / 1024.0);
}
std::string PssText(const Pss& p) {
  return Fmt("%.2f MiB, anon %.2f", static_cast<double>(p.total) / 1024.0,
             static_cast<double>(p.anon) / 1024.0);
}

// A figure as a ratio to its baseline, which runs on other machines can
// compare; goal 0 is none.
void RatioRow(const std::string& what, double figure, double baseline, const char* base_name,
              double goal) {
  double r = baseline > 0 ? figure / baseline : NAN;
  Row(what.c_str(), Fmt("%.2f x", r), base_name,
      goal > 0 ? Fmt("<= %.1f x baseline", goal).c_str() : "", goal <= 0 || r <= goal);
}

// --- Pace of the dog's typing ---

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

// --- Footprint: separate starts of one waiting door beside one echo ---

struct Footprint {
  long door_hwm_kib = -1, echo_hwm_kib = -1, door_pss_kib = -1, echo_pss_kib = -1;
  double hwm_ratio = NAN, pss_ratio = NAN;  // medians of each start's door / echo
};

// The medians over `starts` separate runs of one door, through its opening
// screen and waiting for a key, each beside an echo baseline started with
// it (after one echo). Each run alone, so that no other door shares the
// program's pages; several, because the loader puts libc at a new address
// every time and the kernel maps up to 64 KiB around each page fault, so
// one process's resident size differs from the next by up to a tenth.
Footprint MeasureFootprints(int starts) {
  std::vector<double> dh, eh, dp, ep, hr, pr;
  for (int i = 0; i < starts; ++i) {
    Program door = StartDoor(1);
    Program echo = StartBaseline("echo_baseline", 3);
    WaitOpenings({&door}, 30);
    EchoOnce(echo, 'x');
    usleep(500000);
    double door_hwm = static_cast<double>(VmHwmKiB(door.pid));
    double echo_hwm = static_cast<double>(VmHwmKiB(echo.pid));
    double door_pss = static_cast<double>(PssOf(door.pid).total);
    double echo_pss = static_cast<double>(PssOf(echo.pid).total);
    dh.push_back(door_hwm);
    eh.push_back(echo_hwm);
    dp.push_back(door_pss);
    ep.push_back(echo_pss);
    hr.push_back(door_hwm / echo_hwm);
    pr.push_back(door_pss / echo_pss);
    if (HangUp(door) != 0) Die("a door of the footprint runs did not end with 0 on hang-up");
    HangUp(echo);
  }
  Footprint f;
  f.door_hwm_kib = static_cast<long>(Percentile(dh, 0.5));
  f.echo_hwm_kib = static_cast<long>(Percentile(eh, 0.5));
  f.door_pss_kib = static_cast<long>(Percentile(dp, 0.5));
  f.echo_pss_kib = static_cast<long>(Percentile(ep, 0.5));
  f.hwm_ratio = Percentile(hr, 0.5);
  f.pss_ratio = Percentile(pr, 0.5);
  return f;
}

// --- The sysop's screen drawn: the door with a pseudo-terminal as its
// standard input and output ---

// An 80 x 25 pseudo-terminal; the caller keeps the master side, reads what
// the door draws and throws it away.
void OpenScreen(int* master, int* slave) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(master, slave, nullptr, nullptr, &ws) != 0)
    Die(std::string("openpty: ") + std::strerror(errno));
  fcntl(*master, F_SETFD, FD_CLOEXEC);
  fcntl(*slave, F_SETFD, FD_CLOEXEC);
  fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
}

// Waits up to timeout_ms for the door's line, reading the screen meanwhile
// so that drawing never blocks; true when the line has something. Notes
// when the screen got its first byte.
bool PollLine(Program& d, int master, int timeout_ms, int64_t* screen_first_ns = nullptr) {
  pollfd fds[2] = {{d.fd, POLLIN, 0}, {master, POLLIN, 0}};
  int64_t deadline = NowNs() + int64_t{timeout_ms} * 1000000;
  for (;;) {
    int64_t left_ns = deadline - NowNs();
    if (left_ns < 0) left_ns = 0;
    if (poll(fds, 2, static_cast<int>(left_ns / 1000000)) <= 0) return false;
    if (fds[1].revents != 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0 && screen_first_ns != nullptr && *screen_first_ns < 0) *screen_first_ns = NowNs();
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) fds[1].fd = -1;  // door gone
    }
    if (fds[0].revents != 0) return true;
  }
}

// Reads the line until the opening screen is over and the line has been
// quiet for 300 ms, and then keeps reading the screen for idle_s seconds.
void OpeningThenIdle(Program& d, int master, int idle_s) {
  int64_t deadline = NowNs() + 30000000000LL;
  std::string seen;
  int64_t quiet_since = -1;
  while (quiet_since < 0 || NowNs() - quiet_since < 300000000) {
    if (NowNs() > deadline) Die("the door on a terminal did not finish its opening screen");
    if (!PollLine(d, master, 50)) {
      if (OpeningDone(seen) && quiet_since < 0) quiet_since = NowNs();
      continue;
    }
    char buf[4096];
    ssize_t n = read(d.fd, buf, sizeof buf);
    if (n <= 0) Die("the door on a terminal hung up during its opening screen");
    seen.append(buf, static_cast<size_t>(n));
    quiet_since = -1;
  }
  int64_t idle_end = NowNs() + int64_t{idle_s} * 1000000000;
  while (NowNs() < idle_end) {
    char buf[4096];
    if (PollLine(d, master, static_cast<int>((idle_end - NowNs()) / 1000000) + 1) &&
        read(d.fd, buf, sizeof buf) <= 0)
      Die("the door on a terminal hung up while waiting");
  }
}

struct ScreenRun {
  std::vector<double> line_ms, screen_ms;  // start-up to the first byte of each
  long hwm_kib = -1;
  Pss pss;
  int exit_code = -1;
};

// The door drawing its screen on a terminal of type `term`: start-ups, then
// one call that waits for a key after its opening screen.
ScreenRun MeasureScreen(const std::string& term, int starts, int idle_s) {
  ScreenRun r;
  for (int i = 0; i < starts; ++i) {
    int master = -1, slave = -1;
    OpenScreen(&master, &slave);
    int64_t screen_first = -1;
    Program d = StartDoor(1, slave, term);
    int64_t t0 = last_spawn_ns;
    close(slave);
    if (!PollLine(d, master, 5000, &screen_first))
      Die("the door on a terminal sent nothing within 5 s of its start");
    r.line_ms.push_back(Ms(NowNs() - t0));
    while (screen_first < 0 && NowNs() - t0 < 5000000000LL) PollLine(d, master, 50, &screen_first);
    r.screen_ms.push_back(screen_first < 0 ? NAN : Ms(screen_first - t0));
    kill(d.pid, SIGKILL);
    HangUp(d);
    close(master);
  }
  int master = -1, slave = -1;
  OpenScreen(&master, &slave);
  Program d = StartDoor(1, slave, term);
  close(slave);
  OpeningThenIdle(d, master, idle_s);
  r.hwm_kib = VmHwmKiB(d.pid);
  r.pss = PssOf(d.pid);
  close(d.fd);
  d.fd = -1;
  // The door ends at its next wait: the screen is read until the door has
  // closed the terminal.
  int64_t deadline = NowNs() + 5000000000LL;
  for (bool open = true; open && NowNs() < deadline;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
  }
  r.exit_code = HangUp(d);
  close(master);
  return r;
}

// The screen's figures beside the baselines of the same run, and what
// ncurses adds to the plain ANSI driver.
void ScreenRows(int starts, int idle_s, double true_ms, long echo_hwm_kib, long echo_pss_kib) {
  // A type that every terminfo database has, and none at all: then the door
  // does not load ncurses. (A type that terminfo does not know loads it to
  // ask, and then draws with the VT100 driver too.)
  ScreenRun curses = MeasureScreen("xterm-256color", starts, idle_s);
  ScreenRun vt = MeasureScreen("", starts, idle_s);
  struct Shown {
    const char* name;
    const ScreenRun& run;
  };
  for (const Shown& s : {Shown{"ncurses", curses}, Shown{"VT100", vt}}) {
    std::string at = std::string("screen, ") + s.name + ": ";
    double line = Percentile(s.run.line_ms, 0.5), screen = Percentile(s.run.screen_ms, 0.5);
    Row((at + "start-up").c_str(), Fmt("line %.2f, screen %.2f ms", line, screen),
        Fmt("true: %.2f ms", true_ms), "", true);
    RatioRow("  start-up (the later) vs true", std::max(line, screen), true_ms, "true", 0);
    Row((at + "VmHWM").c_str(), MiB(s.run.hwm_kib), "echo: " + MiB(echo_hwm_kib), "< 4 MiB",
        s.run.hwm_kib >= 0 && s.run.hwm_kib < 4096);
    RatioRow("  VmHWM vs echo", static_cast<double>(s.run.hwm_kib),
             static_cast<double>(echo_hwm_kib), "echo", 0);
    Row((at + "PSS").c_str(), PssText(s.run.pss), "echo: " + MiB(echo_pss_kib), "", true);
    RatioRow("  PSS vs echo", static_cast<double>(s.run.pss.total),
             static_cast<double>(echo_pss_kib), "echo", 0);
    Row((at + "exit code on hang-up").c_str(), std::to_string(s.run.exit_code), "", "0",
        s.run.exit_code == 0);
  }
  Row("screen: ncurses adds (vs VT100)",
      Fmt("%+.2f ms, ", Percentile(curses.screen_ms, 0.5) - Percentile(vt.screen_ms, 0.5)) +
          Fmt("VmHWM %+.2f, ", static_cast<double>(curses.hwm_kib - vt.hwm_kib) / 1024.0) +
          Fmt("PSS %+.2f MiB", static_cast<double>(curses.pss.total - vt.pss.total) / 1024.0),
      "", "", true);
}

// --- System calls during the opening screen ---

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

// --- A paste ---

// Keys in one write, as a paste: rounds of 250 characters and 250
// Backspaces, so the line never fills. Returns the time from the write to
// the end of the whole echo, in ms.
double PasteOnce(Program& door, int rounds, size_t* bytes) {
  std::string paste, want;
  for (int r = 0; r < rounds; ++r) {
    paste += std::string(250, 'x') + std::string(250, '\b');
    want += std::string(250, 'x');
    for (int i = 0; i < 250; ++i) want += "\b \b";
  }
  *bytes = paste.size();
  int64_t t0 = NowNs();
  for (size_t off = 0; off < paste.size();) {
    ssize_t n = write(door.fd, paste.data() + off, paste.size() - off);
    if (n <= 0) Die("cannot send the paste");
    off += static_cast<size_t>(n);
  }
  std::string got;
  while (got.size() < want.size()) {
    if (NowNs() - t0 > 30000000000LL) Die("the paste's echo stopped");
    if (!ReadSome(door, 100, &got)) Die("the door hung up during the paste");
  }
  int64_t t1 = NowNs();
  if (got != want) Die("the paste's echo is not what was pasted");
  return Ms(t1 - t0);
}

int ArgInt(int argc, char** argv, const char* name, int fallback) {
  for (int i = 4; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_caller DOOR BENCH_DIR WORK_DIR [options]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  setup = {argv[1], argv[2], argv[3]};
  const int idle_s = ArgInt(argc, argv, "--idle", 30);
  const int keys = ArgInt(argc, argv, "--keys", 2000);
  const int starts = ArgInt(argc, argv, "--starts", 20);
  const int want_intervals = ArgInt(argc, argv, "--intervals", 200);
  const int nodes = ArgInt(argc, argv, "--nodes", 200);
  const int node_keys = ArgInt(argc, argv, "--node-keys", 100);
  const int node_idle_s = ArgInt(argc, argv, "--node-idle", 20);
  const int footprints = ArgInt(argc, argv, "--footprints", 5);
  const int screen_starts = ArgInt(argc, argv, "--screen-starts", 10);
  const int screen_idle_s = ArgInt(argc, argv, "--screen-idle", 5);

  std::printf("%-38s %-30s %-34s %-22s %s\n", "measure", "vuffel", "baseline", "goal", "");
  std::fflush(stdout);

  // The baselines of this run that later figures are set against.
  double true_median_ms = NAN;
  long echo_hwm_kib = -1, echo_pss_kib = -1;

  // Start-up: exec to the caller's first byte, beside `true` to its exit.
  {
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
    true_median_ms = Percentile(true_ms, 0.5);
    RatioRow("  start-up median vs true", Percentile(door_ms, 0.5), true_median_ms, "true", 1.8);
    std::fflush(stdout);
  }

  // The opening screen's system calls, under strace.
  {
    OpeningCalls o = TraceOpening();
    if (!o.traced) {
      Row("opening screen: write calls", "no trace (is strace installed?)", "", "", false);
    } else {
      Row("opening screen: write calls", Fmt("%.0f", o.writes) + Fmt(" for %.0f bytes", o.bytes),
          Fmt("%.0f timed steps", o.timed_steps), "<= timed steps + 1",
          o.writes <= o.timed_steps + 1);
      Row("opening screen: empty reads", Fmt("%.0f", o.empty_reads), "", "0", o.empty_reads == 0);
    }
    std::fflush(stdout);
  }

  // One door with a caller, the echo baseline and the busy loop side by side.
  Program door = StartDoor(1);
  Program echo = StartBaseline("echo_baseline", 3);
  Program busy = StartBaseline("busy_loop", 0);
  Program tick = StartBaseline("tick_loop", 3);
  WaitOpenings({&door}, 30);

  {
    Cpu d0 = CpuOf({&door}), b0 = CpuOf({&busy}), t0 = CpuOf({&tick});
    int64_t w0 = NowNs();
    sleep(static_cast<unsigned>(idle_s));
    double wall = static_cast<double>(NowNs() - w0) / 1e9;
    Cpu d1 = CpuOf({&door}), b1 = CpuOf({&busy}), t1 = CpuOf({&tick});
    Row(("idle CPU, " + std::to_string(idle_s) + " s waiting for a key").c_str(),
        CpuText(d0, d1, wall), "busy loop " + CpuText(b0, b1, wall), "< 0.2%",
        CpuPercent(d0, d1, wall) < 0.2);
    Row("", "", "55-ms poll " + CpuText(t0, t1, wall), "", true);
    std::fflush(stdout);
  }
  Stop(busy);
  HangUp(tick);

  {
    for (int i = 0; i < keys; ++i) {
      char key = (i % 2 == 0) ? 'x' : 8;  // a key, then its rub-out: the line stays short
      door.echo_ms.push_back(EchoOnce(door, key));
      echo.echo_ms.push_back(EchoOnce(echo, key));
      usleep(1000);
    }
    double dm = Percentile(door.echo_ms, 0.5), d99 = Percentile(door.echo_ms, 0.99);
    double em = Percentile(echo.echo_ms, 0.5), e99 = Percentile(echo.echo_ms, 0.99);
    Row(("echo median, " + std::to_string(keys) + " keys").c_str(), Fmt("%.3f ms", dm),
        Fmt("%.3f ms", em), "< 2 x baseline", dm < 2 * em);
    Row("echo 99th percentile", Fmt("%.3f ms (max %.3f)", d99, Percentile(door.echo_ms, 1.0)),
        Fmt("%.3f ms (max %.3f)", e99, Percentile(echo.echo_ms, 1.0)), "< 2 ms", d99 < 2.0);
    std::fflush(stdout);
  }

  {
    // The line's rate from DOOR.SYS: 38400 bit/s, 10 bits a character.
    constexpr double kCharMs = 10.0 * 1000.0 / 38400.0;
    size_t bytes = 0;
    double ms = PasteOnce(door, 4, &bytes);
    double line_ms = static_cast<double>(bytes - 1) * kCharMs;
    Row(Fmt("paste, %.0f keys in one write", static_cast<double>(bytes)).c_str(),
        Fmt("%.0f chars/s", 1000.0 * static_cast<double>(bytes) / ms) + Fmt(" (%.1f ms)", ms),
        Fmt("line rate %.0f chars/s", 1000.0 / kCharMs) + Fmt(" (%.1f ms)", line_ms),
        "within 5% of the line", ms <= 1.05 * line_ms);
    std::fflush(stdout);
  }

  {
    PaceResult r;
    while (r.intervals < want_intervals && r.replies < 200) Reply(door, r);
    std::vector<double> all = r.err150;
    all.insert(all.end(), r.err300.begin(), r.err300.end());
    double med = Percentile(all, 0.5), worst = Percentile(all, 1.0);
    Row(("pace error, " + std::to_string(r.intervals) + " steps").c_str(),
        Fmt("median %.3f, max %.3f ms", med, worst), "nominal 150 and 300 ms",
        "median < 1, max < 5 ms", med < 1.0 && worst < 5.0);
    Row("  150 ms steps (median / max err)",
        Fmt("%.3f / %.3f ms", Percentile(r.err150, 0.5), Percentile(r.err150, 1.0)), "", "", true);
    if (!r.err300.empty())
      Row("  450 ms typo branch (med / max)",
          Fmt("%.3f / %.3f ms", Percentile(r.err450, 0.5), Percentile(r.err450, 1.0)), "", "",
          true);
    Row(("whole reply vs its waits (" + std::to_string(r.replies) + ")").c_str(),
        Fmt("worst %.3f%%", r.worst_reply_pct), "", "< 0.5%", r.worst_reply_pct < 0.5);
    std::fflush(stdout);
  }

  {
    long dk = VmHwmKiB(door.pid), ek = VmHwmKiB(echo.pid);
    Row("peak resident memory (VmHWM)", Fmt("%.2f MiB", static_cast<double>(dk) / 1024.0),
        Fmt("echo: %.2f MiB", static_cast<double>(ek) / 1024.0), "< 4 MiB", dk >= 0 && dk < 4096);
    RatioRow("  VmHWM vs echo", static_cast<double>(dk), static_cast<double>(ek), "echo", 0);
    Pss dp = PssOf(door.pid), ep = PssOf(echo.pid);
    Row("PSS waiting for a key (smaps_rollup)", PssText(dp), "echo: " + PssText(ep), "", true);
    RatioRow("  PSS vs echo", static_cast<double>(dp.total), static_cast<double>(ep.total), "echo",
             0);
    std::fflush(stdout);
  }
  int code = HangUp(door);
  HangUp(echo);
  Row("exit code after hang-up", std::to_string(code), "", "0", code == 0);
  std::fflush(stdout);

  // The footprint goals, on separate starts of one door beside one echo.
  if (footprints > 0) {
    Footprint f = MeasureFootprints(footprints);
    echo_hwm_kib = f.echo_hwm_kib;
    echo_pss_kib = f.echo_pss_kib;
    std::string at = "footprint, " + std::to_string(footprints) + " starts (median): ";
    Row((at + "VmHWM").c_str(), MiB(f.door_hwm_kib), "echo: " + MiB(f.echo_hwm_kib), "< 4 MiB",
        f.door_hwm_kib < 4096);
    Row("  VmHWM vs echo", Fmt("%.2f x", f.hwm_ratio), "echo", "<= 1.5 x baseline",
        f.hwm_ratio <= 1.5);
    Row((at + "PSS").c_str(), MiB(f.door_pss_kib), "echo: " + MiB(f.echo_pss_kib), "", true);
    Row("  PSS vs echo", Fmt("%.2f x", f.pss_ratio), "echo", "<= 2.0 x baseline",
        f.pss_ratio <= 2.0);
    std::fflush(stdout);
  }

  // The sysop's screen drawn on a terminal.
  if (screen_starts > 0) {
    ScreenRows(screen_starts, screen_idle_s, true_median_ms, echo_hwm_kib, echo_pss_kib);
    std::fflush(stdout);
  }

  // Many nodes: every door with its own node folder and caller.
  if (nodes > 0) {
    std::vector<Program> doors, bases;
    doors.reserve(static_cast<size_t>(nodes));
    bases.reserve(static_cast<size_t>(nodes));
    for (int n = 1; n <= nodes; ++n) {
      doors.push_back(StartDoor(n));
      bases.push_back(StartBaseline("tick_loop", 3));
    }
    std::vector<Program*> all;
    for (auto& d : doors) all.push_back(&d);
    WaitOpenings(all, 120);
    std::vector<Program*> base_ptrs;
    for (auto& b : bases) base_ptrs.push_back(&b);
    Cpu d0 = CpuOf(all), b0 = CpuOf(base_ptrs);
    int64_t w0 = NowNs();
    sleep(static_cast<unsigned>(node_idle_s));
    double wall = static_cast<double>(NowNs() - w0) / 1e9;
    Cpu d1 = CpuOf(all), b1 = CpuOf(base_ptrs);
    std::string label = std::to_string(nodes) + " nodes: idle CPU, all";
    Row(label.c_str(), CpuText(d0, d1, wall), "55-ms poll " + CpuText(b0, b1, wall), "< 2%",
        CpuPercent(d0, d1, wall) < 2.0);
    std::fflush(stdout);
    // Round robin: each door waits idle between its own keys.
    for (int k = 0; k < node_keys; ++k) {
      char key = (k % 2 == 0) ? 'x' : 8;
      for (int n = 0; n < nodes; ++n) {
        doors[static_cast<size_t>(n)].echo_ms.push_back(
            EchoOnce(doors[static_cast<size_t>(n)], key));
        bases[static_cast<size_t>(n)].echo_ms.push_back(
            EchoOnce(bases[static_cast<size_t>(n)], key));
      }
    }
    double worst_d = 0, worst_b = 0;
    std::vector<double> every_d, every_b;
    for (auto& d : doors) {
      worst_d = std::max(worst_d, Percentile(d.echo_ms, 0.99));
      every_d.insert(every_d.end(), d.echo_ms.begin(), d.echo_ms.end());
    }
    for (auto& b : bases) {
      worst_b = std::max(worst_b, Percentile(b.echo_ms, 0.99));
      every_b.insert(every_b.end(), b.echo_ms.begin(), b.echo_ms.end());
    }
    Row((std::to_string(nodes) + " nodes: echo median, all").c_str(),
        Fmt("%.3f ms", Percentile(every_d, 0.5)), Fmt("%.3f ms", Percentile(every_b, 0.5)), "",
        true);
    Row((std::to_string(nodes) + " nodes: worst door's p99, " + std::to_string(node_keys) + " keys")
            .c_str(),
        Fmt("%.3f ms", worst_d), Fmt("%.3f ms", worst_b), "< 5 ms", worst_d < 5.0);
    long worst_hwm = 0;
    for (auto& d : doors) worst_hwm = std::max(worst_hwm, VmHwmKiB(d.pid));
    Row((std::to_string(nodes) + " nodes: largest VmHWM").c_str(),
        Fmt("%.2f MiB", static_cast<double>(worst_hwm) / 1024.0), "", "< 4 MiB", worst_hwm < 4096);
    long door_pss = 0, base_pss = 0;
    for (auto& d : doors) door_pss += PssOf(d.pid).total;
    for (auto& b : bases) base_pss += PssOf(b.pid).total;
    Row((std::to_string(nodes) + " nodes: PSS, all").c_str(), MiB(door_pss),
        "55-ms poll " + MiB(base_pss), "", true);
    RatioRow("  PSS, all, vs the polls", static_cast<double>(door_pss),
             static_cast<double>(base_pss), "55-ms poll", 0);
    int bad = 0;
    for (auto& d : doors)
      if (HangUp(d) != 0) ++bad;
    for (auto& b : bases) HangUp(b);
    Row((std::to_string(nodes) + " nodes: exit code 0 on hang-up").c_str(),
        std::to_string(nodes - bad) + " of " + std::to_string(nodes), "", "all", bad == 0);
  }
  std::printf("%s\n",
              missed == 0 ? "all goals met" : (std::to_string(missed) + " goal(s) missed").c_str());
  return missed == 0 ? 0 : 1;
}
