// Opening a WebSocket line: the listener that serves the web terminal's
// page until a caller upgrades, and the handshake on a connection handed to
// the door (fd:N, or standard input and output as inetd and systemd's
// Accept=yes give it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/lines/line_open.h"
#include "platform/posix/lines/line_ws.h"
#include "platform/posix/lines/line_ws_pending.h"

namespace posix {

// Where the page's files are: share/vuffel/web beside the program's bin/
// (in the build tree, beside its src/, where the build copies them).
std::string WsPageDir();
// The policy of a line: the sysop's origins and the page read from `dir`.
WsPolicy WsLoadPolicy(const WsOriginRule& origins, const std::string& dir);

// The names a connection whose local end is `fd` reached the door by:
// http:// and its local address and port (an IPv6 one in brackets, an
// IPv4 one mapped into IPv6 as IPv4), http://localhost:PORT when that
// address is a loopback one, and http://NAME:PORT for each of `names`
// (the host a listen: line names).
std::vector<WsOrigin> WsDoorOrigins(int fd, const std::vector<std::string>& names = {});

// Serves every connection on `listener` (the page, refusals) until one is
// upgraded, which is the caller; false with `error` when the wait is given
// up or the listener fails. `names` as for WsDoorOrigins.
bool WsAcceptCaller(int listener, const WsPolicy& policy, const KeepWaiting& keep_waiting,
                    WsCaller& caller, std::string& error,
                    const std::vector<std::string>& names = {});
// The handshake on a connected socket handed to the door, read on `in_fd`
// and answered on `out_fd`.
WsHandedResult WsHandshakeOn(int in_fd, int out_fd, const WsPolicy& policy,
                             const KeepWaiting& keep_waiting, WsCaller& caller, int& status,
                             std::string& error);

// The sysop's origins (VUFFEL_WS_ORIGINS) and the page, read for one
// line's opening and held only while it waits for its caller, so that a door
// in its call does not carry the page's files; nullopt with `error` for a
// list that is not one of origins.
std::optional<WsPolicy> WsLinePolicy(std::string& error);

// listen:HOST:PORT,ws: the upgraded caller's descriptor, `coding` set for
// its upgrade (ws_upgraded, and UTF-8 for text frames); -1 with `error`
// otherwise. Loads libwslay and libnettle.
int WsListen(int listener, const std::string& host, const KeepWaiting& keep_waiting,
             std::string& error, LineCoding& coding);
// fd:N,ws and stdio,ws: the handshake on the host's connection (both
// descriptors must be sockets), `coding` set likewise for a caller. Loads
// libwslay and libnettle; a failure to is kFailed with the reason.
WsHandedResult WsOpenHandedOver(int in_fd, int out_fd, const KeepWaiting& keep_waiting,
                                std::string& error, LineCoding& coding);

}  // namespace posix
