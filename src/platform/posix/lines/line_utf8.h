// A caller whose terminal speaks UTF-8: the door's code-page-437 bytes go
// out as the UTF-8 of their glyphs, and UTF-8 from the caller comes in as
// code-page-437 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace posix {

// Bytes below 128 (control bytes too) pass as they are; 128..255 become
// the UTF-8 of their glyph.
void Utf8Encode(uint8_t c, std::string& out);

// Takes UTF-8 a byte at a time, across reads. A character that code page
// 437 lacks is dropped, and so is every malformed sequence (overlong forms,
// surrogates, stray continuation bytes, beyond U+10FFFF); a byte that
// breaks off a sequence is taken afresh.
class Utf8Decoder {
 public:
  // What becomes of a glyph code page 437 shows for a control byte (U+266A
  // for CR): a caller's text holds no control bytes, so it is dropped; the
  // sysop's keyboard may type it as that byte, as a PC's Alt and keypad do.
  enum class ControlGlyphs : uint8_t { kDropped, kAsBytes };
  explicit Utf8Decoder(ControlGlyphs control_glyphs = ControlGlyphs::kDropped)
      : control_glyphs_(control_glyphs) {}

  void Feed(uint8_t c, std::string& out);

  // What one byte did to the sequence being read.
  enum class Step : uint8_t {
    kAscii,    // below 128: a character of its own
    kMore,     // a sequence begun or continued
    kDone,     // a sequence complete: Code() is its character
    kBroken,   // `c` broke a sequence off and was not taken: take it afresh
    kNoStart,  // `c` starts no character (80..C1, F5..FF)
  };
  Step Take(uint8_t c);
  char32_t Code() const { return code_; }

 private:
  ControlGlyphs control_glyphs_;
  char32_t code_ = 0;
  int needed_ = 0;      // continuation bytes still to come
  uint8_t low_ = 0x80;  // the allowed range of the next continuation byte
  uint8_t high_ = 0xBF;
};

// The caller's bytes on either kind of line, whose terminal may send the
// other kind all the same (a host that translates only one way): a
// well-formed UTF-8 sequence for a character that code page 437 has becomes
// that byte; every other byte passes as it came, as the code-page-437
// character it is, a sequence that breaks off included. A well-formed
// sequence for a character the code page lacks passes as it came on a
// code-page-437 line and is dropped on a UTF-8 line. A code-page-437 caller
// loses only the pairs and triples that happen to be such a sequence (a box
// corner followed by an accented letter, as C3 A5 is "├Ñ"), which typed
// text does not hold. A sequence cut at the end of a read waits for the
// next read for a moment, as a key's escape sequence does, and then passes
// as it came.
class Cp437Input {
 public:
  // What becomes of a well-formed sequence for a character code page 437
  // lacks, or one for a glyph it shows for a control byte.
  enum class Lacking : uint8_t { kAsBytes, kDropped };
  explicit Cp437Input(Lacking lacking = Lacking::kAsBytes) : lacking_(lacking) {}

  void Read(std::string_view in, int64_t now_us, std::string& out);
  // Whether the start of a sequence waits for its rest.
  bool Holding() const { return !held_.empty(); }

 private:
  void Take(uint8_t c, std::string& out);

  Lacking lacking_;
  Utf8Decoder utf8_;
  std::string held_;  // the sequence so far, at most 3 bytes
  int64_t held_us_ = 0;
};

}  // namespace posix
