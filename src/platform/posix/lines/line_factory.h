// The lines behind COM 1..4 on the POSIX machine.
#pragma once

#include <string>

namespace posix {

// Makes COM n the line that VUFFEL_COM<n> names, the first time the door
// touches that UART; SIGHUP and SIGTERM then drop the carrier of the open
// line, and every way out puts the host's descriptors back. Called once
// from the back-end's start.
void InstallLines();

// Why the last line failed to open; empty when none did. For one line on
// standard error once the terminal is the sysop's again.
const std::string& LineOpenError();

}  // namespace posix
