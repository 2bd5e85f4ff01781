// DOS services on a POSIX host (dos_*.cpp, one file a topic): the command
// line the start hands over, and the pieces tests reach directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posix {

// The command line as main got it (StartPosixPc hands it over); argv[0] is
// the program.
void SetArgs(int argc, char** argv);

// A DOS path on the host: `\` and `/` separate, each component matches its
// directory's entry as the host spelled the home (VIRVELIN, --home=), else
// exactly, else case-insensitively, and `X:` stands for the directory in
// VUFFEL_DRIVE_X. With `for_create` the last component may be missing
// (then it is used as spelled). Empty when a directory on the way is
// missing or the drive is not mapped. A folder is listed only when no
// spelling is there, and once a start at most.
std::optional<std::string> ResolveDosPath(std::string_view dos_path, bool for_create);
// The folders listed since the start (or PathsReset), in order.
const std::vector<std::string>& FoldersListed();
// Forgets what the listings found, for a new start.
void PathsReset();

// The line COM `port` opens on, as VUFFEL_COM<n> would name it: the sysop's
// line when the sysop names one; else the connection the host handed over
// (PortHandOver) or, without one, standard input and output, with the line
// options the sysop gave alone; nothing when neither says anything.
std::optional<std::string> PortLineText(int port);
// Where that line comes from, as a report of it names it: VUFFEL_COM<n>
// when the sysop's setting names it (or nothing was handed over), else the
// drop file's handle.
std::string PortLineOrigin(int port);
// Forgets every handed-over connection.
void HandOverReset();

// When a timed wait of `ms` asked at `now_ns` is over. A wait asked within
// kWaitFollowNs of the moment the last one was due follows it and counts from
// that moment, not from its call: the dog types a character a wait, and
// counting each from its call would add every wake-up's lateness (and the
// work of sending the character) to the next character's. Any other wait, a
// first one or one after a stall, counts from its call. `last_due_ns` is -1
// when there was no wait yet.
constexpr int64_t kWaitFollowNs = 2000000;
int64_t WaitDue(int64_t now_ns, int64_t last_due_ns, int32_t ms);
// Forgets when the last timed wait was due.
void TimedWaitReset();

// Reads the time zone from the environment (tzset) and forgets the offset
// kept of the last one: the time of day follows the zone read last.
void ReadZone();

// BIOS ticks at `us_in_day` microseconds after local midnight.
int32_t TicksInDay(int64_t us_in_day);
// The wall clock, microseconds since the epoch; tests put their own in its
// place (nullptr puts the real one back).
void SetWallClock(std::function<int64_t()> now_us);

// How long one idle call may sleep when nothing arrives: nothing when the
// program did work since its last idle call, one timer tick, or a second
// while the console is headless and every line is quiet.
constexpr int kTickMs = 55;
constexpr int kQuietIdleMs = 1000;
int IdleBlockMs(bool on_terminal, bool lines_quiet, bool program_busy);

// Reads VUFFEL_LOG again at the next log line and forgets the crash line.
void LogReset();

// A fixed seed, as before SeedRandom.
void RandomReset(uint64_t seed = 1);

}  // namespace posix
