#include "door/dropfile.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "door/strings.h"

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
// Lines get records as far as a line number (a byte) reaches.
constexpr int kDropLinesKept = 255;

// Where the drop file is when DropFileFind picked another than
// DropFilePath(): a DOS path, or the host's own.
std::string drop_place;
bool drop_place_on_host = false;
// The file's own name, for reports; empty: DOOR.SYS.
std::string drop_title;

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

// Puts `line` after `last` (the list's last record, nullptr while it is
// empty); the new last record.
DropLine* Append(DropLine* last, std::unique_ptr<DropLine> line) {
  DropLine* added = line.get();
  if (last == nullptr) {
    DropLines = std::move(line);
  } else {
    last->Next = std::move(line);
  }
  return added;
}

// The last part of a host path.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether file `name` is one a format calls `pattern`: in any case, '#' one
// to three digits.
bool NameMatches(std::string_view name, std::string_view pattern) {
  size_t i = 0;
  for (const char p : pattern) {
    if (p == '#') {
      const size_t start = i;
      while (i < name.size() && i - start < 3 && name[i] >= '0' && name[i] <= '9') ++i;
      if (i == start) return false;
    } else if (i >= name.size() || Upper(name[i++]) != p) {
      return false;
    }
  }
  return i == name.size();
}

// A format's file name for this node: '#' is the node number.
std::string NameForNode(std::string_view pattern) {
  std::string name;
  for (const char c : pattern) {
    if (c == '#') {
      name += NodeStr.Str();
    } else {
      name += c;
    }
  }
  return name;
}

// The format one of whose names `name` is; nullptr for none.
const DropFormat* FormatNamed(std::string_view name) {
  for (const DropFormat* format : kDropFormats)
    for (const char* pattern : format->file_names)
      if (pattern != nullptr && NameMatches(name, pattern)) return format;
  return nullptr;
}

// The number the text starts with (spaces before it skipped, a sign kept),
// as a text; empty when it starts with none.
CountedString LeadingNumber(const CountedString& s) {
  size_t i = 0;
  while (i < s.Length() && s[i] == ' ') ++i;
  const size_t start = i;
  if (i < s.Length() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digits = i;
  while (i < s.Length() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits) return {};
  return CountedString(s.View().substr(start, i - start));
}

constexpr int64_t kSecondsPerMinute = 60;

// Seconds as whole minutes (toward zero), as a text; more seconds than 32
// bits of minutes hold count as the most of their sign. Empty when the line
// starts with no number.
CountedString SecondsAsMinutes(const CountedString& s) {
  const CountedString number = LeadingNumber(s);
  if (number.Empty()) return {};
  constexpr int64_t kMost = int64_t{INT32_MAX} * kSecondsPerMinute;
  int64_t seconds = 0;
  for (const char c : number.View())
    if (c >= '0' && c <= '9') seconds = std::min(seconds * 10 + (c - '0'), kMost);
  const int64_t minutes = seconds / kSecondsPerMinute;
  return LongToStr(static_cast<int32_t>(number[0] == '-' ? -minutes : minutes));
}

// Minutes as seconds, for a line that holds seconds.
CountedString MinutesAsSeconds(const CountedString& s) {
  const int64_t seconds = int64_t{StrToLong(s)} * kSecondsPerMinute;
  return LongToStr(static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)));
}

// Two lines as one value: a first and a last name, either of which may be
// missing.
CountedString Joined(const CountedString& first, const CountedString& second) {
  CountedString value = CountedString::WithMax(kDropLineMax);
  if (first.Empty() || second.Empty()) {
    value = first.Empty() ? second : first;
  } else {
    value = first + " " + second;
  }
  return value;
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
  drop_title.clear();
  DropFileFormat = kDropFormats[0];
  const std::string host = HostDropFile();
  if (!host.empty()) {
    drop_place = host;
    drop_place_on_host = true;
    drop_title = BaseName(host);
    const DropFormat* named = FormatNamed(drop_title);
    if (named != nullptr) DropFileFormat = named;
    return;
  }
  // The file names match in any case on the host.
  const CountedString folder = HomeDir + "NODE" + NodeStr + "\\";
  std::string tried;  // the format's name before, which node 1's own name repeats
  for (const DropFormat* format : kDropFormats) {
    for (const char* pattern : format->file_names) {
      if (pattern == nullptr) continue;
      const std::string name = NameForNode(pattern);
      if (name == tried) continue;
      tried = name;
      const CountedString path = folder + name;
      if (FileExists(path)) {
        drop_place = path.Str();
        drop_title = name;
        DropFileFormat = format;
        return;
      }
    }
  }
}

void DropFileGiven(const CountedString& name, const CountedString& minutes) {
  FreeDropLines();
  drop_place.clear();
  drop_place_on_host = false;
  drop_title.clear();
  DropFileFormat = &kNoDropFile;
  const CountedString texts[] = {"COM1:", "115200", name, minutes};
  DropLine* last = nullptr;
  for (const CountedString& text : texts) {
    auto line = std::make_unique<DropLine>();
    CountedString cut = CountedString::WithMax(kDropLineMax);  // as a line read is
    cut = text;
    line->Text = cut;
    last = Append(last, std::move(line));
  }
}

CountedString DropFileTitle() {
  return CountedString(std::string_view(drop_title.empty() ? kDoorSys.file_names[0] : drop_title));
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
    last = Append(last, std::move(line));
  }
  if (ok && !TextTakeBytes(f, drop_bytes)) ok = false;
  if (!TextClose(f)) ok = false;
  return ok;
}

bool DropFileWrite() {
  if (DropFileFormat == &kNoDropFile) return false;  // a call without a file has none to write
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

int DropLineCount() {
  int n = 0;
  for (const DropLine* p = DropLines.get(); p != nullptr; p = p->Next.get()) ++n;
  return n;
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
  const DropPlace& place = DropFileFormat->Place(field);
  const CountedString line = GetDropLine(place.line);
  switch (place.parse) {
    case DropParse::kLine:
      break;
    case DropParse::kNumber:
      return LeadingNumber(line);
    case DropParse::kSeconds:
      return SecondsAsMinutes(line);
    case DropParse::kJoined:
      return Joined(line, GetDropLine(place.second));
  }
  return line;
}

void SetDropField(DropField field, const CountedString& s) {
  const DropPlace& place = DropFileFormat->Place(field);
  if (place.parse == DropParse::kLine) SetDropLine(place.line, s);
  if (place.parse == DropParse::kSeconds) SetDropLine(place.line, MinutesAsSeconds(s));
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
  drop_title.clear();
}
