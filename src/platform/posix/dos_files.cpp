// Text files on the host: read whole, rewritten atomically.
#include <fcntl.h>
#include <sys/stat.h>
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
    if (close(fd_) != 0 && ok) ok = Fail("close", errno);
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) ok = Fail("rename", errno);
    if (!ok) unlink(temp_.c_str());
    return ok;
  }

 private:
  int fd_;
  std::string temp_;
  std::string target_;  // where the new file goes: the file itself, not a link to it
};

// The file itself, rewritten where it stands: for a file the process may
// write in a folder where it may not make a new one (a BBS that runs its
// doors as another user). Nothing is written before the close. Then only
// the bytes from the first that changed go out (when the length stays, up
// to the last that changed: a few digits of one line), after the room for a
// longer file is taken, so that a full disk or a file-size limit fails
// before anything changes. Only a crash in the middle of that one write can
// leave the new bytes' start over the old file's rest.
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
    if (close(fd_) != 0 && ok) ok = Fail("close", errno);
    return ok;
  }

 private:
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

  bool Finish() {
    const off_t size = pos_;
    if (changed_ < 0) changed_ = size;  // the same start; maybe shorter
    size_t length = tail_.size();
    // The same length: the bytes after the last change stay as they are.
    // Found a block at a time from the end.
    while (size == old_size_ && length > 0) {
      const size_t block = std::min<size_t>(length, 4096);
      const size_t from = length - block;
      if (SameAsFile(changed_ + static_cast<off_t>(from), std::string_view(tail_).substr(from)) <
          block) {
        while (SameAsFile(changed_ + static_cast<off_t>(length) - 1,
                          std::string_view(tail_).substr(length - 1, 1)) == 1)
          --length;
        break;
      }
      length = from;
    }
    if (size > old_size_) {
      const int err = posix_fallocate(fd_, old_size_, size - old_size_);
      if (err != 0) {
        // What an emulated allocation wrote past the old end goes again.
        const int undone = ftruncate(fd_, old_size_);
        (void)undone;  // the old bytes are all there either way
        return Fail("write", err);
      }
    }
    for (size_t done = 0; done < length;) {
      ssize_t n =
          pwrite(fd_, tail_.data() + done, length - done, changed_ + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? pc::TextFail("write", "nothing written") : Fail("write", errno);
      done += static_cast<size_t>(n);
    }
    if (size < old_size_ && ftruncate(fd_, size) != 0) return Fail("truncate", errno);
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
  int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  pc::TextOpenContent(f, std::move(content));
  return true;
}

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
  // The new file is made beside the old one so that the rename is atomic.
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM)) return OpenInPlace(f, target, errno);
  if (fd < 0) return Fail("create", errno);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  pc::TextOpenWriter(f, std::make_unique<HostWriter>(fd, temp, target));
  return true;
}

}  // namespace
}  // namespace posix

void posix::FilesReset() {
  read_failure.clear();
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
