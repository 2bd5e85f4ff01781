// What every fuzz target shares: the check that stops the run on a broken
// invariant, and a little reader that takes the fuzzer's bytes apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A broken invariant: say which, then stop hard so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      __builtin_trap();                                                                   \
    }                                                                                     \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Takes bytes off the front of the input; reads past the end give 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to `n` bytes.
  std::string Bytes(size_t n) {
    if (n > size_ - pos_) n = size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string Rest() { return Bytes(size_ - pos_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A line of a text file as the door's files read it.
struct Line {
  std::string text;    // without its end
  std::string ending;  // CR LF, CR, LF or nothing
};

// Lines end at CR (with an LF right after it), or at a lone LF; a Ctrl-Z
// ends the text and everything from it on is kept as the tail.
inline std::vector<Line> SplitLines(const std::string& file, std::string& tail) {
  const size_t end = std::min(file.find('\x1a'), file.size());
  tail = file.substr(end);
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < end) {
    size_t stop = pos;
    while (stop < end && file[stop] != '\r' && file[stop] != '\n') ++stop;
    Line line{file.substr(pos, stop - pos), ""};
    if (stop < end) {
      size_t after = stop + 1;
      if (file[stop] == '\r' && after < end && file[after] == '\n') ++after;
      line.ending = file.substr(stop, after - stop);
      stop = after;
    }
    lines.push_back(line);
    pos = stop;
  }
  return lines;
}

}  // namespace fuzz
