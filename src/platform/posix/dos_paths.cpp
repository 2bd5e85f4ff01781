// DOS paths resolved on the host.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_settings.h"

namespace posix {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The entry of `dir` spelled `name`: exactly, or else the first (in byte
// order) that differs only in case. In a folder the process may not list
// (a BBS that runs its doors as another user), the name as spelled: opening
// it then says why, where a missing file would be all the sysop is told.
std::optional<std::string> FindEntry(const std::string& dir, const std::string& name) {
  std::string base = dir.empty() ? "." : dir;
  if (name == "." || name == ".." || Exists(Join(dir, name))) return name;
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return errno == EACCES ? std::optional<std::string>(name) : std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (SameIgnoringCase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  closedir(d);
  return best;
}

}  // namespace

std::optional<std::string> ResolveDosPath(std::string_view dos_path, bool for_create) {
  std::string dir;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const std::optional<std::string> root = HostSetting(std::string("VUFFEL_DRIVE_") + letter);
    if (!root || root->empty()) return std::nullopt;
    dir = *root;
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    dir = "/";
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.empty()) return dir.empty() ? std::nullopt : std::optional<std::string>(dir);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::optional<std::string> found = FindEntry(dir, parts[i]);
    if (!found) {
      if (for_create && i + 1 == parts.size()) return Join(dir, parts[i]);
      return std::nullopt;
    }
    dir = Join(dir, *found);
  }
  return dir;
}

}  // namespace posix

bool FileExists(const CountedString& path) {
  // A name in a folder that cannot be listed resolves as spelled.
  const std::optional<std::string> host = posix::ResolveDosPath(path.View(), false);
  struct stat st {};
  return host && lstat(host->c_str(), &st) == 0;
}
