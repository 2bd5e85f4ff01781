// The node's drop file: read whole at start, one record for each line the
// door can name, values taken by name through the format's table, written
// back when the caller leaves (for a format that has a write-back). What the
// door does not change goes back exactly as it came.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// How a value is read from its line.
enum class DropParse : uint8_t {
  kLine,     // the line as it stands
  kNumber,   // the number the line starts with; text after it (19200 BAUD,N,8,1) is not read
  kSeconds,  // a number of seconds, read (and written back) as whole minutes
  kJoined,   // the line and the next one named, joined by a space (a first and a last name)
};

// Where one value stands in a format, and how it is read: line 0 when the
// format has none.
struct DropPlace {
  uint8_t line = 0;
  uint8_t second = 0;  // kJoined: the line joined to it
  DropParse parse = DropParse::kLine;
};

// Not constexpr, so that a table that calls it does not build; a format
// built while the program runs stops it.
[[noreturn]] inline void DropTableMistake(const char* why) {
  std::fputs(why, stderr);
  std::abort();
}

// One drop-file format: its file names in the order they are looked for
// ('#' in a name stands for the node number), where it keeps each value, and
// the value rewritten when the caller leaves, if any. Built from the
// format's table (door/door_sys.def, ...), one entry a line.
constexpr int kDropNamesMax = 2;
struct DropFormat {
  const char* file_names[kDropNamesMax] = {};  // nullptr past the last
  DropPlace places[static_cast<size_t>(DropField::kCount)] = {};
  bool writes_back = false;
  DropField write_back = DropField::kMinutes;  // the value rewritten when the caller leaves

  constexpr const DropPlace& Place(DropField field) const {
    return places[static_cast<size_t>(field)];
  }
  // The line that holds `field` (the first of two); 0: the format has none.
  constexpr uint8_t Line(DropField field) const { return Place(field).line; }

  // The table's entries. A mistake in a table (a name too many, a line 0, a
  // write-back to a value read from two lines or from part of one) stops the
  // build: a constant expression cannot call DropTableMistake.
  constexpr void AddName(const char* name) {
    for (const char*& slot : file_names) {
      if (slot == nullptr) {
        slot = name;
        return;
      }
    }
    DropTableMistake("a drop-file format has at most kDropNamesMax names");
  }
  constexpr void AddField(DropField field, int line, DropParse parse = DropParse::kLine,
                          int second = 0) {
    if (line < 1 || line > 255 || second < 0 || second > 255 ||
        (parse == DropParse::kJoined) != (second != 0))
      DropTableMistake("a drop-file field needs a line of 1 to 255 (and kJoined a second one)");
    places[static_cast<size_t>(field)] = {static_cast<uint8_t>(line), static_cast<uint8_t>(second),
                                          parse};
  }
  constexpr void WriteBack(DropField field) {
    const DropParse parse = Place(field).parse;
    if (Place(field).line == 0 || (parse != DropParse::kLine && parse != DropParse::kSeconds))
      DropTableMistake("a drop file's write-back goes to a whole line the format reads");
    writes_back = true;
    write_back = field;
  }
};

#define DROP_FILE_NAME(text) f.AddName(text);
#define DROP_FIELD(field, line) f.AddField(DropField::k##field, line);
#define DROP_FIELD_NUMBER(field, line) f.AddField(DropField::k##field, line, DropParse::kNumber);
#define DROP_FIELD_SECONDS(field, line) f.AddField(DropField::k##field, line, DropParse::kSeconds);
#define DROP_FIELD_JOINED(field, line, second) \
  f.AddField(DropField::k##field, line, DropParse::kJoined, second);
#define DROP_WRITE_BACK(field) f.WriteBack(DropField::k##field);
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
inline constexpr DropFormat kDorInfo = [] {
  DropFormat f;
#include "door/dorinfo.def"
  return f;
}();
#undef DROP_FILE_NAME
#undef DROP_FIELD
#undef DROP_FIELD_NUMBER
#undef DROP_FIELD_SECONDS
#undef DROP_FIELD_JOINED
#undef DROP_WRITE_BACK

// The formats in the order they are looked for in the node folder; the
// first is the one a folder without any of them is reported for.
inline constexpr const DropFormat* kDropFormats[] = {&kDoorSys, &kDoor32Sys, &kDorInfo};

// A call the host describes without a drop file (DropFileGiven): the lines
// the door makes of it.
inline constexpr DropFormat kNoDropFile = [] {
  DropFormat f;
  f.AddField(DropField::kPort, 1);
  f.AddField(DropField::kRate, 2);
  f.AddField(DropField::kName, 3);
  f.AddField(DropField::kMinutes, 4);
  return f;
}();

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
// The lines in file order, as many as a line number (a byte) reaches; the
// lines after those are carried through the write-back as they stand, like
// everything after a Ctrl-Z. Empty until DropFileRead.
extern std::unique_ptr<DropLine> DropLines;

// Longest line text the door keeps; the rest of a longer line is skipped.
// A value joined from two lines is cut to it too.
constexpr uint8_t kDropLineMax = 40;

// The format of the drop file the door reads: DOOR.SYS until DropFileFind
// picks another.
extern const DropFormat* DropFileFormat;

// HomeDir + "NODE" + NodeStr + "\DOOR.SYS".
CountedString DropFilePath();
// Picks the drop file and its format: the file the host names for the call
// (HostDropFile), read as the first format one of whose names its name is
// (in any case; '#' any node number), else as a DOOR.SYS; else the node
// folder's file of the first name of the first format (kDropFormats) that is
// there; else the node folder's DOOR.SYS, which the read then reports.
void DropFileFind();
// The call the host describes instead of a drop file: the caller `name`
// (cut as a line is) on COM1 with `minutes` left (its text). No file is read
// or written; the lines are the door's own (kNoDropFile).
void DropFileGiven(const CountedString& name, const CountedString& minutes);
// The drop file's own name as it is written (DOOR.SYS, DORINFO3.DEF, the
// last part of the host's path), for reports; "DOOR.SYS" until DropFileFind.
CountedString DropFileTitle();
// The drop file as the door names it: DropFilePath() until DropFileFind
// picks another, a DOS path or the host's own.
CountedString DropFileName();
// Reads the whole file into DropLines; true only when no file operation
// failed.
bool DropFileRead();
// Rewrites the file from DropLines; true only when every operation worked.
// The old file stays whole when the rewrite fails.
bool DropFileWrite();
// How many lines there are.
int DropLineCount();
// The text of line `n` (from 1); empty when there are fewer lines.
CountedString GetDropLine(uint8_t n);
// Replaces the text of line `n`; no effect when there are fewer lines.
void SetDropLine(uint8_t n, const CountedString& s);
// The value `field` holds in the format read, as its parser reads it (the
// line, the number it starts with, seconds as minutes, two lines joined);
// empty when the format has no such line or the file is shorter.
CountedString GetDropField(DropField field);
// Replaces the line that holds `field` with `s` (for seconds, `s` minutes
// as seconds); no effect when the format has no such line, the file is
// shorter, or the value is read from two lines or from part of one.
void SetDropField(DropField field, const CountedString& s);
// Releases every line; the list is empty afterwards.
void FreeDropLines();

// Back to the start state: no lines, HomeDir empty, NodeStr "1", the node
// folder's DOOR.SYS.
void DropFileReset();
