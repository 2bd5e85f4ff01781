#include "door/dropfile.h"

#include <utility>

CountedString HomeDir = CountedString::WithMax(63);
CountedString NodeStr = [] {
  CountedString s = CountedString::WithMax(3);
  s = "1";
  return s;
}();
std::unique_ptr<DropLine> DropLines;

namespace {
// Whatever followed a Ctrl-Z in the file, the Ctrl-Z included; the BBS may
// keep something there, so it goes back after the last line.
std::string drop_tail;

DropLine* FindLine(uint8_t n) {
  if (n == 0) return nullptr;
  DropLine* p = DropLines.get();
  for (uint8_t i = 1; p != nullptr && i < n; ++i) p = p->Next.get();
  return p;
}
}  // namespace

CountedString DropFilePath() {
  return HomeDir + "NODE" + NodeStr + "\\DOOR.SYS";
}

bool DropFileRead() {
  FreeDropLines();
  TextFile f;
  if (!TextOpenRead(f, DropFilePath())) return false;
  bool ok = true;
  DropLine* last = nullptr;
  while (ok && !TextEof(f)) {
    auto line = std::make_unique<DropLine>();
    ok = TextReadLine(f, line->Text, kDropLineMax, &line->Raw);
    if (!ok) break;
    DropLine* added = line.get();
    if (last == nullptr) {
      DropLines = std::move(line);
    } else {
      last->Next = std::move(line);
    }
    last = added;
  }
  if (ok && !TextReadTail(f, drop_tail)) ok = false;
  if (!TextClose(f)) ok = false;
  return ok;
}

bool DropFileWrite() {
  TextFile f;
  if (!TextCreate(f, DropFilePath())) return false;
  bool ok = true;
  for (DropLine* p = DropLines.get(); ok && p != nullptr; p = p->Next.get()) {
    // A line the door changed keeps the line end it had, so a file with
    // LF line ends stays so and a last line without one stays without.
    const std::string bytes = p->Changed ? p->Text.Str() : p->Raw.bytes;
    ok = TextWriteRaw(f, bytes + p->Raw.ending);
  }
  if (ok && !drop_tail.empty()) ok = TextWriteRaw(f, drop_tail);
  // Closing also throws away a new file whose writing failed.
  if (!TextClose(f)) ok = false;
  return ok;
}

CountedString GetDropLine(uint8_t n) {
  const DropLine* p = FindLine(n);
  return p == nullptr ? CountedString() : p->Text;
}

void SetDropLine(uint8_t n, const CountedString& s) {
  DropLine* p = FindLine(n);
  if (p == nullptr) return;
  p->Text = s;
  p->Changed = true;
}

void FreeDropLines() {
  // One record at a time: a long list must not unwind recursively.
  while (DropLines != nullptr) DropLines = std::move(DropLines->Next);
  drop_tail.clear();
}

void DropFileReset() {
  FreeDropLines();
  HomeDir.Clear();
  NodeStr = "1";
}
