#include "platform/pc/console_core.h"

#include <csignal>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/text_video.h"

uint8_t ConsoleAttr = 0x07;

namespace pc {
namespace {

constexpr int kKeyBufferSlots = 32;  // 16 keys of two bytes, as the BIOS holds
uint8_t key_buffer[kKeyBufferSlots];
int key_head = 0;
int key_count = 0;

// Shown on request; kAuto: where the screen has a row for it.
enum class StatusMode : uint8_t { kAuto, kShown, kHidden };
constexpr size_t kStatusWidth = TextVideo::kWidth;
std::string status_text;
StatusMode status_mode = StatusMode::kAuto;
uint64_t status_generation = 0;

volatile std::sig_atomic_t break_requested = 0;
volatile std::sig_atomic_t host_end = static_cast<std::sig_atomic_t>(HostEnd::kNone);
std::vector<ExitProc> exit_procs;

}  // namespace

void ConsoleInitCore() {
  ConsoleAttr = Video.At(Video.X(), Video.Y()).attr & 0x7F;
}

void PushKey(uint8_t c) {
  if (key_count >= kKeyBufferSlots) return;
  key_buffer[(key_head + key_count) % kKeyBufferSlots] = c;
  ++key_count;
}

void PushExtendedKey(uint8_t scan) {
  if (key_count + 2 > kKeyBufferSlots) return;
  PushKey(0);
  PushKey(scan);
}

bool KeyWaiting() {
  return key_count > 0;
}

int KeyRoom() {
  return kKeyBufferSlots - key_count;
}

uint8_t PopKey() {
  if (key_count == 0) return 0;
  uint8_t c = key_buffer[key_head];
  key_head = (key_head + 1) % kKeyBufferSlots;
  --key_count;
  return c;
}

void ClearKeys() {
  key_head = 0;
  key_count = 0;
}

const std::string& StatusText() {
  return status_text;
}
uint64_t StatusGeneration() {
  return status_generation;
}

void RequestBreak() {
  break_requested = 1;
}

void CheckBreak() {
  if (!break_requested) return;
  break_requested = 0;
  ClearKeys();
  NoteHostEnd(HostEnd::kCtrlBreak);
  for (uint8_t c : {uint8_t('^'), uint8_t('C'), uint8_t(13), uint8_t(10)})
    Video.Write(c, ConsoleAttr);
  ExitProgram(255);
}

void NoteHostEnd(HostEnd cause) {
  if (host_end == static_cast<std::sig_atomic_t>(HostEnd::kNone))
    host_end = static_cast<std::sig_atomic_t>(cause);
}

void AddExitProcCore(ExitProc proc) {
  exit_procs.push_back(proc);
}

void RunExitProcs() {
  while (!exit_procs.empty()) {
    ExitProc p = exit_procs.back();
    exit_procs.pop_back();
    p();
  }
}

void ResetCore() {
  exit_procs.clear();
  break_requested = 0;
  host_end = static_cast<std::sig_atomic_t>(HostEnd::kNone);
  ClearKeys();
  ConsoleAttr = 0x07;
  status_text.clear();
  status_mode = StatusMode::kAuto;
  ++status_generation;
}

}  // namespace pc

void AddExitProc(ExitProc proc) {
  pc::AddExitProcCore(proc);
}

HostEnd HostEndCause() {
  return static_cast<HostEnd>(pc::host_end);
}

void ConsoleWrite(uint8_t c) {
  pc::Boundary();
  pc::CheckBreak();
  if (c == 7) {
    pc::BackendBeep();
    return;
  }
  pc::Video.Write(c, ConsoleAttr);
}

uint8_t ConsoleWhereX() {
  return static_cast<uint8_t>(pc::Video.X());
}
uint8_t ConsoleWhereY() {
  return static_cast<uint8_t>(pc::Video.Y());
}
void ConsoleGotoXY(uint8_t x, uint8_t y) {
  pc::Video.GotoXY(x, y);
}
void ConsoleClear() {
  pc::Boundary();
  pc::CheckBreak();
  pc::Video.Clear(ConsoleAttr);
}
void ConsoleClearEol() {
  pc::Boundary();
  pc::CheckBreak();
  pc::Video.ClearEol(ConsoleAttr);
}
uint8_t ConsoleRightEdge() {
  return pc::TextVideo::kWidth;
}

bool ConsoleKeyPressed() {
  pc::BackendPoll();
  pc::Boundary();
  pc::CheckBreak();
  return pc::KeyWaiting();
}

uint8_t ConsoleReadKey() {
  for (;;) {
    pc::BackendPoll();
    pc::Boundary();
    pc::CheckBreak();
    if (pc::KeyWaiting()) return pc::PopKey();
    pc::BackendWaitForInput();
  }
}

void SetCursorShape(uint8_t start, uint8_t end) {
  pc::BackendCursorShape(start, end);
}

void ConsoleStatusText(std::string_view text) {
  text = text.substr(0, pc::kStatusWidth);
  if (text == pc::status_text) return;
  pc::status_text.assign(text);
  ++pc::status_generation;
}

bool ConsoleStatusShown() {
  switch (pc::status_mode) {
    case pc::StatusMode::kShown:
      return true;
    case pc::StatusMode::kHidden:
      return false;
    case pc::StatusMode::kAuto:
      break;
  }
  return pc::BackendStatusRow();
}

void ConsoleShowStatus(bool on) {
  pc::status_mode = on ? pc::StatusMode::kShown : pc::StatusMode::kHidden;
  ++pc::status_generation;
}
