#include "platform/pc/text_video.h"

#include <algorithm>

namespace pc {

TextVideo Video;

int TextVideo::Index(int x, int y) {
  x = std::clamp(x, 1, kWidth);
  y = std::clamp(y, 1, kHeight);
  return (y - 1) * kWidth + (x - 1);
}

void TextVideo::Reset(uint8_t attr) {
  Clear(attr);
}

void TextVideo::Write(uint8_t c, uint8_t attr) {
  ++generation_;
  switch (c) {
    case 13:
      x_ = 1;
      return;
    case 10:
      LineFeed(attr);
      return;
    case 8:
      if (x_ > 1) --x_;
      return;
    case 7:
      return;
    default:
      cells_[Index(x_, y_)] = Cell{c, attr};
      if (++x_ > kWidth) {
        x_ = 1;
        LineFeed(attr);
      }
  }
}

void TextVideo::LineFeed(uint8_t attr) {
  if (y_ < kHeight) {
    ++y_;
  } else {
    ScrollUp(attr);
  }
}

void TextVideo::ScrollUp(uint8_t attr) {
  std::copy(cells_.begin() + kWidth, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kWidth, cells_.end(), Cell{' ', attr});
}

bool TextVideo::GotoXY(int x, int y) {
  if (x < 1 || x > kWidth || y < 1 || y > kHeight) return false;
  x_ = x;
  y_ = y;
  ++generation_;
  return true;
}

void TextVideo::Clear(uint8_t attr) {
  cells_.fill(Cell{' ', attr});
  x_ = 1;
  y_ = 1;
  ++generation_;
}

void TextVideo::ClearEol(uint8_t attr) {
  for (int x = x_; x <= kWidth; ++x) cells_[Index(x, y_)] = Cell{' ', attr};
  ++generation_;
}

std::string TextVideo::RowBytes(int y) const {
  std::string r;
  for (int x = 1; x <= kWidth; ++x) r += static_cast<char>(At(x, y).ch);
  return r;
}

std::string TextVideo::RowAttrs(int y) const {
  std::string r;
  for (int x = 1; x <= kWidth; ++x) r += static_cast<char>(At(x, y).attr);
  return r;
}

}  // namespace pc
