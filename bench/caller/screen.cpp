// The sysop's screen drawn: the door with a pseudo-terminal as its standard
// input and output.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "measures.h"

namespace bench {
namespace {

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
ScreenRun ScreenOf(const std::string& term, int starts, int idle_s) {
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

}  // namespace

// The screen's figures beside the baselines of the same run, and what
// ncurses adds to the plain ANSI driver.
void MeasureScreen(int starts, int idle_s, double true_ms, long echo_hwm_kib, long echo_pss_kib) {
  // A type that every terminfo database has, and none at all: then the door
  // does not load ncurses. (A type that terminfo does not know loads it to
  // ask, and then draws with the VT100 driver too.)
  ScreenRun curses = ScreenOf("xterm-256color", starts, idle_s);
  ScreenRun vt = ScreenOf("", starts, idle_s);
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

}  // namespace bench
