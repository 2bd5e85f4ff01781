// Opening the host line that a VUFFEL_COM<n> text names.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/posix/lines/line_host.h"
#include "platform/posix/lines/line_setting.h"

namespace posix {

// Called about ten times a second while listen: waits for its caller or
// connect: for its host; false gives the wait up.
using KeepWaiting = std::function<bool()>;

// The line, or null with `error` saying why (bad path, not a terminal, a
// port in use, a descriptor that is not open, ...).
std::unique_ptr<HostLine> OpenLine(const LineSetting& setting, std::string& error,
                                   const KeepWaiting& keep_waiting);

// A host's name that the name service does not answer for within this
// long counts as unknown (listen:'s; connect: has its connect's bound).
constexpr int kLookupTimeoutMs = 5000;
// listen: on its own: a listening socket, then one accepted caller.
int ListenSocket(const std::string& host, int port, const KeepWaiting& keep_waiting,
                 std::string& error);
int AcceptOneCaller(int listener, const KeepWaiting& keep_waiting, std::string& error);

// A host that takes no connection within this long counts as not there.
constexpr int kConnectTimeoutMs = 5000;
// connect: on its own: a connected, non-blocking socket to the host, each of
// its addresses tried in turn within `timeout_ms` in all.
int ConnectSocket(const std::string& host, int port, int timeout_ms,
                  const KeepWaiting& keep_waiting, std::string& error);

}  // namespace posix
