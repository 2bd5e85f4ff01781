// What the lines change on host descriptors they did not make (termios, the
// O_NONBLOCK flag, a socket's TCP_NODELAY), kept so that every way out puts
// it back. The restore only calls tcsetattr, ioctl, fcntl and setsockopt, so
// a crash or signal handler may run it.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/pc/line_side.h"

namespace posix {

// Raw mode for a terminal, its first settings kept for the restore. False
// when `fd` is no terminal or refuses the change.
bool TtyMakeRaw(int fd);
// Rate, data bits, parity and stop bits as the UART's registers say. A rate
// that is no termios speed (28800, 115200 / 7) is set as it is; one the
// device does not take is refused, with the reason in `error`: false.
bool TtyApplySettings(int fd, const pc::LineSettings& settings, std::string& error);
// O_NONBLOCK on for each of `fds`, the flags of all of them kept first for
// the restore.
bool FdSetNonBlocking(std::initializer_list<int> fds);
// TCP_NODELAY on for a TCP socket handed over (each key goes out at once),
// its old value kept for the restore; nothing off TCP.
void FdSetNoDelay(int fd);
// Forgets `fd` after putting it back (before the line closes it).
void FdRestore(int fd);
// Puts every kept setting back. Safe in a signal handler.
void FdRestoreAll();

}  // namespace posix
