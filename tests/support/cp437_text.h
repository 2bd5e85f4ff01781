// Texts written in the tests as UTF-8, turned into the code-page-437 bytes the
// door works in. Knows only the letters the dog's texts use; anything else
// outside ASCII fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cp437_text {

inline std::string FromUtf8(std::string_view utf8) {
  struct Letter {
    char32_t code;
    unsigned char byte;
  };
  static const Letter kLetters[] = {
      {U'\u00e1', 160}, {U'\u00e5', 134}, {U'\u00e4', 132}, {U'\u00f6', 148},
      {U'\u00c5', 143}, {U'\u00c4', 142}, {U'\u00d6', 153},
  };
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      continue;
    }
    if ((lead & 0xE0) != 0xC0 || i + 1 >= utf8.size()) {
      ADD_FAILURE() << "unexpected UTF-8 in \"" << utf8 << "\"";
      return out;
    }
    const char32_t code = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    bool found = false;
    for (const Letter& l : kLetters) {
      if (l.code == code) {
        out.push_back(static_cast<char>(l.byte));
        found = true;
      }
    }
    if (!found)
      ADD_FAILURE() << "no code-page-437 letter for U+" << std::hex << static_cast<unsigned>(code);
  }
  return out;
}

}  // namespace cp437_text
