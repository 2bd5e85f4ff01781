// Text files on the host: read whole, rewritten atomically.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/text_files.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

bool Fail(const char* step, int err) {
  return pc::TextFail(step, std::strerror(err));
}

// Why the last read failed, with the file's host path, for standard error
// at the very end (the door's own report names the file only); empty after
// a read that went well.
std::string read_failure;

void ReportReadFailure() {
  if (!read_failure.empty()) std::fprintf(stderr, "vuffel: %s\n", read_failure.c_str());
}

bool ReadFail(const std::string& path, std::string_view step, std::string_view why) {
  static bool report_installed = false;
  if (!report_installed) {
    report_installed = true;
    std::atexit(ReportReadFailure);
  }
  read_failure = path + ": ";
  read_failure += step;
  read_failure += ": ";
  read_failure += why;
  return pc::TextFail(step, why);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "a character device, not a regular file";
  if (S_ISBLK(mode)) return "a block device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

// Room for `size` bytes, or false when the memory is not there. The
// library's own allocation would end the program instead (an exception
// that nothing catches, or an abort where there are none), so the memory is
// asked for first where a failure can still be answered.
bool CanHold(size_t size) {
  if (size >= std::string().max_size()) return false;
  void* probe = std::malloc(size + 1);
  if (probe == nullptr) return false;
  std::free(probe);
  return true;
}

constexpr char kNoMemory[] = "not enough memory to hold the file";

// The whole file into `out`, read into room for the size it has, so that a
// large file is held once and never copied on the way.
bool ReadWhole(const std::string& path, int fd, off_t size, std::string& out) {
  const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
  if (!CanHold(want)) return ReadFail(path, "read", kNoMemory);
  out.resize(want);
  size_t have = 0;
  char more[512];  // what a file that grew since it was measured holds on top
  for (;;) {
    const bool room = have < out.size();
    ssize_t n = room ? read(fd, out.data() + have, out.size() - have) : read(fd, more, sizeof more);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadFail(path, "read", std::strerror(errno));
    }
    if (!room) {
      const size_t grown = out.size() + static_cast<size_t>(n);
      if (grown > out.capacity()) {
        const size_t next = std::max(grown, out.capacity() * 2);
        if (!CanHold(next)) return ReadFail(path, "read", kNoMemory);
        out.reserve(next);
      }
      out.append(more, static_cast<size_t>(n));
    }
    have += static_cast<size_t>(n);
  }
  out.resize(have);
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

// The new file of a rewrite is made beside the old one as
// ".NAME.XXXXXX" (mkstemp's six letters and digits), and a door holds it
// locked (flock) until it is renamed. A door killed in the middle leaves it
// behind, unlocked; the next door to read the file takes it away.
std::string TempPattern(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return dir + "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
}

bool IsTempOf(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + 8 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
      entry[name.size() + 1] != '.')
    return false;
  const std::string_view letters = entry.substr(name.size() + 2);
  return std::all_of(letters.begin(), letters.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

bool SameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat there {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &there) == 0 && held.st_ino == there.st_ino &&
         held.st_dev == there.st_dev;
}

// The file `target` locked among doors (flock, exclusive), for the moments
// a door makes its new file beside it or takes dead ones away, so that no
// door takes away one that another has made and not yet locked. Tried for
// up to `wait_ms` (the other door holds it for a few milliseconds); -1 when
// it was not had, and the door goes on without it.
int LockTarget(const std::string& target, int wait_ms) {
  for (int tries = 0; tries <= wait_ms; ++tries) {
    if (tries > 0) {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat there {};
      // Still the file at that name, not one a rename has put out of it.
      if (stat(target.c_str(), &there) == 0) {
        struct stat held {};
        if (fstat(fd, &held) == 0 && held.st_ino == there.st_ino && held.st_dev == there.st_dev)
          return fd;
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      return -1;  // a file system without locks
    }
    close(fd);
  }
  return -1;
}

// Takes away the new files that killed doors left beside `target`: only
// names of the door's own pattern for this file, only regular files, and
// only those no door holds locked. Under the target's lock.
void RemoveDeadTemps(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // A folder the door may not change holds none of its files.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return;
  const int held = LockTarget(target, 0);
  if (held < 0) return;  // another door is at it: the next start sees to them
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!IsTempOf(e->d_name, name)) continue;
      const std::string path = (slash == std::string::npos ? "" : dir) + e->d_name;
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          SameFile(fd, path))
        unlink(path.c_str());
      close(fd);
    }
    closedir(d);
  }
  close(held);
}

// A new file beside the old one, renamed over it when closed.
class HostWriter final : public pc::TextFileWriter {
 public:
  HostWriter(int fd, std::string temp, std::string target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}

  bool Write(std::string_view bytes) override {
    if (WriteWhole(fd_, bytes.data(), bytes.size())) return true;
    if (errno == 0) return pc::TextFail("write", "nothing written");
    return Fail("write", errno);
  }

  bool Close(bool ok) override {
    if (ok) {
      struct stat old {};
      mode_t bits;
      if (stat(target_.c_str(), &old) == 0) {
        KeepOwner(fd_, old);
        bits = old.st_mode & 07777;
      } else {
        mode_t mask = umask(0);
        umask(mask);
        bits = 0666 & ~mask;
      }
      if (fchmod(fd_, bits) != 0) {
        ok = Fail("chmod", errno);
      } else if (fsync(fd_) != 0) {
        ok = Fail("fsync", errno);
      }
    }
    // Renamed while still open and so locked: no other door's start takes
    // it for a dead door's meanwhile.
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) ok = Fail("rename", errno);
    if (!ok) unlink(temp_.c_str());
    // Flushed before the rename, so a close that fails once the file is in
    // place loses nothing: the rewrite stands.
    close(fd_);
    return ok;
  }

 private:
  int fd_;
  std::string temp_;
  std::string target_;  // where the new file goes: the file itself, not a link to it
};

// The file itself, rewritten where it stands: for a file the process may
// write in a folder where it may not make a new one (a BBS that runs its
// doors as another user). Nothing is written before the close. A kill may
// come at any moment (a host ends its door with SIGKILL), and no step of a
// rewrite in place survives one whole except a single write within one page
// of the file: the kernel copies a page at a time and gives up between
// pages. So the file keeps its length, and only the bytes that changed go
// out, in one such write. A number the door wrote shorter than the one it
// replaces keeps the old one's width (its zeros or spaces), since the whole
// rest of the file would move otherwise. A change that cannot be made that
// way is not made: the old file stays whole and the rewrite fails.
class InPlaceWriter final : public pc::TextFileWriter {
 public:
  InPlaceWriter(int fd, off_t old_size) : fd_(fd), old_size_(old_size) {}

  bool Write(std::string_view bytes) override {
    if (changed_ < 0) {
      const size_t same = SameAsFile(pos_, bytes);
      pos_ += static_cast<off_t>(same);
      if (same == bytes.size()) return true;
      changed_ = pos_;
      bytes.remove_prefix(same);
    }
    const size_t grown = tail_.size() + bytes.size();
    if (grown > tail_.capacity()) {
      const size_t next = std::max(grown, tail_.capacity() * 2);
      if (!CanHold(next)) return pc::TextFail("write", kNoMemory);
      tail_.reserve(next);
    }
    tail_.append(bytes);
    pos_ += static_cast<off_t>(bytes.size());
    return true;
  }

  bool Close(bool ok) override {
    if (ok) ok = Finish();
    // Flushed before the rename, so a close that fails once the file is in
    // place loses nothing: the rewrite stands.
    close(fd_);
    return ok;
  }

 private:
  static constexpr char kStep[] = "rewrite in place";
  static constexpr char kSpans[] = "the change spans more than one page of the file";

  // How many of `bytes` the file holds already at `at`.
  size_t SameAsFile(off_t at, std::string_view bytes) const {
    char buf[4096];
    size_t same = 0;
    while (same < bytes.size()) {
      const size_t want = std::min(sizeof buf, bytes.size() - same);
      ssize_t n = pread(fd_, buf, want, at + static_cast<off_t>(same));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // past the old end: the rest is new
      for (ssize_t i = 0; i < n; ++i, ++same)
        if (buf[i] != bytes[same]) return same;
    }
    return same;
  }

  // The file's bytes at [at, at + n), fewer at its end; false on an error.
  bool ReadOld(off_t at, size_t n, std::string& out) const {
    out.resize(n);
    size_t have = 0;
    while (have < n) {
      ssize_t got = pread(fd_, out.data() + have, n - have, at + static_cast<off_t>(have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    out.resize(have);
    return true;
  }

  // How many bytes at the end of the door's text the old file ends with
  // too, at most `most`.
  size_t SameEnd(size_t most) const {
    char buf[4096];
    size_t same = 0;
    while (same < most) {
      const size_t want = std::min(sizeof buf, most - same);
      const off_t from = old_size_ - static_cast<off_t>(same + want);
      ssize_t n = pread(fd_, buf, want, from);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(want)) return same;
      for (size_t i = want; i-- > 0; ++same)
        if (buf[i] != tail_[tail_.size() - 1 - same]) return same;
    }
    return same;
  }

  static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

  // A whole number: a sign at most, then digits.
  static bool IsNumber(std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // The number `now` in the width of the number `was`, padded as `was` is:
  // with the spaces it had before or after it, or else with zeros after
  // the sign (every reader of a decimal number reads 0059 as 59). False
  // when either is no number or `now` is the wider.
  static bool InOldWidth(std::string_view was, std::string_view now, std::string& out) {
    const size_t lead = was.find_first_not_of(' ');
    if (lead == std::string_view::npos) return false;
    const size_t trail = was.size() - 1 - was.find_last_not_of(' ');
    if (!IsNumber(was.substr(lead, was.size() - lead - trail)) || !IsNumber(now) ||
        now.size() > was.size())
      return false;
    const size_t gap = was.size() - now.size();
    if (lead > 0) {
      out = std::string(gap, ' ') + std::string(now);
    } else if (trail > 0) {
      out = std::string(now) + std::string(gap, ' ');
    } else {
      const size_t sign = now[0] == '-' || now[0] == '+' ? 1 : 0;
      out =
          std::string(now.substr(0, sign)) + std::string(gap, '0') + std::string(now.substr(sign));
    }
    return true;
  }

  // The door's new text of one line, whose number changed length, at the
  // old line's width: where it goes (`at`) and the line's old and new
  // bytes. `old_end` is where the old file's bytes after the change begin,
  // `mid` how many new bytes stand in for [changed_, old_end).
  bool FitLine(off_t old_end, size_t mid, off_t& at, std::string& was, std::string& now) const {
    const size_t page = PageSize();
    const std::string_view new_mid(tail_.data(), mid);
    if (old_end - changed_ > static_cast<off_t>(page) || mid > page ||
        std::any_of(new_mid.begin(), new_mid.end(), IsLineEnd))
      return false;
    std::string before;
    std::string old_mid;
    std::string after;
    const off_t back = std::min<off_t>(changed_, static_cast<off_t>(page));
    if (!ReadOld(changed_ - back, static_cast<size_t>(back), before) ||
        !ReadOld(changed_, static_cast<size_t>(old_end - changed_), old_mid) ||
        !ReadOld(old_end, page, after))
      return false;
    if (std::any_of(old_mid.begin(), old_mid.end(), IsLineEnd)) return false;
    const auto start = std::find_if(before.rbegin(), before.rend(), IsLineEnd);
    if (start == before.rend() && back < changed_) return false;  // a line longer than a page
    before.erase(0, before.size() - static_cast<size_t>(start - before.rbegin()));
    const auto stop = std::find_if(after.begin(), after.end(), IsLineEnd);
    if (stop == after.end() && old_end + static_cast<off_t>(after.size()) < old_size_) return false;
    after.erase(static_cast<size_t>(stop - after.begin()));
    was = before + old_mid + after;
    if (!InOldWidth(was, before + std::string(new_mid) + after, now)) return false;
    at = changed_ - static_cast<off_t>(before.size());
    return true;
  }

  static size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
  }

  bool Finish() {
    if (changed_ < 0 && pos_ == old_size_) return true;  // nothing changed
    if (changed_ < 0) changed_ = pos_;                   // the same start, shorter
    const size_t most =
        std::min(tail_.size(), static_cast<size_t>(std::min(old_size_, pos_) - changed_));
    const size_t same_end = SameEnd(most);
    const off_t old_end = old_size_ - static_cast<off_t>(same_end);
    const size_t mid = tail_.size() - same_end;
    off_t at = changed_;
    std::string was;
    std::string now;
    const size_t page = PageSize();
    if (pos_ == old_size_) {
      if (mid > page) return pc::TextFail(kStep, kSpans);
      now.assign(tail_, 0, mid);
      if (!ReadOld(changed_, mid, was)) return Fail("read", errno);
      if (was.size() != mid) return pc::TextFail(kStep, "the file changed meanwhile");
    } else if (!FitLine(old_end, mid, at, was, now)) {
      return pc::TextFail(kStep, "the file's length would change");
    }
    // Only what differs goes out.
    size_t first = 0;
    size_t last = now.size();
    while (first < last && was[first] == now[first]) ++first;
    while (last > first && was[last - 1] == now[last - 1]) --last;
    if (first == last) return true;  // the number in its old width is the old text
    at += static_cast<off_t>(first);
    const size_t length = last - first;
    if (static_cast<size_t>(at) / page != (static_cast<size_t>(at) + length - 1) / page)
      return pc::TextFail(kStep, kSpans);
    ssize_t n;
    do {
      n = pwrite(fd_, now.data() + first, length, at);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(length)) {
      const int err = n < 0 ? errno : 0;
      // A part that went (a full disk on a file system that copies on
      // write) is taken back.
      if (n > 0) {
        const ssize_t undone = pwrite(fd_, was.data() + first, static_cast<size_t>(n), at);
        (void)undone;
      }
      return err != 0 ? Fail("write", err) : pc::TextFail("write", "written only in part");
    }
    if (fsync(fd_) != 0) return Fail("fsync", errno);
    return true;
  }

  int fd_;
  off_t old_size_;
  off_t pos_ = 0;       // how much the door wrote
  off_t changed_ = -1;  // where its bytes first differ from the file's
  std::string tail_;    // what it wrote from there on
};

// The rewrite in place, when the folder takes no new file but the file
// itself may be written.
bool OpenInPlace(TextFile& f, const std::string& target, int mkstemp_err) {
  int fd = open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail("create", mkstemp_err);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return pc::TextFail("create", "not a regular file");
  }
  pc::TextOpenWriter(f, std::make_unique<InPlaceWriter>(fd, st.st_size));
  return true;
}

}  // namespace
}  // namespace posix

namespace posix {
namespace {

// Only a regular file (or a link to one) is read. Anything else is refused
// before it is opened: opening a FIFO waits for a writer, and opening a
// device may act on it (a serial port raises DTR). The open itself does not
// wait either, for what may have taken the file's place meanwhile.
bool ReadHostFile(TextFile& f, const std::string& host) {
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return ReadFail(host, "open", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return ReadFail(host, "open", KindOf(st.st_mode));
  int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ReadFail(host, "open", std::strerror(errno));
  std::string content;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    ReadFail(host, "open", std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    ReadFail(host, "open", KindOf(st.st_mode));
  } else {
    ok = ReadWhole(host, fd, st.st_size, content);
  }
  close(fd);
  if (!ok) return false;
  read_failure.clear();
  // Beside the file a link names, where a rewrite makes its new file.
  if (char* real = realpath(host.c_str(), nullptr)) {
    RemoveDeadTemps(real);
    std::free(real);
  }
  pc::TextOpenContent(f, std::move(content));
  return true;
}

// How long a rewrite waits for another door's start to let the file go.
constexpr int kLockWaitMs = 200;

// A file size limit fails a write here rather than killing the program:
// the start ignores SIGXFSZ.
bool CreateHostFile(TextFile& f, const std::string& host) {
  std::string target;
  if (!RewriteTarget(host, target)) return false;
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return pc::TextFail("create", "not a regular file");
  // A file the process may not write is not replaced either, though the
  // folder would let the rename through: the rewrite fails as opening the
  // file for writing would.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return Fail("create", errno);
  // The new file is made beside the old one so that the rename is atomic,
  // and locked before another door's start could take it for a dead one's.
  std::string temp = TempPattern(target);
  const int held = exists ? LockTarget(target, kLockWaitMs) : -1;
  int fd = mkstemp(temp.data());
  const int made = errno;
  if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else has it
  if (held >= 0) close(held);
  if (fd < 0 && exists && (made == EACCES || made == EPERM)) return OpenInPlace(f, target, made);
  if (fd < 0) return Fail("create", made);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  pc::TextOpenWriter(f, std::make_unique<HostWriter>(fd, temp, target));
  return true;
}

}  // namespace
}  // namespace posix

void posix::FilesReset() {
  read_failure.clear();
  PathsReset();
}

bool TextOpenRead(TextFile& f, const CountedString& path) {
  pc::Boundary();
  f.handle = -1;
  auto host = posix::ResolveDosPath(path.View(), false);
  if (!host) return posix::ReadFail(path.Str(), "open", std::strerror(ENOENT));
  return posix::ReadHostFile(f, *host);
}

bool TextCreate(TextFile& f, const CountedString& path) {
  pc::Boundary();
  f.handle = -1;
  auto host = posix::ResolveDosPath(path.View(), true);
  if (!host) return posix::Fail("create", ENOENT);
  return posix::CreateHostFile(f, *host);
}

// A path the sysop gave as it stands on the host (relative to the working
// directory), not a DOS path.
bool TextOpenHostRead(TextFile& f, const std::string& host_path) {
  pc::Boundary();
  f.handle = -1;
  return posix::ReadHostFile(f, host_path);
}

bool TextCreateHost(TextFile& f, const std::string& host_path) {
  pc::Boundary();
  f.handle = -1;
  return posix::CreateHostFile(f, host_path);
}
