// What a call left behind, as the tests of whole calls read it: the drop
// file's minutes and the call log's events.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "support/door_sys.h"

// The minutes left as a DOOR.SYS text with CR LF line ends holds them.
inline std::string Line19(const std::string& file) {
  size_t pos = 0;
  for (int line = 1; line < DoorSys::LineOf(DropField::kMinutes); ++line)
    pos = file.find("\r\n", pos) + 2;
  return file.substr(pos, file.find("\r\n", pos) - pos);
}

// The call log's lines without their time stamps and line ends.
inline std::vector<std::string> LogEvents() {
  std::vector<std::string> out;
  for (const std::string& line : sim::LogLines()) out.push_back(line.substr(26, line.size() - 27));
  return out;
}
