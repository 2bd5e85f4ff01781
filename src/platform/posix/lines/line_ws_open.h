// Opening a WebSocket line: the listener that serves the web terminal's
// page until a caller upgrades, and the handshake on a handed-over socket.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/lines/line_open.h"
#include "platform/posix/lines/line_ws.h"

namespace posix {

// Connections a listener serves at once (browsers open spare ones, and
// fetch the page's files side by side); more wait in the kernel's backlog.
constexpr size_t kWsMaxPending = 8;
// A connection that has not finished its request or taken its response
// within this long is closed.
constexpr int kWsRequestTimeoutMs = 10'000;

// Where the page's files are: share/vuffel/web beside the program's bin/
// (in the build tree, beside its src/, where the build copies them).
std::string WsPageDir();
// The policy of a line: the sysop's origins and the page read from `dir`.
WsPolicy WsLoadPolicy(const std::vector<std::string>& origins, const std::string& dir);

// The caller once its connection upgraded.
struct WsCaller {
  int fd = -1;  // non-blocking
  WsSubprotocol subprotocol = WsSubprotocol::kBinary;
  std::string rest;  // frames that came with the request
};

// Serves every connection on `listener` (the page, refusals) until one is
// upgraded, which is the caller; -1 in `caller.fd` with `error` when the
// wait is given up or the listener fails.
bool WsAcceptCaller(int listener, const WsPolicy& policy, const KeepWaiting& keep_waiting,
                    WsCaller& caller, std::string& error);
// The handshake on a connected socket handed to the door: false with
// `error` when the request was no upgrade (it was answered all the same).
bool WsHandshakeOn(int fd, const WsPolicy& policy, const KeepWaiting& keep_waiting,
                   WsCaller& caller, std::string& error);

// The sysop's origins (VUFFEL_WS_ORIGINS) and the page for this door's
// WebSocket lines, read once.
const WsPolicy& WsLinePolicy();

// listen:...,ws: the upgraded caller's descriptor, its handshake handed
// over to the line's stage and `coding` made UTF-8 for text frames; -1 with
// `error` otherwise. Loads libwslay and libnettle.
int WsListen(int listener, const KeepWaiting& keep_waiting, std::string& error, LineCoding& coding);
// fd:N,ws: the handshake on the host's socket, handed over likewise.
bool WsOpenHandedOver(int fd, const KeepWaiting& keep_waiting, std::string& error,
                      LineCoding& coding);

}  // namespace posix
