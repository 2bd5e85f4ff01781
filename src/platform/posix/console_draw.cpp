// The video memory drawn on the sysop's terminal, and the status line below
// it (or over its last row when the terminal has no row to spare).
#include <string>

#include "platform/console.h"
#include "platform/pc/console_core.h"
#include "platform/pc/text_video.h"
#include "platform/posix/console_internal.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace console {

std::string fallback_note;

namespace {

// Whether `drawn` holds what the terminal shows; false: every cell afresh.
bool drawn_valid = false;
uint64_t drawn_generation = 0;
// Rows drawn afresh at the next draw, whatever `drawn` says of them (the
// row the status line covered until it moved).
std::array<bool, pc::TextVideo::kHeight + 1> draw_row_again{};

// A terminal smaller than the screen shows what fits; said once at the end.
bool too_small = false;
int small_cols = 0;
int small_rows = 0;
// Where the status line was last drawn (0: nowhere) and what it was then.
int status_drawn_y = 0;
uint64_t status_drawn_generation = 0;

// The status line's cells: the text on black-on-grey, as wide as the screen.
constexpr uint8_t kStatusAttr = 0x70;

pc::Cell& Drawn(int x, int y) {
  return on_terminal->drawn[static_cast<size_t>((y - 1) * pc::TextVideo::kWidth + (x - 1))];
}

}  // namespace

void DrawAllAgain() {
  drawn_valid = false;
}

std::string SizeNote() {
  if (!too_small) return "";
  int rows = 0;
  int cols = 0;
  terminal->Size(rows, cols);
  const auto size = [](int c, int r) { return std::to_string(c) + " x " + std::to_string(r); };
  if (rows < pc::TextVideo::kHeight || cols < pc::TextVideo::kWidth)
    return "vuffel: the terminal is " + size(cols, rows) +
           "; the local screen needs 80 x 25 and was shown cut\n";
  return "vuffel: the terminal was " + size(small_cols, small_rows) +
         " for part of the call and is " + size(cols, rows) +
         " now; the local screen needs 80 x 25 and was shown cut while it was smaller\n";
}

void DrawReset() {
  drawn_valid = false;
  drawn_generation = 0;
  draw_row_again.fill(false);
  too_small = false;
  small_cols = 0;
  small_rows = 0;
  fallback_note.clear();
  status_drawn_y = 0;
  status_drawn_generation = 0;
}

}  // namespace console

using namespace console;

void ConsoleDraw() {
  // As ReadTerminal: at every wake-up, so the call that decides once is
  // made only while undecided.
  if (mode == Mode::kUndecided) Start();
  if (!Drawing()) return;
  LetStalledScreenGo();  // the terminal's start may have stalled already
  if (mode != Mode::kTerminal) return;
  int rows = 0;
  int cols = 0;
  terminal->Size(rows, cols);
  int show_rows = rows < pc::TextVideo::kHeight ? rows : pc::TextVideo::kHeight;
  int show_cols = cols < pc::TextVideo::kWidth ? cols : pc::TextVideo::kWidth;
  // Below the screen when the terminal has the row, else over its last row;
  // nothing before the door has given a text.
  int status_y = 0;
  if (ConsoleStatusShown() && !pc::StatusText().empty() && rows > 0)
    status_y = rows > pc::TextVideo::kHeight ? pc::TextVideo::kHeight + 1 : show_rows;
  bool status_moved = status_y != status_drawn_y;
  if (status_moved && status_drawn_y >= 1 && status_drawn_y <= show_rows) {
    // The row it covered is the screen's again: drawn afresh from the video.
    draw_row_again[static_cast<size_t>(status_drawn_y)] = true;
  } else if (status_moved && drawn_valid && status_drawn_y > show_rows) {
    for (int x = 1; x <= show_cols; ++x) terminal->Put(x, status_drawn_y, ' ', 0x07);
  }
  bool status_due = status_moved || status_drawn_generation != pc::StatusGeneration();
  if (!drawn_valid || drawn_generation != pc::Video.Generation() || status_moved) {
    if (rows < pc::TextVideo::kHeight || cols < pc::TextVideo::kWidth) {
      too_small = true;
      small_cols = cols;
      small_rows = rows;
    }
    if (!drawn_valid) {
      terminal->Repaint();
      status_due = true;
    }
    for (int y = 1; y <= show_rows; ++y) {
      if (y == status_y) continue;
      const bool again = !drawn_valid || draw_row_again[static_cast<size_t>(y)];
      draw_row_again[static_cast<size_t>(y)] = false;
      for (int x = 1; x <= show_cols; ++x) {
        const pc::Cell& cell = pc::Video.At(x, y);
        pc::Cell& was = Drawn(x, y);
        if (!again && was == cell) continue;
        was = cell;
        terminal->Put(x, y, cell.ch, cell.attr);
      }
    }
    drawn_valid = true;
    drawn_generation = pc::Video.Generation();
  }
  if (status_due && status_y != 0) {
    const std::string& text = pc::StatusText();
    for (int x = 1; x <= show_cols; ++x) {
      size_t i = static_cast<size_t>(x - 1);
      terminal->Put(x, status_y, i < text.size() ? static_cast<uint8_t>(text[i]) : ' ',
                    kStatusAttr);
    }
  }
  status_drawn_y = status_y;
  status_drawn_generation = pc::StatusGeneration();
  int cx = pc::Video.X();
  int cy = pc::Video.Y();
  ToScreen([&] {
    terminal->Present(cx, cy, cx <= show_cols && cy <= show_rows, cursor_start <= cursor_end);
  });
}

void ConsoleWaitNotice(const std::string& text) {
  Start();
  if (!Drawing()) return;
  ReadTerminal();
  terminal->Repaint();
  int rows = 0;
  int cols = 0;
  terminal->Size(rows, cols);
  int y = rows / 2 > 0 ? rows / 2 : 1;
  for (size_t i = 0; i < text.size() && static_cast<int>(i) < cols; ++i)
    terminal->Put(static_cast<int>(i) + 1, y, static_cast<uint8_t>(text[i]), 0x07);
  // The door's first screen replaces all of it.
  DrawAllAgain();
  ToScreen([y] { terminal->Present(1, y + 1, true, true); });
}

}  // namespace posix
