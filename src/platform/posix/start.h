// The start of the POSIX PC: what main calls before the door runs.
#pragma once

namespace posix {

// Reads the time zone, takes the command line, installs the signal handlers
// (the only place that does), makes the line factory ready for COM 1..4 and
// opens the console for the waits. Once, from main. A bad settings option
// (see TakeHostOptions) ends the program with 99 and the reason on standard
// error first.
void StartPosixPc(int argc, char** argv);

}  // namespace posix
