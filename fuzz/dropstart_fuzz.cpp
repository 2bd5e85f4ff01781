// The door's start on a drop file of any bytes, in each format the node
// folder can hold (DOOR.SYS, DOOR32.SYS, DORINFO1.DEF, the node's own
// DORINFO<n>.DEF), with or without a node option; then EXIT. Against a
// reference written here from the formats' rules: the start goes on or ends
// with 99 and a reason, never otherwise; the port, the descriptor a
// DOOR32.SYS hands over, the node its line 11 names, the rate, the name
// (two lines joined for a DORINFO) and the minutes are what the file says;
// and EXIT leaves every format but DOOR.SYS byte for byte as it was, and a
// DOOR.SYS but for its line 19.
//
// Input: one byte (bits 0-1 the file's name, bit 2 the node option /N7),
// then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "door/output.h"
#include "door/strings.h"
#include "fuzz_check.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "serial/remote.h"
#include "serial/uart.h"

namespace {

struct Format {
  const char* file;
  const DropFormat* format;
};
const Format kFiles[] = {{"DOOR.SYS", &kDoorSys},
                         {"DOOR32.SYS", &kDoor32Sys},
                         {"DORINFO1.DEF", &kDorInfo},
                         {"DORINFO7.DEF", &kDorInfo}};

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Line n as the door keeps it: its first 40 bytes; empty past the end.
std::string LineText(const std::vector<fuzz::Line>& lines, int n) {
  if (n < 1 || static_cast<size_t>(n) > lines.size()) return "";
  return lines[static_cast<size_t>(n) - 1].text.substr(0, kDropLineMax);
}

int32_t Number(const std::string& s) {
  return StrToLong(CountedString(std::string_view(s)));
}

// COM1: and COM1 alike: the 4th character, a digit, is the port.
int PortOf(const std::string& line) {
  return line.size() >= 4 && Digit(line[3]) ? line[3] - '0' : 0;
}

// The number a line starts with, the rest not read (19200 BAUD,N,8,1).
std::string Leading(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return "";
  const size_t start = i;
  if (s[i] == '+' || s[i] == '-') ++i;
  const size_t digits = i;
  while (i < s.size() && Digit(s[i])) ++i;
  return i == digits ? "" : s.substr(start, i - start);
}

// The minutes as the door counts them, and whether it clamped them: a
// number it reads, clamped to 16 bits; a decimal number past 32 bits (which
// it reads as 0) as the most of its sign.
int16_t Minutes(const std::string& s, bool& clamped) {
  const int32_t v = Number(s);
  clamped = v < INT16_MIN || v > INT16_MAX;
  if (v != 0) return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  const bool negative = s[i] == '-';
  if (s[i] == '+' || s[i] == '-') ++i;
  const std::string digits = s.substr(i);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
      digits.find_first_not_of('0') == std::string::npos)
    return 0;
  clamped = true;
  return negative ? INT16_MIN : INT16_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t pick = in.Byte();
  const Format& f = kFiles[pick & 3];
  const bool node_option = (pick & 4) != 0;
  const std::string file = in.Rest();

  sim::Reset();
  SetOutputTap(nullptr);
  VuffelPowerOn();
  sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
  if (node_option) sim::SetArgs({"/N7"});
  for (int port = 1; port <= 4; ++port) sim::AttachLine(port);
  const std::string folder = node_option ? "C:\\BBS\\NODE7\\" : "C:\\BBS\\NODE1\\";
  sim::WriteFile(folder + f.file, file);
  // The node's own DORINFO<n>.DEF is only the node's: node 1 reads
  // DORINFO1.DEF and no other.
  const bool found =
      !(f.format == &kDorInfo && std::string(f.file) == "DORINFO7.DEF" && !node_option);

  std::string tail;
  const std::vector<fuzz::Line> lines = fuzz::SplitLines(file, tail);
  auto line = [&](DropField field) { return LineText(lines, f.format->Line(field)); };

  const int code = sim::Run([] { DoorStart(ParseNodeOption()); });
  if (!found) {
    FUZZ_CHECK(code == 99);  // a DOOR.SYS is looked for, and is not there
    return 0;
  }

  // What the file says.
  int port = 0;
  int32_t handle = 0;
  int32_t rate = 0;
  std::string name;
  std::string node = node_option ? "7" : "1";
  if (f.format == &kDoor32Sys) {
    if (Number(line(DropField::kCommType)) != 0) {
      port = 1;
      const std::string h = line(DropField::kHandle);
      handle = Number(h);
      if (handle == 0 && h != "0") handle = -1;
    }
    rate = Number(line(DropField::kRate));
    name = line(DropField::kName);
    const int32_t named = Number(line(DropField::kNode));
    if (!node_option && named >= 1 && named <= 999) node = std::to_string(named);
  } else if (f.format == &kDorInfo) {
    port = PortOf(line(DropField::kPort));
    rate = Number(Leading(line(DropField::kRate)));
    const std::string first = LineText(lines, kDorInfo.Place(DropField::kName).line);
    const std::string last = LineText(lines, kDorInfo.Place(DropField::kName).second);
    name = first.empty() || last.empty() ? first + last : first + " " + last;
    name = name.substr(0, kDropLineMax);
  } else {
    port = PortOf(line(DropField::kPort));
    rate = Number(line(DropField::kRate));
    name = line(DropField::kName);
  }
  bool clamped = false;
  const int16_t minutes = Minutes(line(DropField::kMinutes), clamped);

  FUZZ_CHECK(DropFileFormat == f.format);
  FUZZ_CHECK(NodeStr.Str() == node);
  if (port != 0 && (port > 4 || DriverRate(rate) == 0)) {
    // Refused, with the message and, under it, why.
    FUZZ_CHECK(code == 99);
    FUZZ_CHECK(pc::Video.RowBytes(2).rfind("Can't open com port: " + std::to_string(port), 0) == 0);
    FUZZ_CHECK(pc::Video.RowBytes(3).rfind(f.format == &kDorInfo ? "DORINFO" : "DOOR", 0) == 0);
    FUZZ_CHECK(!PortIsOpen);
    FUZZ_CHECK(sim::ReadFile(folder + f.file) == file);
    return 0;
  }
  FUZZ_CHECK(code == -1);
  FUZZ_CHECK(ComPort == port);
  FUZZ_CHECK(LocalMode == (port == 0));
  FUZZ_CHECK(PortIsOpen == (port != 0));
  if (f.format == &kDoor32Sys && port != 0) FUZZ_CHECK(sim::HandedOver(1) == handle);
  FUZZ_CHECK(PortRate == rate);
  FUZZ_CHECK(GetDropField(DropField::kName).Str() == name);
  FUZZ_CHECK(MinutesAllowed == minutes);

  FUZZ_CHECK(sim::Run([] {
               DoorStop();
               DoorHalt(0);
             }) == 0);
  std::string after = file;
  const uint8_t minutes_line = kDoorSys.Line(DropField::kMinutes);
  if (f.format == &kDoorSys && !clamped && lines.size() >= minutes_line) {
    after.clear();
    for (size_t i = 0; i < lines.size(); ++i)
      after += (i + 1 == minutes_line ? std::to_string(minutes) : lines[i].text) + lines[i].ending;
    after += tail;
  }
  FUZZ_CHECK(sim::ReadFile(folder + f.file) == after);
  return 0;
}
