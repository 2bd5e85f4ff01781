#include "platform/pc/env_match.h"

namespace pc {

CountedString MatchEnv(const std::vector<std::string>& entries, const CountedString& name) {
  std::string key;
  for (uint8_t i = 0; i < name.Length() && key.size() < 31; ++i) {
    char c = static_cast<char>(name[i]);
    key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  key += '=';
  for (const std::string& entry : entries) {
    if (entry.compare(0, key.size(), key) == 0) return CountedString(std::string_view(entry).substr(key.size()));
  }
  return {};
}

}  // namespace pc
