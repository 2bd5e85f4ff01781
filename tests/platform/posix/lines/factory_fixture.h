// COM1..COM4 as the door sees them with the lines the factory makes from
// VUFFEL_COM<n>, for tests; no VUFFEL_COM<n> set before or after. A test
// hands its own descriptors to the lines through fds_.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/pc/io_space.h"
#include "platform/posix/host_io.h"
#include "platform/posix/lines/line_factory.h"
#include "platform/posix/lines/line_host.h"

namespace posix {

class FactoryFixture : public testing::Test {
 protected:
  void SetUp() override {
    UnsetLines();
    HostIoReset();
    pc::IoSpaceReset();
    InstallSignalHandlers();
    InstallLines();
  }
  void TearDown() override {
    pc::IoSpaceReset();  // lets the lines go
    HostIoReset();
    HostLinesReset();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    UnsetLines();
  }
  static void UnsetLines() {
    for (int n = 1; n <= 4; ++n) unsetenv(("VUFFEL_COM" + std::to_string(n)).c_str());
  }
  int fds_[2] = {-1, -1};
};

}  // namespace posix
