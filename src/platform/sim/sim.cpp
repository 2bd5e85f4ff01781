#include "platform/sim/sim.h"

#include <unistd.h>
#include <array>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/console_core.h"
#include "platform/pc/env_match.h"
#include "platform/pc/log_line.h"
#include "platform/pc/text_files.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim_line.h"

namespace sim {
namespace {

// A program that waits longer than this in virtual time is stuck.
constexpr int64_t kRunawayUs = 40 * kUsPerDay;

struct Machine {
  int64_t now_us = 0;
  int64_t started_us = 0;
  uint64_t next_order = 0;
  std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> events;
  std::deque<int32_t> random_script;
  std::vector<int32_t> random_bounds;
  uint32_t fallback_random = 12345;
  bool seeded = false;
  int dos_version = 6;
  bool desqview = false;
  bool windows = false;
  IdleCounts idles;
  int beeps = 0;
  CursorShape cursor;
  std::vector<CursorShape> cursor_history;
  bool bypass_bios = true;
  std::vector<std::string> env;
  std::vector<std::string> args;
  std::filesystem::path scratch;
  bool fail_next_create = false;
  int64_t write_limit = -1;
  std::vector<std::string> log_lines;
  std::string crash_text;
  std::string host_drop_file;
  std::string host_caller_name;
  std::string host_caller_minutes;
  std::array<std::optional<int32_t>, 4> handed_over;
  std::array<bool, 4> line_named = {};
  bool status_row = false;
  std::string line_name = "simulated";
};

Machine m;

// A file being written: kept in memory, put in place when it is closed.
class SimWriter final : public pc::TextFileWriter {
 public:
  explicit SimWriter(std::filesystem::path host) : host_(std::move(host)) {}
  bool Write(std::string_view bytes) override;
  bool Close(bool ok) override;

 private:
  std::filesystem::path host_;
  std::string out_;
};

void RemoveScratch() {
  if (!m.scratch.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m.scratch, ec);
  }
}

std::filesystem::path NewScratch() {
  std::string templ = (std::filesystem::temp_directory_path() / "vuffel-sim-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  return templ;
}

void RunDueEvents(int64_t until_us) {
  while (!m.events.empty() && m.events.begin()->first.first <= until_us) {
    auto it = m.events.begin();
    auto run = std::move(it->second);
    if (it->first.first > m.now_us) m.now_us = it->first.first;
    m.events.erase(it);
    run();
  }
}

void CheckRunaway() {
  if (m.now_us - m.started_us > kRunawayUs)
    throw std::runtime_error("the simulated program ran 40 virtual days without ending");
}

int64_t UsInDay() {
  return ((m.now_us % kUsPerDay) + kUsPerDay) % kUsPerDay;
}
int64_t DayStart() {
  return m.now_us - UsInDay();
}

// Advances to the next event or the next BIOS tick, whichever comes first.
void IdleStep() {
  pc::Boundary();
  int32_t ticks = BiosTicks();
  int64_t next_tick = TickStartUs(ticks + 1);
  int64_t next_event = NextEventUs();
  int64_t target = next_tick;
  if (next_event >= 0 && next_event < target) target = next_event;
  if (target < m.now_us) target = m.now_us;
  AdvanceTo(target);
  CheckRunaway();
}

int64_t KeyTime(int64_t at_us) {
  return at_us < 0 ? m.now_us : at_us;
}

}  // namespace

void Reset() {
  RemoveScratch();
  pc::TextFilesReset();
  m = Machine{};
  m.scratch = NewScratch();
  pc::ResetCore();
  pc::Video.Reset(0x07);
  LinesReset();
}

int Run(const std::function<void()>& body) {
  try {
    body();
    return -1;
  } catch (const ProgramEnd& end) {
    return end.code;
  }
}

int64_t NowUs() {
  return m.now_us;
}

void SetTimeOfDay(int hour, int minute, int second, int hundredths) {
  m.now_us = DayStart() + ((hour * 60LL + minute) * 60 + second) * kUsPerSecond +
             hundredths * 10 * kUsPerMs;
}

int64_t TickStartUs(int32_t ticks) {
  int64_t in_day =
      (static_cast<int64_t>(ticks) * kUsPerDay + kBiosTicksPerDay - 1) / kBiosTicksPerDay;
  return DayStart() + in_day;
}

void SetTicks(int32_t ticks) {
  m.now_us = TickStartUs(ticks);
}

void At(int64_t at_us, std::function<void()> event) {
  m.events.emplace(std::make_pair(at_us, m.next_order++), std::move(event));
}

void AdvanceTo(int64_t until_us) {
  RunDueEvents(until_us);
  if (until_us > m.now_us) m.now_us = until_us;
}

int64_t NextEventUs() {
  return m.events.empty() ? -1 : m.events.begin()->first.first;
}

void TypeKeys(std::string_view bytes, int64_t at_us) {
  std::string keys(bytes);
  At(KeyTime(at_us), [keys] {
    for (char c : keys) pc::PushKey(static_cast<uint8_t>(c));
  });
}

void PressExtendedKey(uint8_t scan, int64_t at_us) {
  At(KeyTime(at_us), [scan] { pc::PushExtendedKey(scan); });
}

void PressCtrlBreak(int64_t at_us) {
  At(KeyTime(at_us), [] { pc::RequestBreak(); });
}

void ScriptRandom(std::initializer_list<int32_t> values) {
  m.random_script.insert(m.random_script.end(), values.begin(), values.end());
}
void ScriptRandom(const std::vector<int32_t>& values) {
  m.random_script.insert(m.random_script.end(), values.begin(), values.end());
}
const std::vector<int32_t>& RandomBounds() {
  return m.random_bounds;
}
bool Seeded() {
  return m.seeded;
}

void SetDosVersion(int major) {
  m.dos_version = major;
}
void SetDesqview(bool present) {
  m.desqview = present;
}
void SetWindows(bool present) {
  m.windows = present;
}
IdleCounts Idles() {
  return m.idles;
}

int Beeps() {
  return m.beeps;
}
CursorShape Cursor() {
  return m.cursor;
}
const std::vector<CursorShape>& CursorHistory() {
  return m.cursor_history;
}
bool BypassBios() {
  return m.bypass_bios;
}

void SetEnvironment(std::vector<std::string> entries) {
  m.env = std::move(entries);
}
void SetArgs(std::vector<std::string> args) {
  m.args = std::move(args);
}
std::filesystem::path Scratch() {
  return m.scratch;
}

std::filesystem::path HostPath(std::string_view dos_path) {
  std::filesystem::path p = m.scratch;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    p /= std::string(1, rest[0]);
    rest.remove_prefix(2);
  }
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) p /= part;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) p /= part;
  return p;
}

void WriteFile(std::string_view dos_path, std::string_view bytes) {
  auto host = HostPath(dos_path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(std::string_view dos_path) {
  std::ifstream in(HostPath(dos_path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void FailNextCreate() {
  m.fail_next_create = true;
}
void LimitWriteBytes(int64_t bytes) {
  m.write_limit = bytes;
}

void SetHostDropFile(std::string host_path) {
  m.host_drop_file = std::move(host_path);
}
void SetHostCaller(std::string name, std::string minutes) {
  m.host_caller_name = std::move(name);
  m.host_caller_minutes = std::move(minutes);
}
std::optional<int32_t> HandedOver(int port) {
  return port >= 1 && port <= 4 ? m.handed_over[static_cast<size_t>(port - 1)] : std::nullopt;
}
void NamePortLine(int port, bool named) {
  if (port >= 1 && port <= 4) m.line_named[static_cast<size_t>(port - 1)] = named;
}

const std::vector<std::string>& LogLines() {
  return m.log_lines;
}
const std::string& CrashLogText() {
  return m.crash_text;
}

void SetStatusRow(bool present) {
  m.status_row = present;
}
const std::string& StatusText() {
  return pc::StatusText();
}
bool StatusShown() {
  return ConsoleStatusShown();
}
void SetLineName(std::string name) {
  m.line_name = std::move(name);
}

}  // namespace sim

// --- Console back-end ---

namespace pc {
void BackendPoll() {}
void BackendWaitForInput() {
  int64_t next = sim::NextEventUs();
  if (next < 0) throw std::runtime_error("the program waits for a key that never comes");
  sim::AdvanceTo(next);
}
void BackendBeep() {
  ++sim::m.beeps;
}
void BackendCursorShape(uint8_t start, uint8_t end) {
  sim::m.cursor = {start, end};
  sim::m.cursor_history.push_back(sim::m.cursor);
}
bool BackendStatusRow() {
  return sim::m.status_row;
}
}  // namespace pc

std::string ConsoleLineName(uint8_t) {
  return sim::m.line_name;
}
bool ConsoleHasScreen() {
  return true;
}

void ConsoleInit() {
  pc::ConsoleInitCore();
}
void ConsoleBypassBios(bool on) {
  sim::m.bypass_bios = on;
}

void WaitMs(int32_t ms) {
  pc::Boundary();
  if (ms > 0) sim::AdvanceTo(sim::m.now_us + static_cast<int64_t>(ms) * sim::kUsPerMs);
  pc::Boundary();
}

int32_t RandomBelow(int32_t n) {
  sim::m.random_bounds.push_back(n);
  if (!sim::m.random_script.empty()) {
    int32_t v = sim::m.random_script.front();
    sim::m.random_script.pop_front();
    if (v < 0 || v >= n) throw std::logic_error("scripted random number out of range");
    return v;
  }
  if (n < 1) return 0;
  sim::m.fallback_random = sim::m.fallback_random * 1103515245u + 12345u;
  return static_cast<int32_t>((sim::m.fallback_random >> 16) % static_cast<uint32_t>(n));
}

void SeedRandom() {
  sim::m.seeded = true;
}

// --- DOS back-end ---

CountedString EnvValue(const CountedString& name) {
  return pc::MatchEnv(sim::m.env, name);
}
int ArgCount() {
  return static_cast<int>(sim::m.args.size());
}
CountedString ArgText(int i) {
  if (i < 1 || i > ArgCount()) return {};
  return CountedString(std::string_view(sim::m.args[static_cast<size_t>(i - 1)]));
}

namespace {

bool OpenHostRead(TextFile& f, const std::filesystem::path& host) {
  pc::Boundary();
  std::ifstream in(host, std::ios::binary);
  if (!in) return pc::TextFail("open", "No such file or directory");
  if (std::filesystem::is_directory(host)) return pc::TextFail("open", "not a regular file");
  std::ostringstream s;
  s << in.rdbuf();
  pc::TextOpenContent(f, s.str());
  return true;
}

bool CreateHost(TextFile& f, std::filesystem::path host) {
  pc::Boundary();
  if (sim::m.fail_next_create) {
    sim::m.fail_next_create = false;
    return pc::TextFail("create", "Read-only file system");
  }
  // A link is written through: the new file replaces the one it names.
  std::error_code ec;
  if (std::filesystem::is_symlink(host)) host = std::filesystem::canonical(host, ec);
  if (ec) return pc::TextFail("resolve link", ec.message());
  if (!std::filesystem::is_directory(host.parent_path()))
    return pc::TextFail("create", "No such file or directory");
  pc::TextOpenWriter(f, std::make_unique<sim::SimWriter>(host));
  return true;
}

}  // namespace

bool TextOpenRead(TextFile& f, const CountedString& path) {
  return OpenHostRead(f, sim::HostPath(path.View()));
}

bool TextCreate(TextFile& f, const CountedString& path) {
  return CreateHost(f, sim::HostPath(path.View()));
}

bool TextOpenHostRead(TextFile& f, const std::string& host_path) {
  return OpenHostRead(f, host_path);
}

bool TextCreateHost(TextFile& f, const std::string& host_path) {
  // Relative to the working directory, as on the host; an absolute path
  // keeps its folder, so a bare name needs one to be made in.
  return CreateHost(f, std::filesystem::absolute(host_path));
}

bool FileExists(const CountedString& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(sim::HostPath(path.View()), ec));
}

std::string HostDropFile() {
  return sim::m.host_drop_file;
}

std::string HostCallerName() {
  return sim::m.host_caller_name;
}

std::string HostCallerMinutes() {
  return sim::m.host_caller_minutes;
}

void PortHandOver(uint8_t port, int32_t handle) {
  if (port >= 1 && port <= 4) sim::m.handed_over[port - 1] = handle;
}

bool PortLineNamed(uint8_t port) {
  return port >= 1 && port <= 4 && sim::m.line_named[port - 1];
}

namespace sim {

bool SimWriter::Write(std::string_view bytes) {
  if (m.write_limit >= 0 && static_cast<int64_t>(out_.size() + bytes.size()) > m.write_limit)
    return pc::TextFail("write", "No space left on device");
  out_ += bytes;
  return true;
}

bool SimWriter::Close(bool ok) {
  if (!ok) return false;
  auto temp = host_;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(out_.data(), static_cast<std::streamsize>(out_.size()));
    if (!out) return pc::TextFail("write", "cannot write " + temp.filename().string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, host_, ec);
  if (ec) return pc::TextFail("rename", ec.message());
  return true;
}

}  // namespace sim

DosTime TimeOfDay() {
  int64_t us = sim::UsInDay();
  DosTime t;
  t.hour = static_cast<int16_t>(us / (3600 * sim::kUsPerSecond));
  t.minute = static_cast<int16_t>(us / (60 * sim::kUsPerSecond) % 60);
  t.second = static_cast<int16_t>(us / sim::kUsPerSecond % 60);
  t.hundredths = static_cast<int16_t>(us / (10 * sim::kUsPerMs) % 100);
  return t;
}

int32_t BiosTicks() {
  return static_cast<int32_t>(sim::UsInDay() * kBiosTicksPerDay / sim::kUsPerDay);
}

void LogAppend(std::string_view text) {
  // Day 0 of the virtual clock is 2000-01-01, in a zone at UTC.
  constexpr int64_t kDayZeroUtcS = 946684800;
  const int64_t us = sim::m.now_us;
  const int64_t secs = us / sim::kUsPerSecond - (us % sim::kUsPerSecond < 0 ? 1 : 0);
  char line[pc::kLogLineMax];
  sim::m.log_lines.emplace_back(line, pc::FormatLogLine(kDayZeroUtcS + secs, 0, text, line));
}

void LogCrashText(std::string_view text) {
  sim::m.crash_text.assign(text);
}

int DosVersion() {
  return sim::m.dos_version;
}
bool DesqviewPresent() {
  return sim::m.desqview;
}
bool WindowsPresent() {
  return sim::m.windows;
}

void DosIdle() {
  ++sim::m.idles.dos_idle;
  sim::IdleStep();
}
void DesqviewPause() {
  ++sim::m.idles.desqview_pause;
  sim::IdleStep();
}
void ReleaseTimeSlice() {
  ++sim::m.idles.release_time_slice;
  sim::IdleStep();
}

void ExitProgram(uint8_t code) {
  pc::RunExitProcs();
  throw sim::ProgramEnd{code};
}
