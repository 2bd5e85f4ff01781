// What the sysop says to the door beyond the node option: the line behind
// each COM port, the drop file's path and the like. Each setting has an
// environment variable's name (VUFFEL_COM1, VUFFEL_DROPFILE, ...); a value
// given on the command line wins over the environment's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace posix {

// The value of setting `name` (an environment variable's name): the
// command line's when one was given, else the environment's; nothing when
// neither has it. An empty value counts as given.
std::optional<std::string> HostSetting(std::string_view name);

// The command line's value for setting `name`, which then wins over the
// environment's.
void SetOptionSetting(std::string_view name, std::string value);

// Forgets every command-line value, for a fresh start in tests.
void HostSettingsReset();

}  // namespace posix
