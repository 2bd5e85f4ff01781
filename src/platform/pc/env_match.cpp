#include "platform/pc/env_match.h"

#include <string_view>

namespace pc {
namespace {

// NAME= for `name` as the DOS rule reads it.
std::string Key(const CountedString& name) {
  std::string key;
  for (uint8_t i = 0; i < name.Length() && key.size() < 31; ++i) {
    char c = static_cast<char>(name[i]);
    key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  key += '=';
  return key;
}

}  // namespace

CountedString MatchEnv(const std::vector<std::string>& entries, const CountedString& name) {
  const std::string key = Key(name);
  for (const std::string& entry : entries) {
    if (entry.compare(0, key.size(), key) == 0)
      return CountedString(std::string_view(entry).substr(key.size()));
  }
  return {};
}

CountedString MatchEnv(const char* const* entries, const CountedString& name) {
  const std::string key = Key(name);
  for (const char* const* e = entries; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.substr(0, key.size()) == key) return CountedString(entry.substr(key.size()));
  }
  return {};
}

}  // namespace pc
