// DOS and the PC's hardware as the door uses them besides the console:
// environment, command line, text files, time, the BIOS tick count,
// interrupt vectors, port I/O, the processor's interrupt flag, the
// multitasker probes and idle calls, the host's log of calls, and the
// program's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/counted_string.h"

// --- Environment and command line -----------------------------------------

// The name is upper-cased (a..z only, at most 31 characters) and, followed by
// "=", compared byte for byte with the start of each environment entry; the
// rest of the first matching entry is the value; empty when none matches.
CountedString EnvValue(const CountedString& name);
int ArgCount();
// Argument i, counted from 1; empty outside 1..ArgCount().
CountedString ArgText(int i);

// --- Text files -------------------------------------------------------------
// Every operation reports success or failure; none stops the program.
// A line ends at CR (an LF right after it belongs to the same line end) or
// at a lone LF; a byte 26 (Ctrl-Z) ends the file. Writing creates a new file
// beside the old one, which replaces the old one only when TextClose
// succeeds, so a failed write leaves the old file whole.

struct TextFile {
  int handle = -1;  // owned by the platform; -1 when closed
};

// Where a read line stands in the file, for writing it back unchanged.
struct RawLine {
  size_t start = 0;    // offset of its first byte in the file
  size_t length = 0;   // the whole line, however long, without its end
  uint8_t ending = 0;  // its line end: 2 for CR LF, 1 for CR or LF, 0 for none
};

bool TextOpenRead(TextFile& f, const CountedString& path);
bool TextCreate(TextFile& f, const CountedString& path);
// Reads the next line into `s`, keeping at most `max` bytes of it (the rest
// of a longer line is skipped). With `raw`, also says where the line stands
// in the file.
bool TextReadLine(TextFile& f, CountedString& s, uint8_t max, RawLine* raw = nullptr);
// True at the physical end of the file or at a Ctrl-Z.
bool TextEof(TextFile& f);
// Hands over every byte of the file as it stands (the lines, read or not, a
// Ctrl-Z and what follows it); the file reads as ended afterwards.
bool TextTakeBytes(TextFile& f, std::string& bytes);
// Writes bytes as they are (no line end added).
bool TextWriteRaw(TextFile& f, std::string_view bytes);
// Closes; for a file being written, true only when every write succeeded and
// the new file took the old one's place. A file reached through a symbolic
// link is replaced where the link points, and keeps its permissions and,
// where the process may set them, its owner and group.
bool TextClose(TextFile& f);
// Why the last text-file operation that failed did so, in a few words
// ("rename: Permission denied"); empty while none has failed.
CountedString TextError();

// Whether anything (a file, a folder, a link) is at a DOS path.
bool FileExists(const CountedString& path);

// --- The drop file the host names ------------------------------------------
// A host may write the drop file where it likes and name it for the call.

// The drop file the host names, as a path of the host's own file system
// (relative to the working directory, no drive letters, no case matching);
// empty when it names none. On POSIX: --dropfile=PATH or VUFFEL_DROPFILE.
std::string HostDropFile();
// TextOpenRead and TextCreate for such a path, taken as it stands.
bool TextOpenHostRead(TextFile& f, const std::string& host_path);
bool TextCreateHost(TextFile& f, const std::string& host_path);

// --- A call without a drop file -------------------------------------------
// A host with no drop file to write (a web service, one door a connection)
// describes the caller instead.

// The caller's name, as DOOR.SYS line 10 would give it; empty when the host
// gives none (a drop file is read then). On POSIX --caller=NAME or
// VUFFEL_CALLER.
std::string HostCallerName();
// The minutes left it gives with the name, as a drop file would write them;
// empty when it gives none. On POSIX --minutes=N or VUFFEL_MINUTES.
std::string HostCallerMinutes();

// --- The caller's connection handed over -----------------------------------
// A host may hand the door its caller as an open connection rather than a
// port.

// COM `port` opens on the connection the host handed over as descriptor
// `handle` (a socket, or a serial device's), or, when `handle` is negative,
// on the program's standard input and output. A line the sysop names for the
// port wins over it; line options the sysop gives alone (on POSIX
// --com1=,telnet) apply to it.
void PortHandOver(uint8_t port, int32_t handle);
// Whether the sysop names COM `port`'s line (on POSIX --com<n>= or
// VUFFEL_COM<n> with a line, not only its options).
bool PortLineNamed(uint8_t port);

// --- Time -------------------------------------------------------------------

struct DosTime {
  int16_t hour = 0;  // 0..23
  int16_t minute = 0;
  int16_t second = 0;
  int16_t hundredths = 0;
};
DosTime TimeOfDay();

// Ticks since midnight, about 18.2065 a second; back to 0 after one day.
constexpr int32_t kBiosTicksPerDay = 1573040;
int32_t BiosTicks();

// --- Multitaskers -----------------------------------------------------------

int DosVersion();  // major version; 20 or more means OS/2
bool DesqviewPresent();
bool WindowsPresent();
// The idle calls: each gives up the processor until something happens.
void DosIdle();
void DesqviewPause();
void ReleaseTimeSlice();

// --- Interrupts and port I/O ------------------------------------------------

using InterruptHandler = void (*)();
InterruptHandler GetVector(uint8_t n);
void SetVector(uint8_t n, InterruptHandler handler);
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
void DisableInterrupts();
void EnableInterrupts();

// --- The call log -----------------------------------------------------------
// The host's log of calls, when it keeps one (on POSIX, the file named by
// VUFFEL_LOG; none by default). Each line goes in whole, in one write: the
// local date and time, a space, the text, a line end. The text is code page
// 437; its glyphs are written as the host shows text, so no byte of it can
// end the line early. A log that cannot be opened or written is left out
// silently and never holds the program up.
void LogAppend(std::string_view text);
// The text of the line that goes into the log, in the same way, when a crash
// signal ends the program; the signal's name (SIGSEGV) follows it directly.
// Empty: no line.
void LogCrashText(std::string_view text);

// --- Ending -----------------------------------------------------------------

// A procedure run when the program ends, whatever the way out; the last one
// added runs first. Used to put back what the program took over.
using ExitProc = void (*)();
void AddExitProc(ExitProc proc);

// Ends the program with an exit code, after running the exit procedures.
[[noreturn]] void ExitProgram(uint8_t code);

// What the host itself did to end the program or the call, for the exit
// procedures to read: the first of Ctrl-Break taken at the local keyboard,
// a hangup (SIGHUP, or the sysop's terminal gone) and a request to
// terminate (SIGTERM). The two signals also cut the caller's line.
enum class HostEnd : uint8_t { kNone, kCtrlBreak, kHangup, kTerminate };
HostEnd HostEndCause();
