// The text of VUFFEL_COM<n>: which host line stands behind COM n.
//   /dev/ttyS0        a serial tty (any absolute path)
//   stdio             the caller on standard input and output (also: unset)
//   fd:N              an inherited, connected descriptor
//   listen:[HOST:]PORT  one TCP caller, HOST 127.0.0.1 unless given
//   connect:HOST:PORT   a BBS host listening for the door
// followed by any of a framing (",telnet" or ",raw", one of them; the names
// are in line_framing.cpp) and ",utf8".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/lines/line_framing.h"

namespace posix {

enum class LineKind { kDevice, kStdio, kFd, kListen, kConnect };

struct LineSetting {
  LineKind kind = LineKind::kStdio;
  std::string path;   // kDevice
  int fd = -1;        // kFd
  std::string host;   // kListen, kConnect; an IPv6 address without brackets
  int port = 0;       // kListen, kConnect: 1..65535
  LineCoding coding;  // raw unless told; listen: telnet
};

// The line named by `text`; an unset or empty variable (`text` null or "")
// means stdio.
// On a bad text, nothing is returned and `error` says why.
std::optional<LineSetting> ParseLineSetting(const char* text, std::string& error);

}  // namespace posix
