#include "harness.h"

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

namespace bench {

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

int64_t last_spawn_ns = 0;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra,
            int line_fd, int line_target, const std::string& err_path, int tty_fd,
            bool line_on_stdout) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, line_fd, line_target);
  if (tty_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, tty_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, tty_fd, 1);
  } else {
    if (line_target != 0) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (line_on_stdout)
      posix_spawn_file_actions_adddup2(&fa, line_fd, 1);
    else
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

Setup setup;

void MakeNode(int node) {
  MakeNodeIn(setup.work_dir + "/home", node);
}

void MakeNodeIn(const std::string& home, int node) {
  std::string dir = home + "/NODE" + std::to_string(node);
  mkdir(home.c_str(), 0755);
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

std::vector<std::string> DoorEnv(const std::string& line) {
  return {"VUFFEL_COM1=" + line, "VIRVELIN=C:\\", "VUFFEL_DRIVE_C=" + setup.work_dir + "/home"};
}

namespace {

// A door on node `node` whose line is `line`, the caller's end of a TCP pair
// given to it as descriptor `target` (and as standard output too for stdio).
Program StartDoorOn(int node, const char* name, const std::string& line, int target,
                    std::vector<std::string> env_extra, int tty_fd) {
  MakeNode(node);
  Program p;
  p.name = name;
  p.door = true;
  int theirs = -1;
  TcpPair(&p.fd, &theirs);
  std::vector<std::string> env = DoorEnv(line);
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  p.pid = Spawn({setup.door, "/N" + std::to_string(node)}, env, theirs, target,
                setup.work_dir + "/door" + std::to_string(node) + ".err", tty_fd, target == 0);
  close(theirs);
  return p;
}

}  // namespace

Program StartDoor(int node, int tty_fd, const std::string& term) {
  std::vector<std::string> env;
  if (tty_fd >= 0) env = {"TERM=" + term, "LANG=C.UTF-8"};
  return StartDoorOn(node, "vuffel", "fd:3", 3, env, tty_fd);
}

Program StartStdioDoor(int node) {
  return StartDoorOn(node, "vuffel on stdio", "stdio", 0, {}, -1);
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

bool ReadSome(Program& p, int timeout_ms, std::string* into) {
  pollfd fd{p.fd, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  ssize_t n = read(p.fd, buf, sizeof buf);
  if (n <= 0) return false;
  into->append(buf, static_cast<size_t>(n));
  return true;
}

// The colour for the caller's lines follows the greeting at once.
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

namespace {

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
// The third figure is how many times it was given the processor: a process
// that sleeps between wake-ups runs once a wake-up.
double RunSeconds(pid_t pid, long long* slices) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1, waited = 0, runs = 0;
  if (!(f >> ns >> waited >> runs)) return NAN;
  *slices += runs;
  return static_cast<double>(ns) / 1e9;
}

}  // namespace

Cpu CpuOf(const std::vector<Program*>& ps) {
  Cpu c;
  for (Program* p : ps) {
    c.stat += CpuSeconds(p->pid);
    c.run += RunSeconds(p->pid, &c.slices);
  }
  return c;
}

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

// Each shared page counts as its share among the processes that map it, so
// the sum over many doors is what they cost together.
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

namespace {
int missed = 0;
}  // namespace

void Row(const std::string& what, const std::string& door, const std::string& base,
         const std::string& goal, bool ok) {
  std::printf("%-38s %-30s %-34s %-22s %s\n", what.c_str(), door.c_str(), base.c_str(),
              goal.c_str(), ok ? "ok" : "MISSED");
  std::fflush(stdout);
  if (!ok) ++missed;
}

int Missed() {
  return missed;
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

void RatioRow(const std::string& what, double figure, double baseline, const char* base_name,
              double goal) {
  double r = baseline > 0 ? figure / baseline : NAN;
  Row(what, Fmt("%.2f x", r), base_name, goal > 0 ? Fmt("<= %.2f x baseline", goal) : "",
      goal <= 0 || r <= goal);
}

int ArgInt(int argc, char** argv, const char* name, int fallback) {
  for (int i = 4; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace bench
