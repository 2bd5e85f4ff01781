#include "platform/posix/pc_reset.h"

#include "platform/pc/console_core.h"
#include "platform/pc/io_space.h"
#include "platform/pc/text_files.h"
#include "platform/pc/text_video.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_io.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/lines/line_host.h"
#include "platform/posix/posix_internal.h"

namespace posix {

void ResetPosixPc() {
  pc::IoSpaceReset();  // the lines go while their host state still stands
  HostIoReset();
  HostLinesReset();
  ConsoleReset();
  pc::ResetCore();
  pc::Video.Reset(0x07);
  pc::TextFilesReset();
  LogReset();
  RandomReset();
  HostSettingsReset();
  ExitReset();
  FilesReset();
  TimedWaitReset();
}

}  // namespace posix
