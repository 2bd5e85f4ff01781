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

// Why the last line failed to open; empty when none did. For one line on
// standard error once the terminal is the sysop's again.
const std::string& LineOpenError();

}  // namespace posix
