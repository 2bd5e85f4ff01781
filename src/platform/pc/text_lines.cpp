#include "platform/pc/text_lines.h"

#include <utility>

namespace pc {

TextLineReader::TextLineReader(std::string content) : content_(std::move(content)) {
  text_end_ = content_.find('\x1a');
  if (text_end_ == std::string::npos) text_end_ = content_.size();
}

bool TextLineReader::AtEnd() const { return pos_ >= text_end_; }

bool TextLineReader::ReadLine(CountedString& s, uint8_t max, RawLine* raw) {
  CountedString line = CountedString::WithMax(max);
  if (raw != nullptr) *raw = RawLine{};
  if (AtEnd()) {
    s = line;
    return false;
  }
  size_t start = pos_;
  while (pos_ < text_end_ && content_[pos_] != '\r' && content_[pos_] != '\n') ++pos_;
  std::string_view body(content_.data() + start, pos_ - start);
  size_t end_start = pos_;
  if (pos_ < text_end_) {
    if (content_[pos_] == '\r' && pos_ + 1 < text_end_ && content_[pos_ + 1] == '\n') {
      pos_ += 2;
    } else {
      pos_ += 1;
    }
  }
  line.Set(body);
  s = line;
  if (raw != nullptr) {
    raw->bytes.assign(body);
    raw->ending.assign(content_, end_start, pos_ - end_start);
  }
  return true;
}

std::string TextLineReader::Tail() const { return content_.substr(text_end_); }

}  // namespace pc
