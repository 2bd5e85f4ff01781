// The call log on a POSIX host: the file named by VUFFEL_LOG (no log when
// it is unset or empty). Every line is one write() on a descriptor opened
// for that line with O_APPEND, so lines from several nodes sharing the file
// never mix, and a log renamed away by the sysop is made anew at the next
// line.
//
// Nothing about the log may hold the door up or stop it: the open is
// non-blocking (a FIFO nobody reads fails at once, one whose reader lags
// refuses the line instead of waiting), a failed open or write just leaves
// the line out (a regular file gets back what a short write put in), and
// SIGPIPE is ignored. It refuses a symbolic link as its
// last component (O_NOFOLLOW): the door usually runs as root on every node,
// and following a link planted in a shared directory would let anyone append
// a caller's name to any file. Block devices and directories are refused
// too; regular files, FIFOs and character devices (a terminal, /dev/null)
// are taken. A stalled network file system can still stall an open or a
// write, as it stalls any file access; the log belongs on a local disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/pc/log_line.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

bool path_read = false;
std::string log_path;  // empty: no log

// The crash line's text, ready before any crash: a signal handler may not
// allocate.
constexpr size_t kCrashTextMax = 1024;
char crash_text[kCrashTextMax];
volatile std::sig_atomic_t crash_length = 0;
// The zone's offset when a line was last made, for the crash line's stamp
// (working it out again needs the time zone rules, which a handler may not
// read).
volatile int32_t crash_offset_s = 0;

const std::string& LogPath() {
  if (!path_read) {
    path_read = true;
    log_path = HostSetting("VUFFEL_LOG").value_or("");
  }
  return log_path;
}

// The local clock now, the zone's offset kept for a crash line; false when
// there is no log.
bool LogClock(int64_t& utc_s, int32_t& offset_s) {
  if (LogPath().empty()) return false;
  LocalClock(utc_s, offset_s);
  crash_offset_s = offset_s;
  return true;
}

// The log to itself for the few microseconds of one line, never waited for
// long: a node that holds it (or is stopped while holding it) must not hold
// the others up, so after 2 ms the line goes in without it.
bool TryLock(int fd) {
  for (int tries = 0; tries < 20; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Whether the log (open for appending only) ends with a line end, or is
// empty; true when that cannot be seen.
bool EndsALine(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size == 0) return true;
  const int reader =
      open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (reader < 0) return true;
  struct stat seen {};
  char last = '\n';
  if (fstat(reader, &seen) == 0 && seen.st_ino == st.st_ino && seen.st_dev == st.st_dev &&
      pread(reader, &last, 1, st.st_size - 1) != 1)
    last = '\n';
  close(reader);
  return last == '\n';
}

// Opens the log, writes the line in one write and closes it again. A line
// is in the log whole or not at all: a write that comes short (a full disk,
// a file-size limit) is not finished, since a second write could land
// after another node's line, but taken back out again, unless another line
// followed it meanwhile. Where that cannot be done, the next line starts
// on a line of its own. Async-signal-safe.
void AppendLine(const char* line, size_t n) {
  const int fd =
      open(log_path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    ssize_t written = write(fd, line, n);
    (void)written;  // a line that does not go in is left out
    close(fd);
    return;
  }
  // Released by the close. Without it, another node's line may be going in
  // at this moment: its end is not looked at, and nothing is taken back,
  // since that could cut the other line. The one write keeps this line whole
  // either way.
  const bool locked = TryLock(fd);
  // After a line cut short that could not be taken back: a fresh line.
  char text[pc::kLogLineMax + 1];
  size_t length = 0;
  if (locked && !EndsALine(fd)) text[length++] = '\n';
  std::memcpy(text + length, line, n);
  length += n;
  const ssize_t written = write(fd, text, length);
  if (locked && written > 0 && static_cast<size_t>(written) < length) {
    const off_t end = lseek(fd, 0, SEEK_CUR);  // where this write left off
    if (end >= written && fstat(fd, &st) == 0 && st.st_size == end) {
      const int undone = ftruncate(fd, end - written);
      (void)undone;  // else the next line starts afresh
    }
  }
  close(fd);
}

struct SignalNaming {
  int sig;
  const char* name;
};
constexpr SignalNaming kSignalNames[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},       {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},       {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},     {SIGSTKFLT, "SIGSTKFLT"}, {SIGPWR, "SIGPWR"},
    {SIGXCPU, "SIGXCPU"}, {SIGHUP, "SIGHUP"},   {SIGTERM, "SIGTERM"},     {SIGINT, "SIGINT"},
};

// The signal's name (SIGRTMIN+3 for a real-time one, counted from the first),
// into `out`; its length. Async-signal-safe.
size_t SignalName(int sig, char* out) {
  const char* name = "SIGNAL";
  for (const SignalNaming& n : kSignalNames)
    if (n.sig == sig) name = n.name;
  size_t len = 0;
  int rt = sig - SIGRTMIN;
  if (rt >= 0 && sig <= SIGRTMAX) name = "SIGRTMIN";
  for (const char* p = name; *p != '\0'; ++p) out[len++] = *p;
  if (rt > 0 && sig <= SIGRTMAX) {
    out[len++] = '+';
    if (rt >= 10) out[len++] = static_cast<char>('0' + rt / 10);
    out[len++] = static_cast<char>('0' + rt % 10);
  }
  return len;
}

}  // namespace

void LogReset() {
  path_read = false;
  log_path.clear();
  crash_length = 0;
}

void LogAtCrash(int sig) {
  if (crash_length == 0 || log_path.empty()) return;
  char text[kCrashTextMax + 16];
  size_t n = static_cast<size_t>(crash_length);
  std::memcpy(text, crash_text, n);
  n += SignalName(sig, text + n);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char line[pc::kLogLineMax];
  AppendLine(line, pc::FormatLogLine(now.tv_sec, crash_offset_s, std::string_view(text, n), line));
}

}  // namespace posix

void LogAppend(std::string_view text) {
  int64_t utc_s = 0;
  int32_t offset_s = 0;
  if (!posix::LogClock(utc_s, offset_s)) return;
  char line[pc::kLogLineMax];
  posix::AppendLine(line, pc::FormatLogLine(utc_s, offset_s, text, line));
}

void LogCrashText(std::string_view text) {
  int64_t utc_s = 0;
  int32_t offset_s = 0;
  if (!posix::LogClock(utc_s, offset_s)) return;
  // Set in two steps, so that a crash in between finds no half-copied text.
  posix::crash_length = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t n = text.size() < posix::kCrashTextMax ? text.size() : posix::kCrashTextMax;
  std::memcpy(posix::crash_text, text.data(), n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  posix::crash_length = static_cast<std::sig_atomic_t>(n);
}
