// The dog's answers as the tests expect them, read from the one list the
// end-to-end scripts read too (e2e/data/answers.txt: a number and a quoted
// UTF-8 text a line), never from the door's own table.
#pragma once

#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>

#include "support/cp437_text.h"

namespace answers {

constexpr int kSilent = 30;  // types nothing
constexpr int kName = 63;    // holds {name}, where the caller's name goes

// Number -> UTF-8 text of every answer in the list; a list that is not one
// answer a line, 1 to 63, fails loudly.
inline const std::map<int, std::string>& Texts() {
  static const std::map<int, std::string> texts = [] {
    std::ifstream in(VUFFEL_ANSWERS_TXT, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " VUFFEL_ANSWERS_TXT);
    const std::regex line_rule("([0-9]+) \"(.*)\"");
    std::map<int, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::smatch m;
      if (!std::regex_match(line, m, line_rule))
        throw std::runtime_error("not an answer in " VUFFEL_ANSWERS_TXT ": " + line);
      out[std::stoi(m[1])] = m[2];
    }
    if (out.size() != kName || out.begin()->first != 1 || out.rbegin()->first != kName ||
        !out[kSilent].empty() || out[kName].find("{name}") == std::string::npos)
      throw std::runtime_error(VUFFEL_ANSWERS_TXT " does not hold the answers 1 to 63");
    return out;
  }();
  return texts;
}

// Reply number -> its code-page-437 bytes; 30 and 63 are not in the list.
inline std::map<int, std::string> ExpectedPhrases() {
  std::map<int, std::string> phrases;
  for (const auto& [number, text] : Texts())
    if (number != kSilent && number != kName) phrases[number] = cp437_text::FromUtf8(text);
  return phrases;
}

// The answer that names the caller, in code page 437; `name` is already in
// code page 437.
inline std::string NameAnswer(const std::string& name) {
  const std::string& text = Texts().at(kName);
  const size_t at = text.find("{name}");
  return cp437_text::FromUtf8(text.substr(0, at)) + name +
         cp437_text::FromUtf8(text.substr(at + 6));
}

}  // namespace answers
