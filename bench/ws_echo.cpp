// Echo through the WebSocket line beside the raw TCP line, in one run:
// two doors at 115200 bit/s, one on listen:PORT,raw and one on
// listen:PORT,ws, each past its opening screen; keys go to them by turns,
// one at a time (a letter, then Backspace), each timed from its write to
// the end of its whole echo. The WebSocket key is a masked frame as a
// browser sends it, its echo the payload of the door's frames.
//
//   bench_ws_echo DOOR WORK [KEYS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "door/dropfile.h"

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "bench_ws_echo: %s\n", why.c_str());
  std::exit(2);
}

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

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

// The sample caller on COM1: at 115200 bit/s, in WORK/NAME/home.
std::string MakeHome(const std::string& work, const std::string& name) {
  std::string home = work + "/" + name + "/home";
  mkdir((work + "/" + name).c_str(), 0755);
  mkdir(home.c_str(), 0755);
  mkdir((home + "/NODE1").c_str(), 0755);
  std::ofstream f(home + "/NODE1/DOOR.SYS", std::ios::binary);
  // The sample caller's values where the door's table has them; the other
  // lines as a BBS fills them.
  std::vector<std::string> lines = {"",    "0",     "8",        "1",         "",      "Y",     "N",
                                    "Y",   "Y",     "",         "Sundsvall", "060-1", "060-2", "",
                                    "100", "42",    "12/22/26", "3600",      "",      "GR",    "25",
                                    "N",   "1,2,3", "1",        "12/31/99",  "7",     "Z",     "3",
                                    "12",  "0",     "9999",     "04/01/80"};
  const std::pair<DropField, const char*> values[] = {{DropField::kPort, "COM1:"},
                                                      {DropField::kRate, "115200"},
                                                      {DropField::kName, "Anna Berg"},
                                                      {DropField::kMinutes, "60"}};
  for (const auto& [field, text] : values) {
    if (lines.size() < kDoorSys.Line(field)) lines.resize(kDoorSys.Line(field));
    lines[kDoorSys.Line(field) - 1] = text;
  }
  for (const std::string& l : lines) f << l << "\r\n";
  return home;
}

pid_t StartDoor(const std::string& door, const std::string& home, const std::string& line,
                const std::string& err) {
  std::vector<std::string> env = {"VUFFEL_COM1=" + line, "VIRVELIN=C:\\", "VUFFEL_DRIVE_C=" + home};
  std::vector<char*> ev;
  for (auto& s : env) ev.push_back(s.data());
  ev.push_back(nullptr);
  std::string program = door, node = "/N1";
  char* av[] = {program.data(), node.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av, ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) Die("cannot start " + door + ": " + std::strerror(rc));
  return pid;
}

int ConnectTo(int port) {
  int64_t deadline = NowNs() + 10'000'000'000;
  while (NowNs() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int on = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return s;
    }
    close(s);
    usleep(20000);
  }
  Die("the door never listened on port " + std::to_string(port));
}

void WriteAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n <= 0) Die("a door hung up");
    at += static_cast<size_t>(n);
  }
}

// One side of the run: what the caller reads is `wire`; `seen` is the
// door's bytes (for the WebSocket line, its frames' payload).
struct Line {
  const char* name = "";
  int fd = -1;
  bool ws = false;
  std::string wire, seen;
  std::vector<double> ms;

  void Read(int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) Die(std::string(name) + ": the door hung up");
    wire.append(buf, static_cast<size_t>(n));
    if (!ws) {
      seen += wire;
      wire.clear();
      return;
    }
    // Unmasked server frames: the payload of each whole one.
    for (;;) {
      if (wire.size() < 2) return;
      auto b = [&](size_t i) { return static_cast<uint8_t>(wire[i]); };
      size_t length = b(1) & 0x7F, at = 2;
      if (length == 126) {
        if (wire.size() < 4) return;
        length = (size_t{b(2)} << 8) | b(3);
        at = 4;
      } else if (length == 127) {
        Die("a frame longer than the door ever sends");
      }
      if (wire.size() < at + length) return;
      if ((b(0) & 0x0F) == 2) seen.append(wire, at, length);
      wire.erase(0, at + length);
    }
  }

  void Send(const std::string& key) {
    if (!ws) {
      WriteAll(fd, key);
      return;
    }
    std::string f;
    f += static_cast<char>(0x82);
    f += static_cast<char>(0x80 | key.size());
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < key.size(); ++i) f += static_cast<char>(key[i] ^ mask[i % 4]);
    WriteAll(fd, f);
  }

  // One key, timed to the end of its whole echo.
  void Key(const std::string& key, const std::string& echo) {
    size_t want = seen.size() + echo.size();
    int64_t t0 = NowNs();
    Send(key);
    while (seen.size() < want) {
      if (NowNs() - t0 > 5'000'000'000) Die(std::string(name) + ": no echo within 5 s");
      Read(100);
    }
    if (seen.compare(want - echo.size(), echo.size(), echo) != 0)
      Die(std::string(name) + ": a wrong echo");
    ms.push_back(static_cast<double>(NowNs() - t0) / 1e6);
  }
};

void WaitOpening(Line& line) {
  int64_t deadline = NowNs() + 30'000'000'000;
  for (;;) {
    size_t at = line.seen.find("pratstund:");
    if (at != std::string::npos && line.seen.find("!\r\n\r\n", at) != std::string::npos) break;
    if (NowNs() > deadline) Die(std::string(line.name) + ": no opening screen in 30 s");
    line.Read(200);
  }
  // The greeting's colour follows; the opening is over once the line has
  // been quiet for 300 ms.
  int64_t quiet_since = NowNs();
  while (NowNs() - quiet_since < 300'000'000) {
    size_t before = line.seen.size();
    line.Read(50);
    if (line.seen.size() != before) quiet_since = NowNs();
  }
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: bench_ws_echo DOOR WORK [KEYS]");
  std::string door = argv[1], work = argv[2];
  int keys = argc > 3 ? std::atoi(argv[3]) : 2000;
  if (keys < 2) Die("KEYS must be 2 or more");
  signal(SIGPIPE, SIG_IGN);

  int raw_port = FreePort();
  pid_t raw_pid = StartDoor(door, MakeHome(work, "raw"),
                            "listen:" + std::to_string(raw_port) + ",raw", work + "/raw.err");
  int ws_port = FreePort();
  pid_t ws_pid = StartDoor(door, MakeHome(work, "ws"), "listen:" + std::to_string(ws_port) + ",ws",
                           work + "/ws.err");
  Line raw;
  raw.name = "raw TCP (listen:,raw)";
  raw.fd = ConnectTo(raw_port);
  Line ws;
  ws.name = "WebSocket (listen:,ws)";
  ws.fd = ConnectTo(ws_port);
  ws.ws = true;
  WriteAll(ws.fd,
           "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Protocol: binary\r\n\r\n");
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (read(ws.fd, &c, 1) != 1) Die("no answer to the upgrade");
    head += c;
  }
  if (head.rfind("HTTP/1.1 101 ", 0) != 0) Die("the upgrade was refused: " + head);
  WaitOpening(raw);
  WaitOpening(ws);

  // A letter and its rub-out by turns, so that the line never fills; the
  // two lines by turns, 1 ms apart.
  for (int i = 0; i < keys; ++i) {
    bool letter = i % 2 == 0;
    std::string key = letter ? "a" : "\x7f";
    std::string echo = letter ? "a" : "\b \b";
    raw.Key(key, echo);
    usleep(1000);
    ws.Key(key, echo);
    usleep(1000);
  }
  kill(raw_pid, SIGTERM);
  kill(ws_pid, SIGTERM);
  close(raw.fd);
  close(ws.fd);
  waitpid(raw_pid, nullptr, 0);
  waitpid(ws_pid, nullptr, 0);

  double raw_median = Percentile(raw.ms, 0.5), ws_median = Percentile(ws.ms, 0.5);
  std::printf(
      "echo through the WebSocket line beside the raw TCP line: %d keys each by turns, "
      "115200 bit/s\n",
      keys);
  std::printf("| line | echo median | 99th percentile |\n|---|---|---|\n");
  for (const Line* l : {&raw, &ws})
    std::printf("| %s | %.3f ms | %.3f ms |\n", l->name, Percentile(l->ms, 0.5),
                Percentile(l->ms, 0.99));
  double ratio = ws_median / raw_median;
  std::printf("WebSocket vs raw TCP, median: %.2f x (goal: within 1.2 x): %s\n", ratio,
              ratio <= 1.2 ? "met" : "MISSED");
  return 0;
}
