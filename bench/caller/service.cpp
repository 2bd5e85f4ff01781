// The door as a web service: systemd-socket-activate --inetd --accept (as a
// socket unit with Accept=yes) starts a door for each connection, its line
// the connection (--com1=stdio,ws, no drop file), and that many WebSocket
// callers are in their calls at once, idle past the opening; beside them,
// as many doors on stdio lines with drop files, the same calls without the
// service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "measures.h"

namespace bench {
namespace {

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Die("no free port");
  close(s);
  return ntohs(a.sin_port);
}

int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return s;
}

void SendAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) Die("a door hung up");
    at += static_cast<size_t>(n);
  }
}

// A caller's WebSocket: `wire` is what came and is not yet a whole frame;
// the door's bytes (its binary frames' payload) go to the Program's `seen`.
struct WsCaller {
  Program p;
  std::string wire;
  bool upgraded = false;
};

// Reads what is there; false when the door hung up.
bool Take(WsCaller& c) {
  char buf[8192];
  ssize_t n = read(c.p.fd, buf, sizeof buf);
  if (n <= 0) return false;
  c.wire.append(buf, static_cast<size_t>(n));
  if (!c.upgraded) {
    size_t end = c.wire.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    if (c.wire.rfind("HTTP/1.1 101 ", 0) != 0)
      Die("the upgrade was refused: " + c.wire.substr(0, end));
    c.wire.erase(0, end + 4);
    c.upgraded = true;
  }
  for (;;) {
    if (c.wire.size() < 2) return true;
    auto b = [&](size_t i) { return static_cast<uint8_t>(c.wire[i]); };
    size_t length = b(1) & 0x7F, at = 2;
    if (length == 126) {
      if (c.wire.size() < 4) return true;
      length = (size_t{b(2)} << 8) | b(3);
      at = 4;
    } else if (length == 127) {
      Die("a frame longer than the door ever sends");
    }
    if (c.wire.size() < at + length) return true;
    if ((b(0) & 0x0F) == 2) c.p.seen.append(c.wire, at, length);
    c.wire.erase(0, at + length);
  }
}

// One key as a browser sends it: a masked binary frame.
void SendKey(WsCaller& c, char key) {
  std::string f = {static_cast<char>(0x82), static_cast<char>(0x81), 0x12, 0x34, 0x56, 0x78};
  f += static_cast<char>(key ^ 0x12);
  SendAll(c.p.fd, f);
}

double WsEcho(WsCaller& c, char key) {
  std::string want = key == 8 ? std::string("\b \b") : std::string(1, key);
  size_t from = c.p.seen.size();
  int64_t t0 = NowNs();
  SendKey(c, key);
  while (c.p.seen.size() < from + want.size()) {
    pollfd fd{c.p.fd, POLLIN, 0};
    if (poll(&fd, 1, 5000) <= 0) Die("a service door: no echo within 5 s");
    if (!Take(c)) Die("a service door hung up while echoing");
  }
  int64_t t1 = NowNs();
  if (c.p.seen.compare(from, std::string::npos, want) != 0) Die("a service door: a wrong echo");
  return Ms(t1 - t0);
}

// Until every caller's opening is through and all have been quiet 300 ms.
void WaitWsOpenings(std::vector<WsCaller>& callers, int timeout_s) {
  int64_t deadline = NowNs() + int64_t{timeout_s} * 1000000000;
  int64_t quiet_since = NowNs();
  std::vector<pollfd> fds;
  for (;;) {
    bool all = true;
    for (auto& c : callers) all = all && OpeningDone(c.p.seen);
    if (all && NowNs() - quiet_since > 300000000) return;
    if (NowNs() > deadline) Die("a service door did not finish its opening screen in time");
    fds.clear();
    for (auto& c : callers) fds.push_back({c.p.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    quiet_since = NowNs();
    for (size_t i = 0; i < fds.size(); ++i)
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Take(callers[i]))
        Die("a service door hung up in its opening");
  }
}

// The processes systemd-socket-activate started that still run.
std::vector<pid_t> Children(pid_t parent) {
  std::ifstream f("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                  "/children");
  std::vector<pid_t> out;
  pid_t pid;
  while (f >> pid) out.push_back(pid);
  return out;
}

// systemd-socket-activate listens until it is told to end: a run that dies
// midway (Die exits) ends it too; the doors end as their callers' ends close.
pid_t service_pid = -1;
void EndService() {
  if (service_pid > 0) kill(service_pid, SIGTERM);
}

long PssSum(const std::vector<Program*>& ps) {
  long sum = 0;
  for (Program* p : ps) sum += PssOf(p->pid).total;
  return sum;
}

}  // namespace

void MeasureService(int callers, int keys, int idle_s) {
  std::string n = std::to_string(callers);
  // The same calls on stdio lines, each door with its drop file.
  std::vector<Program> stdio;
  stdio.reserve(static_cast<size_t>(callers));
  for (int node = 1; node <= callers; ++node) stdio.push_back(StartStdioDoor(node));
  std::vector<Program*> stdio_ptrs;
  for (auto& d : stdio) stdio_ptrs.push_back(&d);
  WaitOpenings(stdio_ptrs, 180);
  long stdio_pss = PssSum(stdio_ptrs);
  for (auto& d : stdio) HangUp(d);

  int port = FreePort();
  std::string listen = "--listen=127.0.0.1:" + std::to_string(port);
  Program service;
  service.name = "systemd-socket-activate";
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  service.pid = Spawn(
      {"systemd-socket-activate", "--inetd", "--accept", listen, setup.door, "--com1=stdio,ws",
       "--caller=Anna Berg", "--no-screen", "--log=" + setup.work_dir + "/service.log"},
      {}, null_fd, 0, setup.work_dir + "/service.err");
  close(null_fd);
  service_pid = service.pid;
  std::atexit(EndService);
  int64_t deadline = NowNs() + 5000000000LL;
  int probe;
  while ((probe = Connect(port)) < 0) {
    if (NowNs() > deadline)
      Die("systemd-socket-activate never listened on port " + std::to_string(port));
    usleep(10000);
  }
  // The probe's door reads end of line at once and ends.
  close(probe);
  std::vector<WsCaller> ws(static_cast<size_t>(callers));
  std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: binary\r\n\r\n";
  for (auto& c : ws) {
    c.p.name = "vuffel on stdio,ws";
    c.p.door = true;
    c.p.fd = Connect(port);
    if (c.p.fd < 0) Die("a caller could not connect to the service");
    SendAll(c.p.fd, upgrade);
  }
  WaitWsOpenings(ws, 180);
  // The probe's door may still be on its way out.
  std::vector<pid_t> pids = Children(service.pid);
  for (deadline = NowNs() + 2000000000LL; pids.size() > ws.size() && NowNs() < deadline;
       pids = Children(service.pid))
    usleep(10000);
  if (pids.size() != ws.size())
    Die(std::to_string(pids.size()) + " doors run for " + n + " callers");
  std::vector<Program> doors(pids.size());
  std::vector<Program*> all = {&service};
  for (size_t i = 0; i < pids.size(); ++i) {
    doors[i].pid = pids[i];
    all.push_back(&doors[i]);
  }

  Cpu c0 = CpuOf(all);
  int64_t w0 = NowNs();
  sleep(static_cast<unsigned>(idle_s));
  double wall = static_cast<double>(NowNs() - w0) / 1e9;
  Cpu c1 = CpuOf(all);
  Row(n + " WebSocket callers: idle CPU, all", CpuText(c0, c1, wall), "", "< 2%",
      CpuPercent(c0, c1, wall) < 2.0);

  // Each caller a key in turn, so that every door waits idle between its own.
  std::vector<double> every;
  for (int k = 0; k < keys; ++k)
    for (auto& c : ws) every.push_back(WsEcho(c, k % 2 == 0 ? 'x' : 8));
  double p99 = Percentile(every, 0.99);
  Row(n + " WebSocket callers: echo median", Fmt("%.3f ms", Percentile(every, 0.5)), "", "", true);
  Row(n + " WebSocket callers: echo p99", Fmt("%.3f ms", p99), "", "< 5 ms", p99 < 5.0);

  std::vector<Program*> door_ptrs(all.begin() + 1, all.end());
  long service_pss = PssSum(door_ptrs);
  Row(n + " WebSocket callers: PSS, all", MiB(service_pss), n + " on stdio " + MiB(stdio_pss), "",
      true);
  RatioRow("  PSS vs doors on stdio", static_cast<double>(service_pss),
           static_cast<double>(stdio_pss), "stdio", 1.5);

  // Every caller hangs up: each door sees its carrier go and ends.
  for (auto& c : ws) close(c.p.fd);
  deadline = NowNs() + 10000000000LL;
  while (!Children(service.pid).empty() && NowNs() < deadline) usleep(10000);
  size_t left = Children(service.pid).size();
  Row(n + " WebSocket callers: hang-up ends", std::to_string(ws.size() - left) + " of " + n, "",
      "all", left == 0);
  for (pid_t pid : Children(service.pid)) kill(pid, SIGKILL);
  kill(service.pid, SIGTERM);
  waitpid(service.pid, nullptr, 0);
  service_pid = -1;
}

}  // namespace bench
