// A host line on one end of a socket pair, for tests; the caller holds the
// other end. The carrier cut of earlier tests is undone first and after.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "platform/posix/lines/line_host.h"

namespace posix {

class SocketPairLine {
 public:
  // `type` as for socketpair (SOCK_SEQPACKET: each write of the door's is
  // one packet at the caller's end); the descriptors come from here.
  explicit SocketPairLine(int type, HostLineSetup setup = {}) {
    HostLinesReset();
    if (socketpair(AF_UNIX, type | SOCK_NONBLOCK, 0, fds_) != 0) return;
    setup.in_fd = setup.out_fd = fds_[0];
    line_ = std::make_unique<HostLine>(setup);
  }
  ~SocketPairLine() {
    line_.reset();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    HostLinesReset();
  }
  SocketPairLine(const SocketPairLine&) = delete;
  SocketPairLine& operator=(const SocketPairLine&) = delete;

  bool Ok() const { return line_ != nullptr; }
  HostLine& Line() { return *line_; }
  int Caller() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<HostLine> line_;
};

}  // namespace posix
