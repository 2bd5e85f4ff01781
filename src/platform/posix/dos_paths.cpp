// DOS paths resolved on the host.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_settings.h"

namespace posix {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// What a listing of a folder found: for each name upper-cased, the first
// entry (in byte order) spelled so but for case. A folder is listed once a
// start at most, since a busy one (a /tmp of thousands) takes milliseconds
// each time; `unlistable` when the process may not list it.
struct Listing {
  bool unlistable = false;
  std::unordered_map<std::string, std::string> by_upper;
};
std::unordered_map<std::string, Listing> listings;
std::vector<std::string> folders_listed;

const Listing& ListOnce(const std::string& dir) {
  auto [it, added] = listings.try_emplace(dir);
  if (!added) return it->second;
  Listing& listing = it->second;
  folders_listed.push_back(dir);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    listing.unlistable = errno == EACCES;
    return listing;
  }
  while (dirent* e = readdir(d)) {
    std::string upper(e->d_name);
    for (char& c : upper) c = Upper(c);
    auto [entry, fresh] = listing.by_upper.try_emplace(std::move(upper), e->d_name);
    if (!fresh && std::string_view(e->d_name) < entry->second) entry->second = e->d_name;
  }
  closedir(d);
  return listing;
}

// The entry of `dir` for `name`: spelled as the host gave it (`host_name`,
// when the part comes from its home), else exactly, else the first (in
// byte order) that differs only in case. In a folder the process may not
// list (a BBS that runs its doors as another user), the name as spelled:
// opening it then says why, where a missing file would be all the sysop is
// told.
std::optional<std::string> FindEntry(const std::string& dir, const std::string& name,
                                     const std::string& host_name) {
  if (name == "." || name == "..") return name;
  if (host_name != name && Exists(Join(dir, host_name))) return host_name;
  if (Exists(Join(dir, name))) return name;
  const Listing& listing = ListOnce(dir);
  if (listing.unlistable) return name;
  std::string upper = name;
  for (char& c : upper) c = Upper(c);
  const auto found = listing.by_upper.find(upper);
  // Listed earlier in the start: what is there now.
  if (found == listing.by_upper.end() || !Exists(Join(dir, found->second))) return std::nullopt;
  return found->second;
}

// `dos_path` as the host spelled it where it begins with the home: the
// door upper-cases the home (VIRVELIN, --home=) it was given, and the
// host's own spelling finds each folder on the way at once. Byte for byte
// the same length, so that the parts of the two line up.
std::string HostSpelling(std::string_view dos_path) {
  std::string spelled(dos_path);
  const std::optional<std::string> home = HostSetting("VIRVELIN");
  if (!home) return spelled;
  for (size_t i = 0; i < home->size() && i < spelled.size() && Upper((*home)[i]) == spelled[i]; ++i)
    spelled[i] = (*home)[i];
  return spelled;
}

// The parts of a path between its separators, with where each begins.
std::vector<std::pair<size_t, size_t>> Parts(std::string_view path) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.emplace_back(start, i - start);
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::optional<std::string> ResolveDosPath(std::string_view dos_path, bool for_create) {
  const std::string spelled = HostSpelling(dos_path);
  std::string dir;
  size_t from = 0;
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const char letter = Upper(dos_path[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const std::optional<std::string> root = HostSetting(std::string("VUFFEL_DRIVE_") + letter);
    if (!root || root->empty()) return std::nullopt;
    dir = *root;
    from = 2;
  } else if (!dos_path.empty() && (dos_path[0] == '\\' || dos_path[0] == '/')) {
    dir = "/";
  }
  const auto parts = Parts(dos_path.substr(from));
  if (parts.empty()) return dir.empty() ? std::nullopt : std::optional<std::string>(dir);
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto [at, length] = parts[i];
    const std::string name(dos_path.substr(from + at, length));
    std::optional<std::string> found = FindEntry(dir, name, spelled.substr(from + at, length));
    if (!found) {
      if (for_create && i + 1 == parts.size()) return Join(dir, name);
      return std::nullopt;
    }
    dir = Join(dir, *found);
  }
  return dir;
}

const std::vector<std::string>& FoldersListed() {
  return folders_listed;
}

void PathsReset() {
  listings.clear();
  folders_listed.clear();
}

}  // namespace posix

bool FileExists(const CountedString& path) {
  // A name in a folder that cannot be listed resolves as spelled.
  const std::optional<std::string> host = posix::ResolveDosPath(path.View(), false);
  struct stat st {};
  return host && lstat(host->c_str(), &st) == 0;
}
