// The PC's 80 x 25 colour text video: cells of glyph and attribute, the
// cursor, and the console's rules for writing, wrapping and scrolling.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class TextVideo {
 public:
  static constexpr int kWidth = 80;
  static constexpr int kHeight = 25;

  // Blank screen in `attr`, cursor at column 1, row 1.
  void Reset(uint8_t attr = 0x07);

  // Writes one byte as the console does: CR to column 1, LF a row down,
  // backspace a column left (not past column 1), BEL ignored here (the
  // console sounds it), any other byte a glyph in `attr`. Writing in the last
  // column wraps; moving below the last row scrolls, the new row blank in
  // `attr`.
  void Write(uint8_t c, uint8_t attr);
  // 1-based cursor.
  int X() const { return x_; }
  int Y() const { return y_; }
  // Ignored (false) when the position is off the screen.
  bool GotoXY(int x, int y);
  void Clear(uint8_t attr);
  void ClearEol(uint8_t attr);

  // 1-based cell access; positions off the screen are clamped.
  const Cell& At(int x, int y) const { return cells_[Index(x, y)]; }
  Cell& MutableAt(int x, int y) {
    ++generation_;
    return cells_[Index(x, y)];
  }
  // The glyph bytes of a row (80 bytes).
  std::string RowBytes(int y) const;
  // The attributes of a row (80 bytes).
  std::string RowAttrs(int y) const;

  // Bumped by every change of a cell or the cursor, so a display can tell
  // when to redraw.
  uint64_t Generation() const { return generation_; }

 private:
  static int Index(int x, int y);
  void LineFeed(uint8_t attr);
  void ScrollUp(uint8_t attr);

  std::array<Cell, kWidth * kHeight> cells_{};
  int x_ = 1;
  int y_ = 1;
  uint64_t generation_ = 0;
};

// The one video memory of the machine.
extern TextVideo Video;

}  // namespace pc
