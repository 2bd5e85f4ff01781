// An 80 x 25 VT terminal by libvterm, as a caller's terminal: it takes UTF-8
// and tells each cell's glyph and its colours in PC attribute terms (bold as
// the bright foreground, blink as bit 7), so it can be laid beside the PC's
// text video.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string_view>

namespace vt {

constexpr int kCols = 80;
constexpr int kRows = 25;

struct Shown {
  char32_t ch = U' ';
  uint8_t attr = 0x07;
  bool odd_colour = false;  // a colour outside the 16 ANSI colours
};

class Screen {
 public:
  Screen() : vt_(vterm_new(kRows, kCols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    state_ = vterm_obtain_state(vt_);
  }
  ~Screen() { vterm_free(vt_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void FeedUtf8(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // 1-based, like the console.
  Shown At(int x, int y) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
    Shown s;
    int fg = PcColourOf(cell.fg, 7);
    const int bg = PcColourOf(cell.bg, 0);
    s.odd_colour = fg < 0 || bg < 0;
    if (fg < 0) fg = 7;
    if (cell.attrs.bold) fg |= 0x08;
    s.attr = static_cast<uint8_t>(fg | ((bg < 0 ? 0 : bg) & 0x07) << 4);
    if (cell.attrs.blink) s.attr |= 0x80;
    s.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    return s;
  }
  int X() const { return Cursor().col + 1; }
  int Y() const { return Cursor().row + 1; }

 private:
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(state_, &pos);
    return pos;
  }
  // PC colour 0..15 of a libvterm colour; -1 for one outside the 16.
  int PcColourOf(VTermColor c, int fallback) const {
    static constexpr uint8_t kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
    int index = -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
      index = c.indexed.idx;
    } else {
      for (int i = 0; i < 16 && index < 0; ++i) {
        VTermColor p;
        vterm_state_get_palette_color(state_, i, &p);
        if (vterm_color_is_equal(&p, &c)) index = i;
      }
    }
    if (index < 0 || index > 15) return -1;
    return kPcOfAnsi[index & 7] | (index & 8);
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
};

}  // namespace vt
