// The lines behind COM 1..4 on the POSIX machine.
#pragma once

#include <functional>
#include <string>

namespace posix {

// Makes COM n the line that VUFFEL_COM<n> names, the first time the door
// touches that UART; SIGHUP and SIGTERM then drop the carrier of the open
// line, and every way out puts the host's descriptors back. `stdio_taken`
// runs when a line takes the process's standard input and output for the
// caller (the console must keep off them). Called from the POSIX PC's start
// (tests call it for a fresh set of lines).
void InstallLines(std::function<void()> stdio_taken = nullptr);

// stdio,ws and fd:N,ws, before the door's start reads its drop file: the
// handshake on the connection the host handed over. A request for the page
// (or one refused) is answered and the program ends with exit code 0, as no
// call; a connection that cannot be one ends it with 99 and the reason on
// standard error; an upgrade is kept for the port to open as its caller.
void OpenHandedWebSockets();

// Why the last line failed to open; empty when none did. For one line on
// standard error once the terminal is the sysop's again.
const std::string& LineOpenError();

}  // namespace posix
