// A row of text as a test compares it: the blanks at its end left out.
#pragma once

#include <string>

inline std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}
