#include "platform/posix/host_settings.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace posix {
namespace {

// A handful of settings at most: a list is all it takes.
std::vector<std::pair<std::string, std::string>> option_values;

}  // namespace

std::optional<std::string> HostSetting(std::string_view name) {
  for (const auto& [key, value] : option_values)
    if (key == name) return value;
  const char* env = std::getenv(std::string(name).c_str());
  if (env == nullptr) return std::nullopt;
  return std::string(env);
}

void SetOptionSetting(std::string_view name, std::string value) {
  for (auto& [key, old] : option_values) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  option_values.emplace_back(std::string(name), std::move(value));
}

void HostSettingsReset() {
  option_values.clear();
}

}  // namespace posix
