// Reading the simulated PC's port log in tests: each access as one
// comparable, printable row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "platform/sim/sim_line.h"

struct Access {
  char dir;  // 'I' read, 'O' write
  uint16_t port;
  uint8_t value;
  bool ie;  // interrupts enabled at the time

  bool operator==(const Access& o) const {
    return dir == o.dir && port == o.port && value == o.value && ie == o.ie;
  }
  friend std::ostream& operator<<(std::ostream& os, const Access& a) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%c %03Xh %02Xh %s", a.dir, a.port, a.value,
                  a.ie ? "IF=1" : "IF=0");
    return os << buf;
  }
};

inline std::vector<Access> Accesses() {
  std::vector<Access> v;
  for (const sim::LoggedAccess& l : sim::PortLog())
    v.push_back(
        {l.access.out ? 'O' : 'I', l.access.port, l.access.value, l.access.interrupts_enabled});
  return v;
}

// The writes to one port, in order.
inline std::vector<uint8_t> WritesTo(uint16_t port) {
  std::vector<uint8_t> v;
  for (const sim::LoggedAccess& l : sim::PortLog())
    if (l.access.out && l.access.port == port) v.push_back(l.access.value);
  return v;
}

inline int ReadsOf(uint16_t port) {
  int n = 0;
  for (const sim::LoggedAccess& l : sim::PortLog())
    if (!l.access.out && l.access.port == port) ++n;
  return n;
}
