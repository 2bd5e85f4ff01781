// A byte string with a length byte and a declared maximum of at most 255
// bytes. Every text of the door is one of these and holds code-page-437
// bytes. Assigning into a string cuts the value to the destination's
// maximum; constructing one takes the source's maximum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class CountedString {
 public:
  static constexpr uint8_t kLargest = 255;

  // Every constructor is constexpr, so that the door's texts and the
  // strings it keeps are made when the program is built, not at its start.
  constexpr CountedString() = default;
  // An empty string that will never hold more than `max` bytes.
  static constexpr CountedString WithMax(uint8_t max) {
    CountedString s;
    s.max_ = max;
    return s;
  }
  // From raw bytes (a C++ literal written with \x escapes for code page 437).
  constexpr CountedString(const char* text) : CountedString(std::string_view(text)) {}  // NOLINT
  constexpr CountedString(std::string_view bytes) { Set(bytes); }                       // NOLINT
  constexpr CountedString(const std::string& bytes)                                     // NOLINT
      : CountedString(std::string_view(bytes)) {}
  constexpr CountedString(const CountedString&) = default;

  CountedString& operator=(const CountedString& other) {
    if (this != &other) Set(other.View());
    return *this;
  }

  uint8_t Length() const { return len_; }
  uint8_t Max() const { return max_; }
  bool Empty() const { return len_ == 0; }
  bool Full() const { return len_ >= max_; }

  // Zero-based byte access; out-of-range reads give 0.
  uint8_t operator[](size_t i) const { return i < len_ ? data_[i] : 0; }
  void SetAt(size_t i, uint8_t c) {
    if (i < len_) data_[i] = c;
  }
  const uint8_t* Data() const { return data_.data(); }
  std::string_view View() const { return {reinterpret_cast<const char*>(data_.data()), len_}; }
  std::string Str() const { return std::string(View()); }

  // Replaces the value, cut to this string's maximum.
  constexpr void Set(std::string_view bytes) {
    len_ = static_cast<uint8_t>(bytes.size() < max_ ? bytes.size() : max_);
    for (uint8_t i = 0; i < len_; ++i) data_[i] = static_cast<uint8_t>(bytes[i]);
  }
  // Appends when there is room; false when the string is full.
  bool Append(uint8_t c) {
    if (len_ >= max_) return false;
    data_[len_++] = c;
    return true;
  }
  // Appends as much of `more` as fits.
  void Append(std::string_view more) {
    for (char c : more)
      if (!Append(static_cast<uint8_t>(c))) break;
  }
  void Append(const CountedString& more) { Append(more.View()); }
  void Append(const char* more) { Append(std::string_view(more)); }
  // Empties the string and zeroes its bytes.
  void Clear() {
    data_.fill(0);
    len_ = 0;
  }
  // Cuts to at most `n` bytes.
  void Truncate(uint8_t n) {
    if (n < len_) len_ = n;
  }
  void PopBack() {
    if (len_ > 0) --len_;
  }

  friend bool operator==(const CountedString& a, const CountedString& b) {
    return a.View() == b.View();
  }
  friend bool operator==(const CountedString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const CountedString& a, const char* b) {
    return a.View() == std::string_view(b);
  }

 private:
  std::array<uint8_t, kLargest> data_{};
  uint8_t len_ = 0;
  uint8_t max_ = kLargest;
};

// Concatenation; the result may hold up to kLargest (255) bytes, whatever
// the operands' maxima, and is cut there.
inline CountedString operator+(const CountedString& a, const CountedString& b) {
  CountedString r = a.View();
  r.Append(b);
  return r;
}
inline CountedString operator+(const CountedString& a, const char* b) {
  return a + CountedString(b);
}
inline CountedString operator+(const char* a, const CountedString& b) {
  return CountedString(a) + b;
}

// Shows the bytes, control and high bytes as \xNN (used by test output).
inline void PrintTo(const CountedString& s, std::ostream* os) {
  static const char kHex[] = "0123456789ABCDEF";
  *os << '"';
  for (uint8_t i = 0; i < s.Length(); ++i) {
    uint8_t c = s[i];
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      *os << static_cast<char>(c);
    } else {
      *os << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  *os << '"';
}
