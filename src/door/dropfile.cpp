#include "door/dropfile.h"

#include <string_view>
#include <utility>

CountedString HomeDir = CountedString::WithMax(63);
CountedString NodeStr = [] {
  CountedString s = CountedString::WithMax(3);
  s = "1";
  return s;
}();
std::unique_ptr<DropLine> DropLines;
const DropFormat* DropFileFormat = &kDoorSys;

DropLine::~DropLine() {
  while (Next != nullptr) Next = std::move(Next->Next);
}

namespace {
// Where the drop file is when DropFileFind picked another than
// DropFilePath(): a DOS path, or the host's own.
std::string drop_place;
bool drop_place_on_host = false;

// Every byte of the file as it was read: the records say where their lines
// stand in it, and whatever follows the last record (lines past the last one
// kept, a Ctrl-Z and what the BBS keeps after it) goes back after them.
std::string drop_bytes;

DropLine* FindLine(uint8_t n) {
  if (n == 0) return nullptr;
  DropLine* p = DropLines.get();
  for (uint8_t i = 1; p != nullptr && i < n; ++i) p = p->Next.get();
  return p;
}

// The last part of a host path, upper-cased.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// Clamped, so that records of a read that failed halfway write nothing.
std::string_view Bytes(size_t start, size_t length) {
  if (start > drop_bytes.size()) return {};
  return std::string_view(drop_bytes).substr(start, length);
}
}  // namespace

CountedString DropFilePath() {
  return HomeDir + "NODE" + NodeStr + "\\DOOR.SYS";
}

void DropFileFind() {
  drop_place.clear();
  drop_place_on_host = false;
  DropFileFormat = &kDoorSys;
  const std::string host = HostDropFile();
  if (!host.empty()) {
    drop_place = host;
    drop_place_on_host = true;
    if (BaseName(host) == kDoor32Sys.file_name) DropFileFormat = &kDoor32Sys;
    return;
  }
  // The file names match in any case on the host.
  const CountedString door32 = HomeDir + "NODE" + NodeStr + "\\" + kDoor32Sys.file_name;
  if (!FileExists(DropFilePath()) && FileExists(door32)) {
    drop_place = door32.Str();
    DropFileFormat = &kDoor32Sys;
  }
}

CountedString DropFileName() {
  return drop_place.empty() ? DropFilePath() : CountedString(std::string_view(drop_place));
}

bool DropFileRead() {
  FreeDropLines();
  TextFile f;
  const bool opened =
      drop_place_on_host ? TextOpenHostRead(f, drop_place) : TextOpenRead(f, DropFileName());
  if (!opened) return false;
  bool ok = true;
  DropLine* last = nullptr;
  for (int n = 0; ok && n < kDropLinesKept && !TextEof(f); ++n) {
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
  if (ok && !TextTakeBytes(f, drop_bytes)) ok = false;
  if (!TextClose(f)) ok = false;
  return ok;
}

bool DropFileWrite() {
  TextFile f;
  const bool created =
      drop_place_on_host ? TextCreateHost(f, drop_place) : TextCreate(f, DropFileName());
  if (!created) return false;
  bool ok = true;
  size_t rest = 0;  // where the bytes after the last record start
  for (const DropLine* p = DropLines.get(); ok && p != nullptr; p = p->Next.get()) {
    // A line the door changed keeps the line end it had, so a file with
    // LF line ends stays so and a last line without one stays without.
    const RawLine& raw = p->Raw;
    ok = TextWriteRaw(f, p->Changed ? p->Text.View() : Bytes(raw.start, raw.length)) &&
         TextWriteRaw(f, Bytes(raw.start + raw.length, raw.ending));
    rest = raw.start + raw.length + raw.ending;
  }
  if (ok && rest < drop_bytes.size()) ok = TextWriteRaw(f, Bytes(rest, std::string_view::npos));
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

CountedString GetDropField(DropField field) {
  return GetDropLine(DropFileFormat->Line(field));
}

void SetDropField(DropField field, const CountedString& s) {
  SetDropLine(DropFileFormat->Line(field), s);
}

void FreeDropLines() {
  DropLines.reset();
  std::string().swap(drop_bytes);  // gives the memory back, not just the length
}

void DropFileReset() {
  FreeDropLines();
  HomeDir.Clear();
  NodeStr = "1";
  DropFileFormat = &kDoorSys;
  drop_place.clear();
  drop_place_on_host = false;
}
