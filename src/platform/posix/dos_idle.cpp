// Idle calls: the host answers as plain DOS, and every idle call blocks
// until there is something to do.
#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/io_space.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/lines/line_host.h"
#include "platform/posix/posix_internal.h"

namespace posix {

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
  bool quiet = LinesQuiet();
  int ms = IdleBlockMs(ConsoleOnTerminal(), quiet, busy);
  // A wait that woke for nothing, with every line quiet, changed nothing a
  // device shows: the devices need no look then.
  if (ServiceUntil(MonotonicNs() + ms * 1000000LL, true) || !quiet) pc::Boundary();
  activity_at_idle = pc::ProgramActivity();
}

}  // namespace
}  // namespace posix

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
