// DOOR.SYS of any bytes: read, line 19 set, written back. The new file is
// the old one byte for byte but for the text of line 19, every line the door
// sees is the first 40 bytes of that line in the file, and reading the new
// file gives line 19 as it was set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/strings.h"
#include "fuzz_check.h"
#include "platform/sim/sim.h"

namespace {

constexpr char kPath[] = "C:\\NODE7\\DOOR.SYS";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t hi = in.Byte();
  const uint8_t lo = in.Byte();
  const CountedString minutes = LongToStr(static_cast<int16_t>(hi << 8 | lo));
  const std::string file = in.Rest();

  // One machine (and scratch folder) for the whole run: the file is written
  // anew each time.
  static const bool machine = (sim::Reset(), true);
  (void)machine;
  DropFileReset();
  HomeDir = "C:\\";
  NodeStr = "7";
  sim::WriteFile(kPath, file);

  std::string tail;
  const std::vector<fuzz::Line> lines = fuzz::SplitLines(file, tail);
  FUZZ_CHECK(DropFileRead());
  for (size_t n = 1; n <= 255; ++n) {
    const CountedString got = GetDropLine(static_cast<uint8_t>(n));
    FUZZ_CHECK(got.Length() <= kDropLineMax);
    const std::string want = n <= lines.size() ? lines[n - 1].text.substr(0, kDropLineMax) : "";
    FUZZ_CHECK(got.Str() == want);
  }

  const uint8_t minutes_line = kDoorSys.Line(kDoorSys.write_back);
  SetDropLine(minutes_line, minutes);
  FUZZ_CHECK(DropFileWrite());
  std::string expected;
  for (size_t i = 0; i < lines.size(); ++i)
    expected += (i + 1 == minutes_line ? minutes.Str() : lines[i].text) + lines[i].ending;
  expected += tail;
  FUZZ_CHECK(sim::ReadFile(kPath) == expected);

  FUZZ_CHECK(DropFileRead());
  if (lines.size() >= minutes_line) FUZZ_CHECK(GetDropLine(minutes_line) == minutes);
  FreeDropLines();
  FUZZ_CHECK(DropLines == nullptr);
  return 0;
}
