// The end of the program: the exit procedures, then the console left as
// the sysop should find it.
#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/posix/host_io.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

bool exiting = false;

}  // namespace

bool ProgramExiting() {
  return exiting;
}

void ExitReset() {
  exiting = false;
}

}  // namespace posix

void ExitProgram(uint8_t code) {
  if (!posix::exiting) {
    posix::exiting = true;
    pc::RunExitProcs();
    posix::ConsoleLeave(code);
  }
  std::fflush(stdout);
  std::exit(code);
}
