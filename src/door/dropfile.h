// The node's drop file: read whole at start, one record for each line the
// door can name, values taken by name through the format's table, written
// back when the caller leaves (for a format that has a write-back). What the
// door does not change goes back exactly as it came.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/counted_string.h"
#include "platform/dos.h"

// The values the door takes from a drop file.
enum class DropField : uint8_t {
  kPort,      // the caller's port, as COM1:
  kCommType,  // how the caller is connected: 0 local, 1 serial, 2 telnet
  kHandle,    // the caller's serial or socket descriptor
  kRate,      // the port rate in bit/s
  kName,      // the caller's name
  kMinutes,   // minutes left for this call
  kColours,   // up to three colour numbers
  kNode,      // the node
  kCount
};

// Where one drop-file format keeps each value: built from the format's
// table (door/door_sys.def, door/door32_sys.def), one entry a value.
struct DropFormat {
  const char* file_name = "";
  uint8_t lines[static_cast<size_t>(DropField::kCount)] = {};  // 0: the format has none
  bool writes_back = false;
  DropField write_back = DropField::kMinutes;  // the value rewritten when the caller leaves

  constexpr uint8_t Line(DropField field) const { return lines[static_cast<size_t>(field)]; }
};

#define DROP_FILE_NAME(text) f.file_name = text;
#define DROP_FIELD(field, line) f.lines[static_cast<size_t>(DropField::k##field)] = line;
#define DROP_WRITE_BACK(field) \
  f.writes_back = true;        \
  f.write_back = DropField::k##field;
inline constexpr DropFormat kDoorSys = [] {
  DropFormat f;
#include "door/door_sys.def"
  return f;
}();
inline constexpr DropFormat kDoor32Sys = [] {
  DropFormat f;
#include "door/door32_sys.def"
  return f;
}();
#undef DROP_FILE_NAME
#undef DROP_FIELD
#undef DROP_WRITE_BACK

// One line of the drop file.
struct DropLine {
  CountedString Text;    // the line as the door sees it, or as the door set it
  RawLine Raw;           // where the line and its line end stand in the file
  bool Changed = false;  // set by SetDropLine: written back from Text
  std::unique_ptr<DropLine> Next;

  DropLine() = default;
  DropLine(const DropLine&) = delete;
  DropLine& operator=(const DropLine&) = delete;
  // Releases the rest of the list one record at a time: however the list
  // goes (FreeDropLines, or the program's end), it never unwinds recursively.
  ~DropLine();
};

extern CountedString HomeDir;  // the BBS home directory, at most 63 characters
extern CountedString NodeStr;  // the node number, at most 3 characters; "1" at first
// The lines in file order, up to kDropLinesKept of them; empty until
// DropFileRead.
extern std::unique_ptr<DropLine> DropLines;

// Longest line text the door keeps; the rest of a longer line is skipped.
constexpr uint8_t kDropLineMax = 40;
// Lines get records as far as a line number (a byte) reaches; the lines after
// those are carried through the write-back as they stand, like everything
// after a Ctrl-Z.
constexpr int kDropLinesKept = 255;

// The format of the drop file the door reads: DOOR.SYS until DropFileFind
// picks another.
extern const DropFormat* DropFileFormat;

// HomeDir + "NODE" + NodeStr + "\DOOR.SYS".
CountedString DropFilePath();
// Picks the drop file and its format: the file the host names for the call
// (HostDropFile; DOOR32.SYS when its name is that, in any case, else
// DOOR.SYS), else the node folder's DOOR.SYS, else, when the node folder has
// no DOOR.SYS, its DOOR32.SYS.
void DropFileFind();
// The drop file as the door names it: DropFilePath() until DropFileFind
// picks another, a DOS path or the host's own.
CountedString DropFileName();
// Reads the whole file into DropLines; true only when no file operation
// failed.
bool DropFileRead();
// Rewrites the file from DropLines; true only when every operation worked.
// The old file stays whole when the rewrite fails.
bool DropFileWrite();
// The text of line `n` (from 1); empty when there are fewer lines.
CountedString GetDropLine(uint8_t n);
// Replaces the text of line `n`; no effect when there are fewer lines.
void SetDropLine(uint8_t n, const CountedString& s);
// The text of the line that holds `field` in the format read; empty when
// the format has no such line or the file is shorter.
CountedString GetDropField(DropField field);
// Replaces the text of the line that holds `field`; no effect when the
// format has no such line or the file is shorter.
void SetDropField(DropField field, const CountedString& s);
// Releases every line; the list is empty afterwards.
void FreeDropLines();

// Back to the start state: no lines, HomeDir empty, NodeStr "1", the node
// folder's DOOR.SYS.
void DropFileReset();
