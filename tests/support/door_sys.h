// The text of a drop file for a test, its values placed by the door's own
// table of the format. Every other line n reads "Ln", so that a line out of
// place shows. Tests of broken drop files set, drop or add any line and pick
// the line ends.
//
// DoorSys: by default the local caller Anna Berg on COM0: at 38400 bit/s
// with 60 minutes left, in 52 lines ending in CR LF.
// Door32Sys: by default Anna Berg on a telnet line on descriptor 5 at 38400
// bit/s with 60 minutes left on node 1, in 11 lines ending in CR LF.
// DorInfo: by default the local caller Anna Berg (first and last name on
// lines of their own) on COM0 at 19200 BAUD,N,8,1 with 60 minutes left, in
// 13 lines ending in CR LF.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "door/dropfile.h"

template <class Self>
class DropFileText {
 public:
  // The line that holds `field`, by the door's own table.
  static int LineOf(DropField field) { return Self::kFormat.Line(field); }

  Self& Set(DropField field, std::string text) { return Set(LineOf(field), std::move(text)); }
  Self& Name(std::string text) { return Set(DropField::kName, std::move(text)); }
  Self& Rate(std::string text) { return Set(DropField::kRate, std::move(text)); }
  Self& Minutes(std::string text) { return Set(DropField::kMinutes, std::move(text)); }

  // Line n (1-based) holds `text`; lines up to n are added as "Ln".
  Self& Set(int n, std::string text) {
    while (static_cast<int>(lines_.size()) < n) lines_.push_back(Filler(lines_.size() + 1));
    lines_[n - 1] = std::move(text);
    return self();
  }
  Self& Set(const std::vector<std::pair<int, std::string>>& texts) {
    for (const auto& [n, text] : texts) Set(n, text);
    return self();
  }
  // Line n taken out; the lines after it move up.
  Self& Drop(int n) {
    lines_.erase(lines_.begin() + (n - 1));
    return self();
  }
  // Every line ends with `ending` ("\r\n", "\n", "\r", or none).
  Self& Ending(std::string ending) {
    ending_ = std::move(ending);
    return self();
  }

  std::string Text() const {
    std::string out;
    for (const std::string& line : lines_) {
      out += line;
      out += ending_;
    }
    return out;
  }

 protected:
  explicit DropFileText(int lines) {
    for (int n = 1; n <= lines; ++n) lines_.push_back(Filler(n));
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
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

class DoorSys : public DropFileText<DoorSys> {
 public:
  static constexpr const DropFormat& kFormat = kDoorSys;

  DoorSys() : DropFileText(52) { Port("COM0:").Rate("38400").Name("Anna Berg").Minutes("60"); }

  // `lines` lines "L1".."Ln" and nothing else set.
  static DoorSys Plain(int lines) { return DoorSys(lines); }

  DoorSys& Port(std::string text) { return Set(DropField::kPort, std::move(text)); }
  DoorSys& Colours(std::string text) { return Set(DropField::kColours, std::move(text)); }

 private:
  explicit DoorSys(int lines) : DropFileText(lines) {}
};

class Door32Sys : public DropFileText<Door32Sys> {
 public:
  static constexpr const DropFormat& kFormat = kDoor32Sys;

  Door32Sys() : DropFileText(11) {
    CommType("2").Handle("5").Rate("38400").Name("Anna Berg").Minutes("60").Node("1");
  }

  Door32Sys& CommType(std::string text) { return Set(DropField::kCommType, std::move(text)); }
  Door32Sys& Handle(std::string text) { return Set(DropField::kHandle, std::move(text)); }
  Door32Sys& Node(std::string text) { return Set(DropField::kNode, std::move(text)); }
};

class DorInfo : public DropFileText<DorInfo> {
 public:
  static constexpr const DropFormat& kFormat = kDorInfo;

  DorInfo() : DropFileText(13) {
    Port("COM0").Rate("19200 BAUD,N,8,1").Name("Anna", "Berg").Minutes("60");
  }

  DorInfo& Port(std::string text) { return Set(DropField::kPort, std::move(text)); }
  // The name is two lines here: the first name, then the last.
  DorInfo& Name(std::string first, std::string last) {
    Set(kFormat.Place(DropField::kName).line, std::move(first));
    return Set(kFormat.Place(DropField::kName).second, std::move(last));
  }
};
