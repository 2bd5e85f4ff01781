// Key echo, one key at a time and as a paste.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "measures.h"

namespace bench {
namespace {

// What the door's line editor echoes for a letter or a Backspace, by its
// rules: a letter that lands in the last column is followed by a space and
// BS (the terminal's pending wrap settled as the PC's screen does); a
// Backspace at column 1 of a wrapped row goes up, right to the last column
// and clears that cell; a full line takes no more letters.
class LineEcho {
 public:
  explicit LineEcho(int column) : column_(column) {}
  std::string Key(char c) {
    if (c == '\b') {
      if (length_ == 0) return "";
      --length_;
      if (column_ > 1) {
        --column_;
        return "\b \b";
      }
      column_ = kWidth;
      return "\x1b[A\x1b[" + std::to_string(kWidth - 1) + "C\x1b[0K";
    }
    if (length_ >= kLimit) return "";
    ++length_;
    if (column_ < kWidth) {
      ++column_;
      return std::string(1, c);
    }
    column_ = 1;
    return std::string(1, c) + " \b";
  }

 private:
  static constexpr int kWidth = 80;
  static constexpr size_t kLimit = 255;  // the chat's turn line
  int column_;
  size_t length_ = 0;
};

// Control bytes as <hh>, for a message.
std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char b[8];
    std::snprintf(b, sizeof b, c < 32 || c > 126 ? "<%02x>" : "%c", c);
    out += b;
  }
  return out;
}

// Keys in one write, as a paste: rounds of 250 characters and 250
// Backspaces, so the line never fills but wraps three times each way. The
// line is empty and starts at column 1 (the opening ends with an empty line
// and the echo measure leaves its line empty). Returns the time from the
// write to the end of the whole echo, in ms.
double PasteOnce(Program& door, int rounds, size_t* bytes) {
  std::string paste, want;
  LineEcho line(1);
  for (int r = 0; r < rounds; ++r) paste += std::string(250, 'x') + std::string(250, '\b');
  for (char c : paste) want += line.Key(c);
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
  if (got != want) {
    size_t at = 0;
    while (at < want.size() && got[at] == want[at]) ++at;
    size_t from = at < 20 ? 0 : at - 20;
    Die("the paste's echo is not what was pasted: from byte " + std::to_string(from) + " came " +
        Shown(got.substr(from, 60)) + " where the editor echoes " + Shown(want.substr(from, 60)));
  }
  return Ms(t1 - t0);
}

// Which processor a program wakes on, and how deeply that one slept, moves
// an echo's time by more than the door's own work does: for the measure the
// door and the echo program share one processor and the caller has another.
// Affinities go back as they were at the end; on one processor nothing moves.
class SharedCpu {
 public:
  SharedCpu(pid_t a, pid_t b) : a_(a), b_(b) {
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) < 2) return;
    int programs = -1, caller = -1;
    for (int c = CPU_SETSIZE - 1; c >= 0 && caller < 0; --c) {
      if (!CPU_ISSET(c, &mine)) continue;
      (programs < 0 ? programs : caller) = c;
    }
    if (sched_getaffinity(a_, sizeof a_was_, &a_was_) != 0 ||
        sched_getaffinity(b_, sizeof b_was_, &b_was_) != 0)
      return;
    self_was_ = mine;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(programs, &one);
    if (sched_setaffinity(a_, sizeof one, &one) != 0 ||
        sched_setaffinity(b_, sizeof one, &one) != 0)
      Die("cannot put the door and the echo program on one processor");
    CPU_ZERO(&one);
    CPU_SET(caller, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) Die("cannot move the caller");
    pinned_ = true;
  }
  ~SharedCpu() {
    if (!pinned_) return;
    sched_setaffinity(a_, sizeof a_was_, &a_was_);
    sched_setaffinity(b_, sizeof b_was_, &b_was_);
    sched_setaffinity(0, sizeof self_was_, &self_was_);
  }
  SharedCpu(const SharedCpu&) = delete;
  SharedCpu& operator=(const SharedCpu&) = delete;

 private:
  pid_t a_, b_;
  cpu_set_t a_was_{}, b_was_{}, self_was_{};
  bool pinned_ = false;
};

}  // namespace

void MeasureEcho(Program& door, Program& echo, int keys) {
  SharedCpu shared(door.pid, echo.pid);
  for (int i = 0; i < keys; ++i) {
    char key = (i % 2 == 0) ? 'x' : 8;  // a key, then its rub-out: the line stays short
    // By turns which goes first, so that neither always follows the
    // caller's own 1-ms sleep.
    if (i % 4 < 2) door.echo_ms.push_back(EchoOnce(door, key));
    echo.echo_ms.push_back(EchoOnce(echo, key));
    if (i % 4 >= 2) door.echo_ms.push_back(EchoOnce(door, key));
    usleep(1000);
  }
  // The paste that follows starts on an empty line.
  if (keys % 2 != 0) {
    EchoOnce(door, 8);
    EchoOnce(echo, 8);
  }
  double dm = Percentile(door.echo_ms, 0.5), d99 = Percentile(door.echo_ms, 0.99);
  double em = Percentile(echo.echo_ms, 0.5), e99 = Percentile(echo.echo_ms, 0.99);
  Row("echo median, " + std::to_string(keys) + " keys", Fmt("%.3f ms", dm), Fmt("%.3f ms", em), "",
      true);
  RatioRow("  echo median vs the echo program", dm, em, "echo", 1.05);
  Row("echo 99th percentile", Fmt("%.3f ms (max %.3f)", d99, Percentile(door.echo_ms, 1.0)),
      Fmt("%.3f ms (max %.3f)", e99, Percentile(echo.echo_ms, 1.0)), "< 2 ms", d99 < 2.0);
}

void MeasurePaste(Program& door) {
  // The line's rate from DOOR.SYS: 38400 bit/s, 10 bits a character.
  constexpr double kCharMs = 10.0 * 1000.0 / 38400.0;
  size_t bytes = 0;
  double ms = PasteOnce(door, 4, &bytes);
  double line_ms = static_cast<double>(bytes - 1) * kCharMs;
  Row(Fmt("paste, %.0f keys in one write", static_cast<double>(bytes)).c_str(),
      Fmt("%.0f chars/s", 1000.0 * static_cast<double>(bytes) / ms) + Fmt(" (%.1f ms)", ms),
      Fmt("line rate %.0f chars/s", 1000.0 / kCharMs) + Fmt(" (%.1f ms)", line_ms),
      "within 5% of the line", ms <= 1.05 * line_ms);
}

}  // namespace bench
