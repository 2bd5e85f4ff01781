// What the sysop says to the door beyond the node option: the line behind
// each COM port, the drop file's path and the like. Each setting has an
// environment variable's name (VUFFEL_COM1, VUFFEL_DROPFILE, ...); a value
// given on the command line wins over the environment's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posix {

// The value of setting `name` (an environment variable's name): the
// command line's when one was given, else the environment's; nothing when
// neither has it. An empty value counts as given.
std::optional<std::string> HostSetting(std::string_view name);

// The command line's value for setting `name`, which then wins over the
// environment's.
void SetOptionSetting(std::string_view name, std::string value);

// The command line's values as environment entries ("NAME=value"), for the
// DOS environment, where they win over the process's own.
std::vector<std::string> OptionEntries();

// Forgets every command-line value, for a fresh start in tests.
void HostSettingsReset();

// Takes the settings' options from the door's arguments (argv without the
// program), each as one word:
//   --home=DIR                   VIRVELIN
//   --com1=LINE .. --com4=LINE   VUFFEL_COM1..4
//   --dropfile=PATH              VUFFEL_DROPFILE
//   --log=PATH                   VUFFEL_LOG
//   --caller=NAME                VUFFEL_CALLER
//   --minutes=N                  VUFFEL_MINUTES
//   --drive-X=DIR                VUFFEL_DRIVE_X (X a letter)
//   --no-screen                  VUFFEL_SCREEN=off
// A later one wins. Words not starting with "--" are the door's own (its
// node option); `--help` and `--version` beside other words are left as
// ordinary words; after a lone "--" nothing more is taken. An unknown
// option, or a value missing, empty or given where none belongs, gives the
// reason, and nothing is stored. A COM line is read when its port opens,
// as the variable's is: a local call never opens one, so a host's handle
// of -1 for it does no harm.
std::optional<std::string> TakeHostOptions(const std::vector<std::string>& args);

// The reason when a setting that takes only certain words has another
// (VUFFEL_SCREEN: on or off; VUFFEL_MINUTES a whole number), or settings
// that exclude each other are both given (a caller named without a drop
// file, and a drop file; minutes without a caller), else nothing.
std::optional<std::string> BadHostSetting();

// The caller named without a drop file, and the minutes given with it;
// empty when not given.
std::string CallerName();
std::string CallerMinutes();

}  // namespace posix
