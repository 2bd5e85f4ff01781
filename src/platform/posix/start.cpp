#include "platform/posix/start.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/console_posix.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/host_io.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/lines/line_factory.h"

namespace posix {

void StartPosixPc(int argc, char** argv) {
  GuardStandardFds();
  // The time zone, read once and first: POSIX does not promise that
  // localtime_r reads it, and read before the drop file is on the heap, the
  // buffer its file is read through is free again for the drop file's lines.
  ReadZone();
  SetArgs(argc, argv);
  // A sysop's typing error in the door entry or a setting ends the start
  // before any file, port or terminal is touched.
  std::optional<std::string> bad = TakeHostOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!bad) bad = BadHostSetting();
  if (bad) {
    std::fprintf(stderr, "vuffel: %s (see vuffel --help)\n", bad->c_str());
    std::exit(99);
  }
  InstallSignalHandlers();
  InstallLines(ConsoleGoHeadless);
  // A connection handed over for a WebSocket line may be no call at all
  // (the page's own request): it is answered before the door's start
  // touches its drop file or its log.
  OpenHandedWebSockets();
  ConsoleOpen();
}

}  // namespace posix
