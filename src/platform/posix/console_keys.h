// Keys from the sysop's terminal into the PC's key buffer.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/posix/key_decode.h"
#include "platform/posix/terminal.h"

namespace posix {

// Keys taken from the terminal that the PC's key buffer had no room for
// yet, oldest first. The terminal keeps its own buffer: they are read from
// it only while none is held, so however many keys the sysop types or
// pastes, none is lost, they arrive in the order typed, and no more than
// one read of them (kReadAtOnce, about) is held here.
class HeldKeys {
 public:
  static constexpr size_t kReadAtOnce = 16;
  // Into the key buffer while it has room, reading on from `from` as the
  // held ones are gone. A Ctrl-Break among the keys held is acted on at
  // once: it does not queue on the PC. True when the terminal said it
  // changed size.
  bool Pump(Terminal& from);
  // None held: the waits may wake for the terminal's keys again.
  bool Empty() const { return next_ >= keys_.size(); }
  void Clear();

 private:
  std::vector<LocalKey> keys_;
  size_t next_ = 0;
};

}  // namespace posix
