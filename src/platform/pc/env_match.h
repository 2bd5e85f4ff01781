// The DOS rule for finding an environment variable, shared by both back-ends.
#pragma once

#include <string>
#include <vector>

#include "platform/counted_string.h"

namespace pc {

// The name is upper-cased (a..z only) and cut to 31 characters; the first
// entry that starts with it followed by "=" gives the rest as the value.
CountedString MatchEnv(const std::vector<std::string>& entries, const CountedString& name);
// The same over a process's environment (null-terminated), read in place.
CountedString MatchEnv(const char* const* entries, const CountedString& name);

}  // namespace pc
