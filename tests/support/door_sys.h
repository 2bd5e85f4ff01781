// The text of a DOOR.SYS for a test. By default the local caller Anna Berg
// on COM0: at 38400 bit/s with 60 minutes left, in 52 lines ending in CR LF;
// every other line n reads "Ln", so that a line out of place shows. Tests of
// broken drop files set, drop or add any line and pick the line ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "door/dropfile.h"

class DoorSys {
 public:
  DoorSys() : DoorSys(52) { Port("COM0:").Rate("38400").Name("Anna Berg").Minutes("60"); }

  // `lines` lines "L1".."Ln" and nothing else set.
  static DoorSys Plain(int lines) { return DoorSys(lines); }

  DoorSys& Port(std::string text) { return Set(DropField::kPort, std::move(text)); }
  DoorSys& Rate(std::string text) { return Set(DropField::kRate, std::move(text)); }
  DoorSys& Name(std::string text) { return Set(DropField::kName, std::move(text)); }
  DoorSys& Minutes(std::string text) { return Set(DropField::kMinutes, std::move(text)); }
  DoorSys& Colours(std::string text) { return Set(DropField::kColours, std::move(text)); }

  // The line that holds `field`, by the door's own table.
  static int LineOf(DropField field) { return kDoorSys.Line(field); }
  DoorSys& Set(DropField field, std::string text) { return Set(LineOf(field), std::move(text)); }

  // Line n (1-based) holds `text`; lines up to n are added as "Ln".
  DoorSys& Set(int n, std::string text) {
    while (static_cast<int>(lines_.size()) < n) lines_.push_back(Filler(lines_.size() + 1));
    lines_[n - 1] = std::move(text);
    return *this;
  }
  DoorSys& Set(const std::vector<std::pair<int, std::string>>& texts) {
    for (const auto& [n, text] : texts) Set(n, text);
    return *this;
  }
  // Line n taken out; the lines after it move up.
  DoorSys& Drop(int n) {
    lines_.erase(lines_.begin() + (n - 1));
    return *this;
  }
  // Every line ends with `ending` ("\r\n", "\n", "\r", or none).
  DoorSys& Ending(std::string ending) {
    ending_ = std::move(ending);
    return *this;
  }

  std::string Text() const {
    std::string out;
    for (const std::string& line : lines_) {
      out += line;
      out += ending_;
    }
    return out;
  }

 private:
  explicit DoorSys(int lines) {
    for (int n = 1; n <= lines; ++n) lines_.push_back(Filler(n));
  }
  static std::string Filler(size_t n) {
    // Built by insert, not "L" + ...: GCC 12 warns falsely (-Wrestrict) on
    // the concatenation once it is inlined.
    std::string text = std::to_string(n);
    text.insert(0, 1, 'L');
    return text;
  }

  std::vector<std::string> lines_;
  std::string ending_ = "\r\n";
};
