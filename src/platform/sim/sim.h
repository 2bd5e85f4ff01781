// The simulated PC that the door's tests run on: a virtual clock that only
// waits and idle calls move, scripted keys and random numbers, environment,
// arguments and a scratch directory for files, and an ExitProgram that ends
// the program under test by throwing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Thrown by ExitProgram.
struct ProgramEnd {
  int code;
};

// A fresh machine: blank video in attribute 07h, cursor at 1,1, clock at
// 00:00:00.00 of day 0, no keys, no events, no scripted random numbers, empty
// environment and arguments, plain DOS, a new empty scratch directory, an
// empty call log.
void Reset();

// Runs `body` as the program; returns its exit code, or -1 when it returned.
int Run(const std::function<void()>& body);

// --- Clock (microseconds since midnight of day 0) ---
constexpr int64_t kUsPerMs = 1000;
constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kUsPerDay = 86400 * kUsPerSecond;
int64_t NowUs();
// Moves the clock (forwards or back) without running events.
void SetTimeOfDay(int hour, int minute, int second = 0, int hundredths = 0);
// Moves the clock to the first microsecond of a BIOS tick of today.
void SetTicks(int32_t ticks);
// The first microsecond of tick `ticks` of the current day.
int64_t TickStartUs(int32_t ticks);
// Runs `event` when the clock reaches `at_us` (events run in time order,
// those at the same time in the order they were added).
void At(int64_t at_us, std::function<void()> event);
// Moves the clock forward to `until_us`, running every event due on the way.
void AdvanceTo(int64_t until_us);
// The time of the next pending event, or -1.
int64_t NextEventUs();

// --- Local keyboard ---
// Keys arriving at `at_us` (default: now), as they would be typed.
void TypeKeys(std::string_view bytes, int64_t at_us = -1);
void PressExtendedKey(uint8_t scan, int64_t at_us = -1);
void PressCtrlBreak(int64_t at_us = -1);

// --- Random numbers ---
// Values RandomBelow hands out before it falls back to a fixed sequence.
void ScriptRandom(std::initializer_list<int32_t> values);
void ScriptRandom(const std::vector<int32_t>& values);
// The n of every RandomBelow call so far.
const std::vector<int32_t>& RandomBounds();
bool Seeded();

// --- Multitasker answers and idle calls ---
void SetDosVersion(int major);
void SetDesqview(bool present);
void SetWindows(bool present);
struct IdleCounts {
  int dos_idle = 0;
  int desqview_pause = 0;
  int release_time_slice = 0;
};
IdleCounts Idles();

// --- Console observations ---
int Beeps();
struct CursorShape {
  uint8_t start = 6;
  uint8_t end = 7;
};
CursorShape Cursor();
// Every cursor shape set, in order.
const std::vector<CursorShape>& CursorHistory();
bool BypassBios();
// Whether the sysop's screen has a row below the 80 x 25 one (default: no).
void SetStatusRow(bool present);
// The status line as the door last gave it, and whether it is shown.
const std::string& StatusText();
bool StatusShown();
// What ConsoleLineName says of every port (default "simulated").
void SetLineName(std::string name);

// --- Environment, arguments, files ---
void SetEnvironment(std::vector<std::string> entries);
void SetArgs(std::vector<std::string> args);
std::filesystem::path Scratch();
// Where a DOS path lives in the scratch directory: "X:" is the folder X,
// backslashes separate, spelling is taken as it stands.
std::filesystem::path HostPath(std::string_view dos_path);
void WriteFile(std::string_view dos_path, std::string_view bytes);
std::string ReadFile(std::string_view dos_path);
// The next TextCreate fails.
void FailNextCreate();
// Writes fail once more than `bytes` bytes have been written to a file
// (a full disk); -1 lifts the limit.
void LimitWriteBytes(int64_t bytes);

// --- What the host hands over ---
// The drop file the host names (HostDropFile), a path of the host's own;
// empty: none.
void SetHostDropFile(std::string host_path);
// The caller the host describes instead of a drop file (HostCallerName,
// HostCallerMinutes); empty: none.
void SetHostCaller(std::string name, std::string minutes = "");
// The connection PortHandOver gave COM `port`; nothing when none was.
std::optional<int32_t> HandedOver(int port);
// Whether the sysop names COM `port`'s line (PortLineNamed); no port's is
// named at first.
void NamePortLine(int port, bool named);

// --- The call log ---
// Every line LogAppend made, as the host writes it (UTF-8, line end
// included); day 0 of the clock is 2000-01-01 in a zone at UTC.
const std::vector<std::string>& LogLines();
// The text LogCrashText last set.
const std::string& CrashLogText();

}  // namespace sim
