#include "platform/pc/text_lines.h"

#include <utility>

namespace pc {

TextLineReader::TextLineReader(std::string content) : content_(std::move(content)) {
  text_end_ = content_.find('\x1a');
  if (text_end_ == std::string::npos) text_end_ = content_.size();
}

bool TextLineReader::AtEnd() const {
  return pos_ >= text_end_;
}

bool TextLineReader::ReadLine(CountedString& s, uint8_t max, RawLine* raw) {
  CountedString line = CountedString::WithMax(max);
  if (raw != nullptr) *raw = RawLine{};
  if (AtEnd()) {
    s = line;
    return false;
  }
  size_t start = pos_;
  while (pos_ < text_end_ && content_[pos_] != '\r' && content_[pos_] != '\n') ++pos_;
  const size_t length = pos_ - start;
  size_t end_start = pos_;
  if (pos_ < text_end_) {
    if (content_[pos_] == '\r' && pos_ + 1 < text_end_ && content_[pos_ + 1] == '\n') {
      pos_ += 2;
    } else {
      pos_ += 1;
    }
  }
  line.Set(std::string_view(content_.data() + start, length));
  s = line;
  if (raw != nullptr) *raw = RawLine{start, length, static_cast<uint8_t>(pos_ - end_start)};
  return true;
}

std::string TextLineReader::TakeContent() {
  std::string out = std::move(content_);
  content_.clear();
  pos_ = 0;
  text_end_ = 0;
  return out;
}

}  // namespace pc
