// Records the door's byte stream with the virtual time of every byte, and
// shows it as runs of bytes sent at the same moment, so a test can say what
// went out when.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "door/output.h"
#include "platform/sim/sim.h"

namespace door_stream {

// Bytes sent without the clock moving between them, `ms` after Start().
struct Burst {
  int64_t ms;
  std::string bytes;
  friend bool operator==(const Burst& a, const Burst& b) {
    return a.ms == b.ms && a.bytes == b.bytes;
  }
};

inline void PrintTo(const Burst& b, std::ostream* os) {
  static const char kHex[] = "0123456789ABCDEF";
  *os << "{" << b.ms << " ms, \"";
  for (unsigned char c : b.bytes) {
    if (c == 27) {
      *os << "ESC";
    } else if (c >= 32 && c < 127) {
      *os << static_cast<char>(c);
    } else {
      *os << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  *os << "\"}";
}

struct Byte {
  int64_t us;
  uint8_t c;
};

inline std::vector<Byte>& Recorded() {
  static std::vector<Byte> bytes;
  return bytes;
}
inline int64_t& StartUs() {
  static int64_t start = 0;
  return start;
}

inline void Tap(uint8_t c) {
  Recorded().push_back({sim::NowUs(), c});
}

// Starts recording from now; times are counted from this moment.
inline void Start() {
  Recorded().clear();
  StartUs() = sim::NowUs();
  SetOutputTap(&Tap);
}

// Everything recorded, without times.
inline std::string Bytes() {
  std::string s;
  for (const Byte& b : Recorded()) s.push_back(static_cast<char>(b.c));
  return s;
}

// The stream as runs of bytes sent at the same moment.
inline std::vector<Burst> Bursts() {
  std::vector<Burst> bursts;
  int64_t last_us = -1;
  for (const Byte& b : Recorded()) {
    if (bursts.empty() || b.us != last_us) {
      bursts.push_back({(b.us - StartUs()) / sim::kUsPerMs, ""});
      last_us = b.us;
    }
    bursts.back().bytes.push_back(static_cast<char>(b.c));
  }
  return bursts;
}

// Milliseconds since Start().
inline int64_t ElapsedMs() {
  return (sim::NowUs() - StartUs()) / sim::kUsPerMs;
}

}  // namespace door_stream
