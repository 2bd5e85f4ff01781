// DOS and the PC's hardware as the door uses them besides the console:
// environment, command line, text files, time, the BIOS tick count,
// interrupt vectors, port I/O, the processor's interrupt flag, the
// multitasker probes and idle calls, and the program's end.
#pragma once

#include <cstdint>
#include <string>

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

// What a read line looked like in the file, for writing it back unchanged.
struct RawLine {
  std::string bytes;   // the whole line, however long, without its end
  std::string ending;  // "\r\n", "\r", "\n", or "" for a last line without one
};

bool TextOpenRead(TextFile& f, const CountedString& path);
bool TextCreate(TextFile& f, const CountedString& path);
// Reads the next line into `s`, keeping at most `max` bytes of it (the rest
// of a longer line is skipped). With `raw`, also hands back the line as it
// stood in the file.
bool TextReadLine(TextFile& f, CountedString& s, uint8_t max, RawLine* raw = nullptr);
// True at the physical end of the file or at a Ctrl-Z.
bool TextEof(TextFile& f);
// Everything from the Ctrl-Z that ended the file (the Ctrl-Z included) to the
// physical end; empty when the file had no Ctrl-Z.
bool TextReadTail(TextFile& f, std::string& tail);
// Writes `s` followed by CR LF.
bool TextWriteLine(TextFile& f, const CountedString& s);
// Writes bytes as they are (no line end added).
bool TextWriteRaw(TextFile& f, const std::string& bytes);
// Closes; for a file being written, true only when every write succeeded and
// the new file took the old one's place.
bool TextClose(TextFile& f);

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

// --- Ending -----------------------------------------------------------------

// A procedure run when the program ends, whatever the way out; the last one
// added runs first. Used to put back what the program took over.
using ExitProc = void (*)();
void AddExitProc(ExitProc proc);

// Ends the program with an exit code, after running the exit procedures.
[[noreturn]] void ExitProgram(uint8_t code);
