#include "door/lifecycle.h"

#include <algorithm>

#include "door/calllog.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/output.h"
#include "door/strings.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "serial/remote.h"
#include "serial/uart.h"

uint8_t ComPort = 0;
int32_t PortRate = 0;
int16_t MinutesAllowed = 0;
int16_t StartHour = 0;
int16_t StartMinute = 0;

namespace {
bool node_option_given = false;  // by ParseNodeOption
// The minutes of a call the host describes without a drop file, unless it
// says.
constexpr char kGivenMinutes[] = "60";
// The minutes the file gave were more (or fewer) than the door counts: the
// write-back leaves the line as the host wrote it (99999, unlimited, stays).
bool minutes_clamped = false;
constexpr uint8_t kColourText = 10;  // the colours' line is looked at up to here
constexpr uint8_t kColourToken = 10;

// BBSes write values such as 99999 for unlimited time; wrapping those to
// 16 bits would give a negative time and end the call at once.
int16_t ClampToInt16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// The minutes a drop file gives, clamped to 16 bits. StrToLong turns a
// number past 32 bits into 0, which would end the call at once: such a
// number is still one of more minutes (or fewer) than the door counts.
int16_t MinutesFromText(const CountedString& s) {
  const int32_t v = StrToLong(s);
  minutes_clamped = v < INT16_MIN || v > INT16_MAX;
  if (v != 0) return ClampToInt16(v);
  size_t i = 0;
  while (i < s.Length() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.Length() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t start = i;
  bool nonzero = false;
  for (; i < s.Length() && s[i] >= '0' && s[i] <= '9'; ++i) nonzero = nonzero || s[i] != '0';
  if (i == start || i != s.Length() || !nonzero) return 0;
  minutes_clamped = true;
  return negative ? INT16_MIN : INT16_MAX;
}

// The port as COM1: names it: the 4th character; 0 is local mode.
uint8_t PortFromLine() {
  const CountedString line = GetDropField(DropField::kPort);
  const CountedString digit =
      line.Length() >= 4 ? CountedString(line.View().substr(3, 1)) : CountedString();
  return static_cast<uint8_t>(StrToLong(digit));
}

// The port of a drop file that says how the caller is connected: the
// caller is on COM1, on the descriptor the file hands over, or, without
// one (-1), on standard input and output. Local (0) is local mode unless
// the sysop names COM1's line: a host that runs the door on a terminal may
// write 0 for a caller who is there. Any type but 0 counts as a caller.
uint8_t PortFromCommType() {
  constexpr uint8_t kCallersPort = 1;
  const CountedString type_text = GetDropField(DropField::kCommType);
  if (StrToLong(type_text) == 0) return PortLineNamed(kCallersPort) ? kCallersPort : 0;
  const CountedString handle_text = GetDropField(DropField::kHandle);
  int32_t handle = StrToLong(handle_text);
  // Not a number at all is no handle, not descriptor 0.
  if (handle == 0 && handle_text != "0") handle = -1;
  PortHandOver(kCallersPort, handle);
  return kCallersPort;
}

void LoadThemeColours();

// Where the drop file says `field`, for a report: "DOOR.SYS line 5".
std::string FieldWhere(DropField field) {
  const DropPlace& place = DropFileFormat->Place(field);
  std::string where = DropFileTitle().Str() + " line " + LongToStr(place.line).Str();
  if (place.second != 0) where += " and " + LongToStr(place.second).Str();
  return where;
}

// Why the port the drop file names did not open, as far as the drop file
// is the cause; empty when the line itself failed (the platform says why).
std::string PortReason() {
  if (ComPort > 4)
    return FieldWhere(DropField::kPort) + " names COM" + LongToStr(ComPort).Str() +
           ": the door has COM1 to COM4";
  if (DriverRate(PortRate) != 0) return "";
  const uint8_t line = DropFileFormat->Line(DropField::kRate);
  const int lines = DropLineCount();
  if (lines < line)
    return FieldWhere(DropField::kRate) + " (the port rate) is missing: the file has " +
           LongToStr(lines).Str() + (lines == 1 ? " line" : " lines");
  return FieldWhere(DropField::kRate) + " (the port rate) reads \"" + GetDropLine(line).Str() +
         "\": not a rate in bit/s";
}
}  // namespace

NodeArg ReadNodeArg(std::string_view arg) {
  NodeArg read;
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || (arg[1] != 'N' && arg[1] != 'n'))
    return read;
  read.kind = NodeArg::Kind::kRefused;
  const std::string_view number = arg.substr(arg.size() > 2 && arg[2] == ':' ? 3 : 2);
  int32_t node = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') {
      node = -1;
      break;
    }
    node = std::min(node * 10 + (c - '0'), 1000);
  }
  if (number.empty()) {
    read.reason = "the node option " + std::string(arg) + " names no node";
  } else if (node < 1 || node > 999) {
    read.reason = "the node option " + std::string(arg) + " is not a node number 1 to 999";
  } else {
    read.kind = NodeArg::Kind::kNode;
    read.node = static_cast<int16_t>(node);
  }
  return read;
}

int16_t ParseNodeOption() {
  int16_t node = 1;
  node_option_given = false;
  for (int i = 1; i <= ArgCount(); ++i) {
    const CountedString arg = ArgText(i);
    const NodeArg read = ReadNodeArg(arg.View());
    if (read.kind == NodeArg::Kind::kRefused) FatalError("Bad node option: " + arg, read.reason);
    if (read.kind != NodeArg::Kind::kNode) continue;
    node = read.node;
    node_option_given = true;
  }
  return node;
}

void DoorStart(int16_t node) {
  if (node >= 1 && node <= 999) NodeStr = LongToStr(node);
  DoorLogOpen(NodeStr);

  // The home is where the drop file is; a call without one needs none.
  const std::string caller = HostCallerName();
  HomeDir = UpperAscii(EnvValue("vIRVELiN"));
  if (HomeDir.Empty() && caller.empty()) FatalError("No \"vIRVELiN\" enviroment variable.");
  if (!HomeDir.Empty()) HomeDir = AddBackslash(HomeDir);

  if (!caller.empty()) {
    const std::string minutes = HostCallerMinutes();
    DropFileGiven(
        CountedString(std::string_view(caller)),
        minutes.empty() ? CountedString(kGivenMinutes) : CountedString(std::string_view(minutes)));
  } else {
    DropFileFind();
    if (!DropFileRead()) FatalError("Can't read: " + DropFileName());
  }

  // A drop file that names the node names it for a door given none.
  if (DropFileFormat->Line(DropField::kNode) != 0 && !node_option_given) {
    const int32_t named = StrToLong(GetDropField(DropField::kNode));
    if (named >= 1 && named <= 999) {
      NodeStr = LongToStr(named);
      DoorLogOpen(NodeStr);
    }
  }

  ComPort = DropFileFormat->Line(DropField::kCommType) != 0 ? PortFromCommType() : PortFromLine();
  PortRate = StrToLong(GetDropField(DropField::kRate));

  if (ComPort == 0) {
    LocalMode = true;
  } else {
    LocalMode = false;
    if (!OpenPort(ComPort, DriverRate(PortRate)))
      FatalError("Can't open com port: " + LongToStr(ComPort), PortReason());
  }

  MinutesAllowed = MinutesFromText(GetDropField(DropField::kMinutes));
  const DosTime now = TimeOfDay();
  StartHour = now.hour;
  StartMinute = now.minute;
  LoadThemeColours();
  DoorLogStart(GetDropField(DropField::kName), ComPort, PortRate, MinutesLeft());
}

namespace {
// Theme colours from up to three colour numbers in the drop file.
void LoadThemeColours() {
  CountedString text = CountedString::WithMax(kColourText);
  text = GetDropField(DropField::kColours);
  // Positions count from 1; each token starts one past the space that ended
  // the one before, so two spaces in a row give an empty token (colour 0).
  size_t pos = 0;
  for (CountedString& colour : ThemeColour) {
    ++pos;
    CountedString token = CountedString::WithMax(kColourToken);
    while (pos <= text.Length() && text[pos - 1] != ' ' && !token.Full()) {
      token.Append(text[pos - 1]);
      ++pos;
    }
    colour = AnsiColour(static_cast<uint8_t>(StrToLong(token) & 0xFF));
  }
}
}  // namespace

int16_t MinutesLeft() {
  const DosTime now = TimeOfDay();
  int32_t hour = now.hour;
  // A call started in the last hour of the day goes on past midnight.
  if (StartHour == 23 && hour == 0) hour = 24;
  const int32_t left = int32_t{MinutesAllowed} + StartMinute - now.minute - (hour - StartHour) * 60;
  return ClampToInt16(left);
}

void DoorStop() {
  const CountedString minutes = LongToStr(MinutesLeft());
  DoorLogEnding(DoorEnd::kExit, minutes);
  // A format without a write-back is left as the host wrote it. The
  // caller has gone; only the sysop hears that the drop file was not
  // written back, and the log says why.
  if (DropFileFormat->writes_back) {
    if (DropFileFormat->write_back != DropField::kMinutes || !minutes_clamped)
      SetDropField(DropFileFormat->write_back, minutes);
    if (!DropFileWrite()) {
      DoorLogWriteBackFailed();
      ConsoleWrite(7);
    }
  }
  FreeDropLines();
  if (!LocalMode) ClosePort();
}

void FatalError(const CountedString& message, std::string_view reason) {
  DoorLogEnding(DoorEnd::kFatalError, message);
  // For the sysop only: the caller sees nothing of it.
  const CountedString lines[] = {"-GURU-MEDiTATiON" + RepeatChar(196, 60), message,
                                 CountedString(reason)};
  for (const CountedString& line : lines) {
    if (line.Empty()) continue;
    for (uint8_t i = 0; i < line.Length(); ++i) ConsoleWrite(line[i]);
    ConsoleWrite(13);
    ConsoleWrite(10);
  }
  DoorHalt(99);
}

void LifecycleReset() {
  node_option_given = false;
  minutes_clamped = false;
  ComPort = 0;
  PortRate = 0;
  MinutesAllowed = 0;
  StartHour = 0;
  StartMinute = 0;
}
