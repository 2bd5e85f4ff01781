#include "door/sysop.h"

#include <algorithm>
#include <array>

#include "door/calllog.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "door/output.h"
#include "door/strings.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "serial/uart.h"
#include "timer/tick_timer.h"

const char SysopHelpText[] =
    " Alt-H hang up  Up/Down one minute more/less  PgUp/PgDn five  F1 status  F9 keys";

namespace {

constexpr size_t kLineWidth = 80;
constexpr size_t kNameWidth = 24;  // a long name leaves room for the rest

bool help_shown = false;
// What the status line was last made from, and when.
int32_t last_idle = -1;
int16_t last_allowed = 0;
bool last_help = false;
int32_t last_ticks = 0;
// The status line was hidden when F9 asked for the help line, and goes
// again with it.
bool shown_for_help = false;

// The caller's time, as the limit and the write-back see it. A call with
// no minutes left ends at the next time check, as it would have by itself.
void GiveMinutes(int32_t minutes) {
  const int32_t allowed = std::clamp<int32_t>(MinutesAllowed + minutes, INT16_MIN, INT16_MAX);
  MinutesAllowed = static_cast<int16_t>(allowed);
}

void ToggleHelp() {
  help_shown = !help_shown;
  if (help_shown && !ConsoleStatusShown()) {
    ConsoleShowStatus(true);
    shown_for_help = true;
  } else if (!help_shown && shown_for_help) {
    ConsoleShowStatus(false);
    shown_for_help = false;
  }
}

}  // namespace

void SysopKey(uint8_t scan) {
  switch (scan) {
    case kScanAltH:
      // Over as a lost carrier ends a call: nothing written back, exit code
      // 0. DTR goes down first, so that the modem hangs up rather than hand
      // the caller back to the BBS.
      DoorLogEnding(DoorEnd::kHangUp);
      if (!LocalMode) PortDropDtr();
      DoorHalt(0);
    case kScanUp:
      GiveMinutes(1);
      break;
    case kScanDown:
      GiveMinutes(-1);
      break;
    case kScanPgUp:
      GiveMinutes(5);
      break;
    case kScanPgDn:
      GiveMinutes(-5);
      break;
    case kScanF1:
      ConsoleShowStatus(!ConsoleStatusShown());
      help_shown = false;
      shown_for_help = false;
      break;
    case kScanF9:
      ToggleHelp();
      break;
    default:
      break;
  }
}

std::string SysopStatusText(int32_t idle_seconds) {
  std::string line = "local";
  if (!LocalMode) {
    line = "COM" + LongToStr(ComPort).Str() + " " + LongToStr(PortRate).Str();
    const std::string name = ConsoleLineName(ComPort);
    if (!name.empty()) line += " " + name;
  }
  std::array<std::string, 5> parts = {
      GetDropField(DropField::kName).Str().substr(0, kNameWidth),
      "node " + NodeStr.Str(),
      line,
      LongToStr(MinutesLeft()).Str() + " min left",
      "idle " + LongToStr(std::max<int32_t>(idle_seconds, 0)).Str() + " s",
  };
  size_t width = 1;  // a blank before the first
  for (const std::string& p : parts) width += p.size() + 2;
  // What does not fit comes off the line's description.
  if (width > kLineWidth)
    parts[2].resize(parts[2].size() - std::min(parts[2].size(), width - kLineWidth));
  std::string text = " ";
  for (const std::string& p : parts) text += p + "  ";
  return text.substr(0, kLineWidth);
}

void SysopStatusTurn(int32_t idle_seconds) {
  // A headless door's line is never drawn, and making its text once a
  // second costs every waiting node a good part of its wake-up.
  if (!ConsoleHasScreen()) return;
  // The wait turns many times a second; the text changes at most once a
  // second, or at a key of the sysop's.
  const int32_t now = BiosTicks();
  if (idle_seconds == last_idle && MinutesAllowed == last_allowed && help_shown == last_help &&
      now >= last_ticks && now - last_ticks < SecondsToTicks(1))
    return;
  last_idle = idle_seconds;
  last_allowed = MinutesAllowed;
  last_help = help_shown;
  last_ticks = now;
  ConsoleStatusText(help_shown ? std::string(SysopHelpText) : SysopStatusText(idle_seconds));
}

void SysopReset() {
  help_shown = false;
  shown_for_help = false;
  last_idle = -1;
}
