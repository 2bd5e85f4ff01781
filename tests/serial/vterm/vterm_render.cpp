// Renders a byte stream as a caller's UTF-8 terminal shows it: feeds
// standard input to an 80 x 25 libvterm screen and prints 25 lines of 80
// glyphs (UTF-8), then 25 lines of 160 hex digits, each cell's attribute in
// PC terms, then "cursor X Y" (1-based). Exit code 2 when a cell shows a
// colour outside the 16 ANSI colours.
#include <cstdio>
#include <string>

#include "platform/pc/cp437.h"
#include "support/vt_screen.h"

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
    for (int x = 1; x <= vt::kCols; ++x) row += pc::Utf8(screen.At(x, y).ch);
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
