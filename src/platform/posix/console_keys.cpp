// The sysop's keys: read from the terminal as the key buffer has room.
#include "platform/posix/console_keys.h"

#include <poll.h>
#include <unistd.h>

#include "platform/pc/console_core.h"
#include "platform/posix/console_internal.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/host_io.h"

namespace posix {
namespace {

// Into the key buffer, when it has room for the key.
bool TakeKey(const LocalKey& k) {
  switch (k.kind) {
    case LocalKey::kByte:
      if (pc::KeyRoom() < 1) return false;
      pc::PushKey(k.value);
      return true;
    case LocalKey::kExtended:
      if (pc::KeyRoom() < 2) return false;
      pc::PushExtendedKey(k.value);
      return true;
    case LocalKey::kBreak:
      pc::RequestBreak();
      return true;
    case LocalKey::kNone:
      return true;
  }
  return true;
}

}  // namespace

bool HeldKeys::Pump(Terminal& from) {
  bool resized = false;
  for (;;) {
    while (next_ < keys_.size() && TakeKey(keys_[next_])) ++next_;
    if (next_ < keys_.size()) break;
    Clear();
    if (from.ReadKeys(keys_, kReadAtOnce)) resized = true;
    if (keys_.empty()) break;
  }
  for (size_t i = next_; i < keys_.size(); ++i) {
    if (keys_[i].kind != LocalKey::kBreak) continue;
    pc::RequestBreak();
    keys_[i].kind = LocalKey::kNone;
  }
  return resized;
}

void HeldKeys::Clear() {
  keys_.clear();
  next_ = 0;
}

namespace console {
namespace {

HeldKeys held;
// Whether the waits wake for the terminal's keys.
bool watching_keys = false;

// The terminal's input, watched by every wait like a line's descriptor.
void OnTerminalReady(short revents) {
  ReadTerminal();
  // The sysop's terminal went away: as a hangup, and nothing more to draw.
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    ConsoleGoHeadless();
    NoteHangup();
  }
}

}  // namespace

void WatchKeys() {
  WatchFd(STDIN_FILENO, POLLIN, OnTerminalReady);
  watching_keys = true;
}

// Run at every wake-up: Start, far from the waiting door's code, is called
// only until the mode is decided.
void ReadTerminal() {
  if (mode == Mode::kUndecided) Start();
  if (!Drawing()) return;
  if (held.Pump(*terminal)) DrawAllAgain();
  // With the buffer full the waits need not wake for more keys: the door
  // takes them at its next key read, which reads on.
  bool want = held.Empty();
  if (want != watching_keys) {
    watching_keys = want;
    WatchFd(STDIN_FILENO, want ? POLLIN : 0, OnTerminalReady);
  }
}

void KeysReset() {
  held.Clear();
  watching_keys = false;
}

}  // namespace console
}  // namespace posix
