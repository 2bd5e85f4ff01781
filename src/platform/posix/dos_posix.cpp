// Environment, command line, text files, time, idle calls and the end of the
// program on a POSIX host.
#include "platform/posix/dos_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/env_match.h"
#include "platform/pc/io_space.h"
#include "platform/pc/text_lines.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/host_io.h"
#include "platform/posix/line_host.h"
#include "platform/posix/posix_internal.h"

extern char** environ;

namespace posix {
namespace {

std::vector<std::string> args;

std::function<int64_t()> wall_clock;

int64_t WallUs() {
  if (wall_clock) return wall_clock();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Local time of day in microseconds since midnight, and its broken-down form.
int64_t LocalUsInDay(tm* out = nullptr) {
  int64_t now = WallUs();
  time_t secs = static_cast<time_t>(now / 1000000);
  int64_t frac = now % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  tm t{};
  localtime_r(&secs, &t);
  if (out != nullptr) *out = t;
  return ((t.tm_hour * 60LL + t.tm_min) * 60 + t.tm_sec) * 1000000 + frac;
}

std::mt19937_64 rng{1};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` spelled `name`: exactly, or else the first (in byte
// order) that differs only in case.
std::optional<std::string> FindEntry(const std::string& dir, const std::string& name) {
  std::string base = dir.empty() ? "." : dir;
  std::string joined = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
  if (name == "." || name == ".." || Exists(joined)) return name;
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (SameIgnoringCase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  closedir(d);
  return best;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

struct OpenFile {
  bool writing = false;
  std::unique_ptr<pc::TextLineReader> reader;
  int fd = -1;
  std::string temp;
  std::string target;
  bool failed = false;
};
std::map<int, OpenFile> files;
int next_handle = 1;

OpenFile* Find(const TextFile& f) {
  auto it = files.find(f.handle);
  return it == files.end() ? nullptr : &it->second;
}

bool ReadWhole(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

bool WriteWhole(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int IdleBlockMs(bool on_terminal, bool lines_quiet, bool program_busy) {
  // A program that did work since its last idle call (took a byte from its
  // ring, sent one) or has a key waiting may have more to do at once: the
  // bytes its driver already took are no news to any descriptor, so a sleep
  // would hold them back.
  if (program_busy) return 0;
  // Waking on every tick costs each waiting node a little processor time,
  // and many nodes on one machine add it up. While only a descriptor or a
  // signal can bring news, a limit of minutes seen up to a second late is
  // no loss. Output waiting for a slow caller, modem lines read by polling
  // and the sysop terminal's key timing keep the tick.
  return on_terminal || !lines_quiet ? kTickMs : kQuietIdleMs;
}

namespace {

// The program's activity count when its last idle call ended.
uint32_t activity_at_idle = 0;

// Blocks until a key, a line byte, a signal or the next timer tick (longer
// while nothing but those can happen); only looks when the program did
// something since its last idle call.
void IdleWait() {
  pc::Boundary();
  ConsoleDraw();
  bool busy = pc::ProgramActivity() != activity_at_idle || pc::KeyWaiting();
  int ms = IdleBlockMs(ConsoleOnTerminal(), LinesQuiet(), busy);
  ServiceUntil(MonotonicNs() + ms * 1000000LL, true);
  pc::Boundary();
  activity_at_idle = pc::ProgramActivity();
}

bool exiting = false;

}  // namespace

void SetArgs(int argc, char** argv) {
  InstallSignalHandlers();
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
}

std::optional<std::string> ResolveDosPath(std::string_view dos_path, bool for_create) {
  std::string dir;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const char* root = std::getenv((std::string("VUFFEL_DRIVE_") + letter).c_str());
    if (root == nullptr || *root == '\0') return std::nullopt;
    dir = root;
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    dir = "/";
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.empty()) return dir.empty() ? std::nullopt : std::optional<std::string>(dir);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::optional<std::string> found = FindEntry(dir, parts[i]);
    if (!found) {
      if (for_create && i + 1 == parts.size()) return Join(dir, parts[i]);
      return std::nullopt;
    }
    dir = Join(dir, *found);
  }
  return dir;
}

int32_t TicksInDay(int64_t us_in_day) {
  constexpr int64_t kUsPerDay = 86400LL * 1000000;
  us_in_day %= kUsPerDay;
  if (us_in_day < 0) us_in_day += kUsPerDay;
  return static_cast<int32_t>(us_in_day * kBiosTicksPerDay / kUsPerDay);
}

void SetWallClock(std::function<int64_t()> now_us) {
  wall_clock = std::move(now_us);
}

void RandomReset(uint64_t seed) {
  rng.seed(seed);
}

}  // namespace posix

// --- Environment and command line ---

CountedString EnvValue(const CountedString& name) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return pc::MatchEnv(entries, name);
}

int ArgCount() {
  return static_cast<int>(posix::args.size());
}

CountedString ArgText(int i) {
  if (i < 1 || i > ArgCount()) return {};
  return CountedString(std::string_view(posix::args[static_cast<size_t>(i - 1)]));
}

// --- Text files ---

bool TextOpenRead(TextFile& f, const CountedString& path) {
  pc::Boundary();
  f.handle = -1;
  auto host = posix::ResolveDosPath(path.View(), false);
  if (!host) return false;
  int fd = open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string content;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && posix::ReadWhole(fd, content);
  close(fd);
  if (!ok) return false;
  posix::OpenFile of;
  of.reader = std::make_unique<pc::TextLineReader>(std::move(content));
  f.handle = posix::next_handle++;
  posix::files.emplace(f.handle, std::move(of));
  return true;
}

bool TextCreate(TextFile& f, const CountedString& path) {
  pc::Boundary();
  posix::InstallSignalHandlers();  // a file size limit must fail a write, not kill
  f.handle = -1;
  auto host = posix::ResolveDosPath(path.View(), true);
  if (!host) return false;
  struct stat st {};
  if (stat(host->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  // The new file is made beside the old one so that the rename is atomic.
  size_t slash = host->rfind('/');
  std::string dir = slash == std::string::npos ? "" : host->substr(0, slash + 1);
  std::string name = slash == std::string::npos ? *host : host->substr(slash + 1);
  std::string temp = dir + "." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  posix::OpenFile of;
  of.writing = true;
  of.fd = fd;
  of.temp = temp;
  of.target = *host;
  f.handle = posix::next_handle++;
  posix::files.emplace(f.handle, std::move(of));
  return true;
}

bool TextReadLine(TextFile& f, CountedString& s, uint8_t max, RawLine* raw) {
  posix::OpenFile* of = posix::Find(f);
  if (of == nullptr || of->writing) return false;
  of->reader->ReadLine(s, max, raw);
  return true;
}

bool TextEof(TextFile& f) {
  posix::OpenFile* of = posix::Find(f);
  return of == nullptr || of->writing || of->reader->AtEnd();
}

bool TextReadTail(TextFile& f, std::string& tail) {
  posix::OpenFile* of = posix::Find(f);
  if (of == nullptr || of->writing) return false;
  tail = of->reader->Tail();
  return true;
}

bool TextWriteRaw(TextFile& f, const std::string& bytes) {
  posix::OpenFile* of = posix::Find(f);
  if (of == nullptr || !of->writing) return false;
  if (of->failed) return false;
  if (!posix::WriteWhole(of->fd, bytes.data(), bytes.size())) of->failed = true;
  return !of->failed;
}

bool TextWriteLine(TextFile& f, const CountedString& s) {
  return TextWriteRaw(f, s.Str() + "\r\n");
}

bool TextClose(TextFile& f) {
  auto it = posix::files.find(f.handle);
  if (it == posix::files.end()) return false;
  posix::OpenFile of = std::move(it->second);
  posix::files.erase(it);
  f.handle = -1;
  if (!of.writing) return true;
  bool ok = !of.failed;
  if (ok) {
    struct stat old {};
    mode_t bits;
    if (stat(of.target.c_str(), &old) == 0) {
      bits = old.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      bits = 0666 & ~mask;
    }
    ok = fchmod(of.fd, bits) == 0 && fsync(of.fd) == 0;
  }
  if (close(of.fd) != 0) ok = false;
  if (ok) ok = rename(of.temp.c_str(), of.target.c_str()) == 0;
  if (!ok) unlink(of.temp.c_str());
  return ok;
}

// --- Time ---

DosTime TimeOfDay() {
  tm t{};
  int64_t us = posix::LocalUsInDay(&t);
  DosTime d;
  d.hour = static_cast<int16_t>(t.tm_hour);
  d.minute = static_cast<int16_t>(t.tm_min);
  d.second = static_cast<int16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  d.hundredths = static_cast<int16_t>(us % 1000000 / 10000);
  return d;
}

int32_t BiosTicks() {
  return posix::TicksInDay(posix::LocalUsInDay());
}

void WaitMs(int32_t ms) {
  pc::Boundary();
  int64_t deadline = posix::MonotonicNs() + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000000;
  posix::ConsoleDraw();
  // Even a wait of no time is a wait: what the program sent goes out.
  do {
    posix::ServiceUntil(deadline, true);
    pc::Boundary();
  } while (posix::MonotonicNs() < deadline);
}

// --- Random ---

int32_t RandomBelow(int32_t n) {
  if (n < 1) return 0;
  // Rejection keeps every value equally likely.
  const uint64_t range = static_cast<uint64_t>(n);
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t v;
  do {
    v = posix::rng();
  } while (v >= limit);
  return static_cast<int32_t>(v % range);
}

void SeedRandom() {
  posix::rng.seed(static_cast<uint64_t>(posix::WallUs()));
}

// --- Multitaskers: the host answers as plain DOS ---

int DosVersion() {
  return 6;
}
bool DesqviewPresent() {
  return false;
}
bool WindowsPresent() {
  return false;
}
void DosIdle() {
  posix::IdleWait();
}
void DesqviewPause() {
  posix::IdleWait();
}
void ReleaseTimeSlice() {
  posix::IdleWait();
}

// --- Ending ---

void ExitProgram(uint8_t code) {
  if (!posix::exiting) {
    posix::exiting = true;
    pc::RunExitProcs();
    posix::ConsoleLeave(code);
  }
  std::fflush(stdout);
  std::exit(code);
}
