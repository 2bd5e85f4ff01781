// Splitting a text file's bytes into lines, as the door reads them: a line
// ends at CR (an LF right after it is part of the same line end) or at a lone
// LF, and a byte 26 (Ctrl-Z) ends the file. Shared by both back-ends.
#pragma once

#include <cstddef>
#include <string>

#include "platform/counted_string.h"
#include "platform/dos.h"

namespace pc {

class TextLineReader {
 public:
  // Takes the whole content of the file.
  explicit TextLineReader(std::string content);
  // At the physical end or at a Ctrl-Z.
  bool AtEnd() const;
  // The next line: at most `max` bytes into `s`, where the whole line stands
  // into `raw`. At the end, `s` is emptied and false is returned.
  bool ReadLine(CountedString& s, uint8_t max, RawLine* raw);
  // Hands the content over without copying it; at the end afterwards.
  std::string TakeContent();

 private:
  std::string content_;
  size_t pos_ = 0;
  size_t text_end_;  // index of the first Ctrl-Z, or the size
};

}  // namespace pc
