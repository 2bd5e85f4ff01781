#include "platform/posix/host_settings.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace posix {
namespace {

// A handful of settings at most: a list is all it takes.
std::vector<std::pair<std::string, std::string>> option_values;

// The setting an option's name stands for, or "" for none. `takes_value`
// says whether the option is written --name=VALUE or alone.
std::string SettingOf(std::string_view option, bool& takes_value) {
  takes_value = true;
  if (option.size() == 4 && option.substr(0, 3) == "com" && option[3] >= '1' && option[3] <= '4')
    return "VUFFEL_COM" + std::string(1, option[3]);
  if (option == "home") return "VIRVELIN";
  if (option == "dropfile") return "VUFFEL_DROPFILE";
  if (option == "log") return "VUFFEL_LOG";
  if (option == "caller") return "VUFFEL_CALLER";
  if (option == "minutes") return "VUFFEL_MINUTES";
  if (option.size() == 7 && option.substr(0, 6) == "drive-" &&
      std::isalpha(static_cast<unsigned char>(option[6])) != 0)
    return "VUFFEL_DRIVE_" +
           std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(option[6]))));
  takes_value = false;
  if (option == "no-screen") return "VUFFEL_SCREEN";
  return "";
}

}  // namespace

std::optional<std::string> HostSetting(std::string_view name) {
  for (const auto& [key, value] : option_values)
    if (key == name) return value;
  const char* env = std::getenv(std::string(name).c_str());
  // A variable that is set but empty comes back as an empty string, not as nullopt.
  if (env == nullptr) return std::nullopt;
  return std::string(env);
}

void SetOptionSetting(std::string_view name, std::string value) {
  // Replacing in place keeps one entry a name, so the last of a repeated option wins.
  for (auto& [key, old] : option_values) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  option_values.emplace_back(std::string(name), std::move(value));
}

std::vector<std::string> OptionEntries() {
  std::vector<std::string> entries;
  for (const auto& [key, value] : option_values) entries.push_back(key + "=" + value);
  return entries;
}

void HostSettingsReset() {
  option_values.clear();
}

std::optional<std::string> TakeHostOptions(const std::vector<std::string>& args) {
  // Held back until every word has passed: an error in a later word leaves the stored settings as
  // they were.
  std::vector<std::pair<std::string, std::string>> taken;
  for (const std::string& word : args) {
    if (word == "--") break;
    if (word.rfind("--", 0) != 0 || word == "--help" || word == "--version") continue;
    const size_t equals = word.find('=');
    // For --com2=x, equals is 6 and the count 4 gives com2. Without an equals sign the count is
    // huge and substr stops at the end of the word.
    const std::string_view option = std::string_view(word).substr(2, equals - 2);
    const std::string name = "--" + std::string(option);
    bool takes_value = false;
    const std::string setting = SettingOf(option, takes_value);
    if (setting.empty()) return "unknown option " + name;
    if (!takes_value) {
      if (equals != std::string::npos) return name + " takes no value";
      taken.emplace_back(setting, "off");
      continue;
    }
    // Only in the same word: a value of its own would be one more word of
    // the door's, where "/nodes/..." reads as a node option.
    if (equals == std::string::npos)
      return name + " needs its value in the same word: " + name + "=...";
    std::string value = word.substr(equals + 1);
    if (value.empty()) return name + " has an empty value";
    taken.emplace_back(setting, std::move(value));
  }
  for (auto& [setting, value] : taken) SetOptionSetting(setting, std::move(value));
  return std::nullopt;
}

std::optional<std::string> BadHostSetting() {
  const std::optional<std::string> screen = HostSetting("VUFFEL_SCREEN");
  if (screen && *screen != "on" && *screen != "off" && !screen->empty())
    return "VUFFEL_SCREEN=" + *screen + ": want on or off";
  // A call without a drop file: the name stands for the whole file, so a
  // drop file beside it would be a second, different caller.
  const std::optional<std::string> caller = HostSetting("VUFFEL_CALLER");
  const std::optional<std::string> minutes = HostSetting("VUFFEL_MINUTES");
  const bool named = caller && !caller->empty();
  if (named && HostSetting("VUFFEL_DROPFILE").value_or("") != "")
    return "--caller (VUFFEL_CALLER) and --dropfile (VUFFEL_DROPFILE): a call has a drop file "
           "or a caller named without one, not both";
  if (minutes && !minutes->empty()) {
    if (!named)
      return "--minutes (VUFFEL_MINUTES) is for a call without a drop file: give --caller";
    size_t i = (*minutes)[0] == '-' || (*minutes)[0] == '+' ? 1 : 0;
    const bool digits =
        i < minutes->size() && minutes->find_first_not_of("0123456789", i) == std::string::npos;
    if (!digits) return "--minutes=" + *minutes + ": want a whole number of minutes";
  }
  return std::nullopt;
}

std::string CallerName() {
  return HostSetting("VUFFEL_CALLER").value_or("");
}

std::string CallerMinutes() {
  return HostSetting("VUFFEL_MINUTES").value_or("");
}

}  // namespace posix
