// Renders a byte stream as a caller's UTF-8 terminal shows it: feeds
// standard input to an 80 x 25 libvterm screen and prints 25 lines of 80
// glyphs (UTF-8), then 25 lines of 160 hex digits, each cell's attribute in
// PC terms, then "cursor X Y" (1-based). Exit code 2 when a cell shows a
// colour outside the 16 ANSI colours.
#include <cstdio>
#include <string>

#include "vt_screen.h"

namespace {

std::string Utf8(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (u >> 18));
    s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

}  // namespace

int main() {
  vt::Screen screen;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) screen.FeedUtf8(std::string_view(buf, n));
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "vterm_render: cannot read the input\n");
    return 1;
  }
  bool odd = false;
  for (int y = 1; y <= vt::kRows; ++y) {
    std::string row;
    for (int x = 1; x <= vt::kCols; ++x) row += Utf8(screen.At(x, y).ch);
    std::printf("%s\n", row.c_str());
  }
  for (int y = 1; y <= vt::kRows; ++y) {
    for (int x = 1; x <= vt::kCols; ++x) {
      const vt::Shown s = screen.At(x, y);
      odd = odd || s.odd_colour;
      std::printf("%02x", s.attr);
    }
    std::printf("\n");
  }
  std::printf("cursor %d %d\n", screen.X(), screen.Y());
  return odd ? 2 : 0;
}
