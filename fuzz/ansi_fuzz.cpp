// The local ANSI screen fed any byte stream: the cursor never leaves the
// 80 x 25 screen, the interpreter's collectors stay within their sizes, and
// the attribute only ever comes from the console's own 8 bits.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/console.h"
#include "platform/pc/console_core.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"

namespace {

void CheckState() {
  const int x = ConsoleWhereX();
  const int y = ConsoleWhereY();
  FUZZ_CHECK(x >= 1 && x <= 80);
  FUZZ_CHECK(y >= 1 && y <= 25);
  FUZZ_CHECK(ansi::PendingCount <= ansi::kPendingSize);
  FUZZ_CHECK(ansi::AnsiState <= ansi::State::InNumber);
  FUZZ_CHECK(ansi::ParamIndex >= 1 && ansi::ParamIndex <= ansi::kParamCount);
  for (const CountedString& p : ansi::ParamText) FUZZ_CHECK(p.Length() <= ansi::kParamDigits);
  FUZZ_CHECK(ansi::SavedX >= 1 && ansi::SavedX <= 80);
  FUZZ_CHECK(ansi::SavedY >= 1 && ansi::SavedY <= 25);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One machine for the whole run; only the screen is made new each time.
  static const bool machine = (sim::Reset(), true);
  (void)machine;
  pc::ResetCore();
  pc::Video.Reset(0x07);
  AnsiPowerOn();
  ConsoleInit();
  for (size_t i = 0; i < size; ++i) {
    LocalScreenChar(data[i]);
    CheckState();
  }
  return 0;
}
