// The sysop's side of a call at the local console: the keys that act on
// the call, and the status line that shows it. Neither reaches the caller.
//
//   Alt-H              hang the caller up (ends as a lost carrier would)
//   Up / Down          one minute more / less for the caller
//   PgUp / PgDn        five minutes more / less
//   F1                 status line shown / hidden
//   F9                 the keys' help line in the status line, or not
#pragma once

#include <cstdint>
#include <string>

// Scan codes of the PC's extended keys that the sysop uses.
constexpr uint8_t kScanAltH = 35;
constexpr uint8_t kScanF1 = 59;
constexpr uint8_t kScanF9 = 67;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPgUp = 73;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPgDn = 81;

// The handler for the local keyboard's extended keys (SetFKeyHandler).
void SysopKey(uint8_t scan);

// The status line as the call stands, `idle_seconds` before the inactivity
// limit ends it: the caller's name, the node, the line, the minutes left.
std::string SysopStatusText(int32_t idle_seconds);
// Hands the console the status line (or the help line, while it is asked
// for); once in every turn of the key wait.
void SysopStatusTurn(int32_t idle_seconds);

// The help line for the keys above.
extern const char SysopHelpText[];

// Back to the start state (no help line).
void SysopReset();
