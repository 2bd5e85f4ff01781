// The door's command line of any words: the sysop's options (--home=,
// --dropfile=, --caller=, --minutes=, the rest, and "--"), the settings
// that exclude each other, and the node option, each against a reference
// written here from the rules alone. An option refused stores nothing; one
// taken stores the last value given under its setting's name; a node option
// is taken only as a node 1 to 999, and is refused with its reason
// otherwise; no word is both a node option and a sysop's option.
//
// Input: one byte (bit 0: VUFFEL_DROPFILE set in the environment), then the
// words, separated by NUL bytes.
#include <stdlib.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "door/lifecycle.h"
#include "fuzz_check.h"
#include "platform/posix/host_settings.h"

namespace {

const char* const kNames[] = {"VIRVELIN",       "VUFFEL_COM1",    "VUFFEL_COM2",
                              "VUFFEL_COM3",    "VUFFEL_COM4",    "VUFFEL_DROPFILE",
                              "VUFFEL_LOG",     "VUFFEL_SCREEN",  "VUFFEL_CALLER",
                              "VUFFEL_MINUTES", "VUFFEL_DRIVE_A", "VUFFEL_DRIVE_Z"};

// The setting an option stands for ("" none), and whether it takes a value.
std::string Setting(const std::string& option, bool& value) {
  value = true;
  const std::map<std::string, std::string> named = {
      {"home", "VIRVELIN"},        {"dropfile", "VUFFEL_DROPFILE"}, {"log", "VUFFEL_LOG"},
      {"caller", "VUFFEL_CALLER"}, {"minutes", "VUFFEL_MINUTES"},   {"com1", "VUFFEL_COM1"},
      {"com2", "VUFFEL_COM2"},     {"com3", "VUFFEL_COM3"},         {"com4", "VUFFEL_COM4"}};
  if (named.count(option) != 0) return named.at(option);
  if (option.size() == 7 && option.rfind("drive-", 0) == 0 &&
      std::isalpha(static_cast<unsigned char>(option[6])) != 0)
    return std::string("VUFFEL_DRIVE_") +
           static_cast<char>(std::toupper(static_cast<unsigned char>(option[6])));
  value = false;
  return option == "no-screen" ? "VUFFEL_SCREEN" : "";
}

struct Taken {
  std::optional<std::string> error;
  std::map<std::string, std::string> settings;
};

Taken Reference(const std::vector<std::string>& words) {
  Taken t;
  for (const std::string& w : words) {
    if (w == "--") break;
    if (w.rfind("--", 0) != 0 || w == "--help" || w == "--version") continue;
    const size_t eq = w.find('=');
    const std::string option = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    bool value = false;
    const std::string setting = Setting(option, value);
    const std::string name = "--" + option;
    std::optional<std::string> error;
    if (setting.empty()) {
      error = "unknown option " + name;
    } else if (!value && eq != std::string::npos) {
      error = name + " takes no value";
    } else if (value && eq == std::string::npos) {
      error = name + " needs its value in the same word: " + name + "=...";
    } else if (value && eq + 1 == w.size()) {
      error = name + " has an empty value";
    }
    if (error) return Taken{error, {}};
    t.settings[setting] = value ? w.substr(eq + 1) : "off";
  }
  return t;
}

// What the settings say together: a caller beside a drop file, minutes
// without a caller or not a whole number, are refused.
bool Conflict(const std::map<std::string, std::string>& s, bool env_dropfile) {
  auto given = [&](const char* n) { return s.count(n) != 0 && !s.at(n).empty(); };
  const bool caller = given("VUFFEL_CALLER");
  if (caller && (given("VUFFEL_DROPFILE") || env_dropfile)) return true;
  if (!given("VUFFEL_MINUTES")) return false;
  if (!caller) return true;
  std::string m = s.at("VUFFEL_MINUTES");
  if (m[0] == '+' || m[0] == '-') m = m.substr(1);
  return m.empty() || m.find_first_not_of("0123456789") != std::string::npos;
}

// A node option: "/" or "-", N or n, an optional ":", then 1 to 999 in
// decimal digits alone.
std::optional<int> Node(const std::string& w, bool& form) {
  form = w.size() >= 2 && (w[0] == '/' || w[0] == '-') && (w[1] == 'N' || w[1] == 'n');
  if (!form) return std::nullopt;
  std::string rest = w.substr(w.size() > 2 && w[2] == ':' ? 3 : 2);
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  rest.erase(0, std::min(rest.find_first_not_of('0'), rest.size()));
  if (rest.empty() || rest.size() > 3) return std::nullopt;
  return std::stoi(rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const bool env_dropfile = (in.Byte() & 1) != 0;
  std::vector<std::string> words;
  std::string word;
  bool any = false;
  while (!in.Done()) {
    any = true;
    const uint8_t c = in.Byte();
    if (c == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(c);
    }
  }
  if (any) words.push_back(word);

  for (const char* n : kNames) unsetenv(n);
  if (env_dropfile) setenv("VUFFEL_DROPFILE", "/srv/bbs/node1/DOOR.SYS", 1);
  posix::HostSettingsReset();

  const Taken want = Reference(words);
  const std::optional<std::string> error = posix::TakeHostOptions(words);
  FUZZ_CHECK(error == want.error);
  if (error) {
    FUZZ_CHECK(posix::OptionEntries().empty());
  } else {
    FUZZ_CHECK(posix::OptionEntries().size() == want.settings.size());
    for (const auto& [name, value] : want.settings) FUZZ_CHECK(posix::HostSetting(name) == value);
    std::map<std::string, std::string> all = want.settings;
    if (env_dropfile && all.count("VUFFEL_DROPFILE") == 0)
      all["VUFFEL_DROPFILE"] = "/srv/bbs/node1/DOOR.SYS";
    const std::optional<std::string> bad = posix::BadHostSetting();
    FUZZ_CHECK(bad.has_value() == Conflict(all, env_dropfile));
    if (!bad) {
      FUZZ_CHECK(posix::CallerName() == (all.count("VUFFEL_CALLER") ? all["VUFFEL_CALLER"] : ""));
      FUZZ_CHECK(posix::CallerMinutes() ==
                 (all.count("VUFFEL_MINUTES") ? all["VUFFEL_MINUTES"] : ""));
    }
  }

  for (const std::string& w : words) {
    bool form = false;
    const std::optional<int> node = Node(w, form);
    const NodeArg got = ReadNodeArg(w);
    if (!form) {
      FUZZ_CHECK(got.kind == NodeArg::Kind::kNone);
    } else if (node) {
      FUZZ_CHECK(got.kind == NodeArg::Kind::kNode && got.node == *node);
    } else {
      FUZZ_CHECK(got.kind == NodeArg::Kind::kRefused);
      FUZZ_CHECK(got.reason.find(w) != std::string::npos);
    }
    // The sysop's options and the node option never share a word.
    if (w.rfind("--", 0) == 0) FUZZ_CHECK(!form);
  }
  posix::HostSettingsReset();
  if (env_dropfile) unsetenv("VUFFEL_DROPFILE");
  return 0;
}
