// An 80 x 25 VT terminal by libvterm, as a caller's terminal: it takes UTF-8
// and tells each cell's glyph and its colours in PC attribute terms (bold as
// the bright foreground, blink as bit 7), so it can be laid beside the PC's
// text video.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/cp437.h"
#include "platform/pc/text_video.h"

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
  // Code page 437, as a caller's UTF-8 terminal gets it: each byte as the
  // UTF-8 of its glyph.
  void FeedCp437(std::string_view bytes) {
    std::string utf8;
    for (unsigned char c : bytes)
      utf8 += c < 128 ? std::string(1, static_cast<char>(c)) : pc::Cp437ToUtf8(c);
    FeedUtf8(utf8);
  }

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

// A cell for a failure message: its glyph and its PC attribute.
inline std::string Describe(char32_t ch, uint8_t attr) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "'";
  out += pc::Utf8(ch);
  out += "' ";
  out += kHex[attr >> 4];
  out += kHex[attr & 15];
  out += 'h';
  return out;
}

// The first ten cells that the PC's text video and the VT terminal show
// differently, each naming the sides `ours` and `theirs`. A blank shows only
// its background, so a blank's foreground and blink do not count; a colour
// outside the 16 never matches.
inline std::vector<std::string> Differences(const pc::TextVideo& local, const Screen& vt,
                                            const char* ours_name, const char* theirs_name) {
  std::vector<std::string> out;
  for (int y = 1; y <= kRows; ++y) {
    for (int x = 1; x <= kCols; ++x) {
      const pc::Cell& ours = local.At(x, y);
      const char32_t our_ch = ours.ch == 0 ? U' ' : pc::Cp437ToUnicode(ours.ch);
      const Shown theirs = vt.At(x, y);
      const bool blank = our_ch == U' ' && theirs.ch == U' ';
      const bool same =
          !theirs.odd_colour && our_ch == theirs.ch &&
          (blank ? (ours.attr & 0x70) == (theirs.attr & 0x70) : ours.attr == theirs.attr);
      if (!same && out.size() < 10) {
        out.push_back("column " + std::to_string(x) + ", row " + std::to_string(y) + ": " +
                      ours_name + " " + Describe(our_ch, ours.attr) + ", " + theirs_name + " " +
                      Describe(theirs.ch, theirs.attr) +
                      (theirs.odd_colour ? " (a colour outside the 16)" : ""));
      }
    }
  }
  return out;
}

}  // namespace vt
