// The node's DOOR.SYS drop file: read whole at start, one record for each
// line the door can name, values taken by line number, written back when the
// caller leaves. What the door does not change goes back exactly as it came.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/counted_string.h"
#include "platform/dos.h"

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

// HomeDir + "NODE" + NodeStr + "\DOOR.SYS".
CountedString DropFilePath();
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
// Releases every line; the list is empty afterwards.
void FreeDropLines();

// Back to the start state: no lines, HomeDir empty, NodeStr "1".
void DropFileReset();
