// The environment and the command line.
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/pc/env_match.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_settings.h"

extern char** environ;

namespace posix {
namespace {

std::vector<std::string> args;

}  // namespace

void SetArgs(int argc, char** argv) {
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
}

}  // namespace posix

CountedString EnvValue(const CountedString& name) {
  // An option's value is never empty, so an empty match is no match.
  const CountedString given = pc::MatchEnv(posix::OptionEntries(), name);
  return given.Empty() ? pc::MatchEnv(environ, name) : given;
}

int ArgCount() {
  return static_cast<int>(posix::args.size());
}

std::string HostCallerName() {
  return posix::CallerName();
}

std::string HostCallerMinutes() {
  return posix::CallerMinutes();
}

CountedString ArgText(int i) {
  if (i < 1 || i > ArgCount()) return {};
  return CountedString(std::string_view(posix::args[static_cast<size_t>(i - 1)]));
}
