// Text files on the host: read whole, rewritten atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/text_files.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"

namespace posix {
namespace {

bool Fail(const char* step, int err) {
  return pc::TextFail(step, std::strerror(err));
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

}  // namespace
}  // namespace posix

bool TextOpenRead(TextFile& f, const CountedString& path) {
  auto host = posix::ResolveDosPath(path.View(), false);
  if (!host) {
    pc::Boundary();
    f.handle = -1;
    return posix::Fail("open", ENOENT);
  }
  return TextOpenHostRead(f, *host);
}

bool TextOpenHostRead(TextFile& f, const std::string& host_path) {
  pc::Boundary();
  f.handle = -1;
  int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::Fail("open", errno);
  struct stat st {};
  std::string content;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    posix::Fail("open", errno);
  } else if (!S_ISREG(st.st_mode)) {
    pc::TextFail("open", "not a regular file");
  } else {
    ok = posix::ReadWhole(fd, st.st_size, content);
  }
  close(fd);
  if (!ok) return false;
  pc::TextOpenContent(f, std::move(content));
  return true;
}

// A file size limit fails a write here rather than killing the program:
// the start ignores SIGXFSZ.
bool TextCreate(TextFile& f, const CountedString& path) {
  auto host = posix::ResolveDosPath(path.View(), true);
  if (!host) {
    pc::Boundary();
    f.handle = -1;
    return posix::Fail("create", ENOENT);
  }
  return TextCreateHost(f, *host);
}

bool TextCreateHost(TextFile& f, const std::string& host_path) {
  pc::Boundary();
  f.handle = -1;
  std::string target;
  if (!posix::RewriteTarget(host_path, target)) return false;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return pc::TextFail("create", "not a regular file");
  // The new file is made beside the old one so that the rename is atomic.
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return posix::Fail("create", errno);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  pc::TextOpenWriter(f, std::make_unique<posix::HostWriter>(fd, temp, target));
  return true;
}
