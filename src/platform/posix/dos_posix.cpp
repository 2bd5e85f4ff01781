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
#include "platform/posix/lines/line_host.h"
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
  std::string target;  // where the new file goes: the file itself, not a link to it
  bool failed = false;
};
std::map<int, OpenFile> files;
int next_handle = 1;

OpenFile* Find(const TextFile& f) {
  auto it = files.find(f.handle);
  return it == files.end() ? nullptr : &it->second;
}

std::string text_error;

// Notes why a text-file operation failed; false, for returning.
bool Fail(const char* step, const char* why) {
  text_error = std::string(step) + ": " + why;
  return false;
}
bool Fail(const char* step, int err) {
  return Fail(step, std::strerror(err));
}

// The whole file into `out`, read into room for the size it has, so that a
// large file is held once and never copied on the way.
bool ReadWhole(int fd, off_t size, std::string& out) {
  out.resize(size > 0 ? static_cast<size_t>(size) : 0);
  size_t have = 0;
  char more[512];  // what a file that grew since it was measured holds on top
  for (;;) {
    const bool room = have < out.size();
    ssize_t n = room ? read(fd, out.data() + have, out.size() - have) : read(fd, more, sizeof more);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read", errno);
    }
    if (!room) out.append(more, static_cast<size_t>(n));
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return true;
}

bool WriteWhole(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Fail("write", errno);
    if (w == 0) return Fail("write", "nothing written");
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Where a rewrite of `host` must go: through a symbolic link to the file it
// names, so that the link stays a link.
bool RewriteTarget(const std::string& host, std::string& target) {
  struct stat st {};
  target = host;
  if (lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  char* real = realpath(host.c_str(), nullptr);
  if (real == nullptr) return Fail("resolve link", errno);
  target = real;
  std::free(real);
  return true;
}

// The old file's owner and group for the new one, as far as the process may
// give them (root may; others may at least keep a group they belong to).
// Before the mode is set: a change of owner clears the set-user-ID bits.
void KeepOwner(int fd, const struct stat& old) {
  struct stat now {};
  if (fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid)) return;
  if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
    return;  // the new file stays the process's own
}

}  // namespace

void LocalClock(int64_t& utc_s, int32_t& utc_offset_s) {
  int64_t now = WallUs();
  time_t secs = static_cast<time_t>(now / 1000000);
  if (now % 1000000 < 0) --secs;
  tm t{};
  localtime_r(&secs, &t);
  utc_s = secs;
  utc_offset_s = static_cast<int32_t>(t.tm_gmtoff);
}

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
  return pc::MatchEnv(environ, name);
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
  if (!host) return posix::Fail("open", ENOENT);
  int fd = open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::Fail("open", errno);
  struct stat st {};
  std::string content;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    posix::Fail("open", errno);
  } else if (!S_ISREG(st.st_mode)) {
    posix::Fail("open", "not a regular file");
  } else {
    ok = posix::ReadWhole(fd, st.st_size, content);
  }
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
  if (!host) return posix::Fail("create", ENOENT);
  std::string target;
  if (!posix::RewriteTarget(*host, target)) return false;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return posix::Fail("create", "not a regular file");
  // The new file is made beside the old one so that the rename is atomic.
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return posix::Fail("create", errno);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  posix::OpenFile of;
  of.writing = true;
  of.fd = fd;
  of.temp = temp;
  of.target = target;
  f.handle = posix::next_handle++;
  posix::files.emplace(f.handle, std::move(of));
  return true;
}

bool TextReadLine(TextFile& f, CountedString& s, uint8_t max, RawLine* raw) {
  posix::OpenFile* of = posix::Find(f);
  if (of == nullptr || of->writing) return posix::Fail("read", "file not open for reading");
  of->reader->ReadLine(s, max, raw);
  return true;
}

bool TextEof(TextFile& f) {
  posix::OpenFile* of = posix::Find(f);
  return of == nullptr || of->writing || of->reader->AtEnd();
}

bool TextTakeBytes(TextFile& f, std::string& bytes) {
  posix::OpenFile* of = posix::Find(f);
  if (of == nullptr || of->writing) return posix::Fail("read", "file not open for reading");
  bytes = of->reader->TakeContent();
  return true;
}

bool TextWriteRaw(TextFile& f, std::string_view bytes) {
  posix::OpenFile* of = posix::Find(f);
  if (of == nullptr || !of->writing) return posix::Fail("write", "file not open for writing");
  if (of->failed) return false;
  if (!posix::WriteWhole(of->fd, bytes.data(), bytes.size())) of->failed = true;
  return !of->failed;
}

bool TextWriteLine(TextFile& f, const CountedString& s) {
  return TextWriteRaw(f, s.Str() + "\r\n");
}

bool TextClose(TextFile& f) {
  auto it = posix::files.find(f.handle);
  if (it == posix::files.end()) return posix::Fail("close", "file not open");
  posix::OpenFile of = std::move(it->second);
  posix::files.erase(it);
  f.handle = -1;
  if (!of.writing) return true;
  bool ok = !of.failed;
  if (ok) {
    struct stat old {};
    mode_t bits;
    if (stat(of.target.c_str(), &old) == 0) {
      posix::KeepOwner(of.fd, old);
      bits = old.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      bits = 0666 & ~mask;
    }
    if (fchmod(of.fd, bits) != 0) {
      ok = posix::Fail("chmod", errno);
    } else if (fsync(of.fd) != 0) {
      ok = posix::Fail("fsync", errno);
    }
  }
  if (close(of.fd) != 0 && ok) ok = posix::Fail("close", errno);
  if (ok && rename(of.temp.c_str(), of.target.c_str()) != 0) ok = posix::Fail("rename", errno);
  if (!ok) unlink(of.temp.c_str());
  return ok;
}

CountedString TextError() {
  return CountedString(std::string_view(posix::text_error));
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
