// Shows every glyph, the colours and blink on the console, then echoes the
// keys it reads as numbers until it reads 'q' (exit 0), 'f' (a fatal error
// report, exit 99) or 'c' (a crash, SIGABRT). Ctrl-C ends it with 255,
// SIGTERM with 0. With PROBE_PID_FILE it writes its process id there; with
// PROBE_EXIT_MARK it makes that file from an exit procedure; with
// PROBE_CURSES_LIBRARY the console loads ncurses from that library instead.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/text_video.h"
#include "platform/posix/start.h"
#include "platform/posix/terminal.h"

namespace {

void Put(int x, int y, uint8_t ch, uint8_t attr) {
  pc::Video.MutableAt(x, y) = pc::Cell{ch, attr};
}

void Text(int x, int y, const std::string& s, uint8_t attr = 0x07) {
  for (char c : s) Put(x++, y, static_cast<uint8_t>(c), attr);
}

void Restored() {
  // A file the test reads to see that the exit procedures ran.
  if (const char* path = std::getenv("PROBE_EXIT_MARK")) {
    if (FILE* f = std::fopen(path, "w")) {
      std::fputs("exit procedures ran\n", f);
      std::fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* library = std::getenv("PROBE_CURSES_LIBRARY")) posix::SetCursesLibrary(library);
  posix::StartPosixPc(argc, argv);
  if (const char* path = std::getenv("PROBE_PID_FILE")) {
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  ConsoleInit();
  AddExitProc(Restored);
  ConsoleAttr = 0x07;
  ConsoleClear();
  // Rows 1..8: the 256 glyphs, 32 a row, a '|' after each row.
  for (int b = 0; b < 256; ++b) Put(1 + b % 32, 1 + b / 32, static_cast<uint8_t>(b), 0x07);
  for (int y = 1; y <= 8; ++y) Put(33, y, '|', 0x07);
  // Row 10: the 16 foregrounds on black; row 11: the 8 backgrounds under
  // grey; row 12: blinking bright yellow on blue.
  for (int fg = 0; fg < 16; ++fg)
    Put(1 + fg, 10, static_cast<uint8_t>('A' + fg), static_cast<uint8_t>(fg));
  for (int bg = 0; bg < 8; ++bg)
    Put(1 + bg, 11, static_cast<uint8_t>('a' + bg), static_cast<uint8_t>(bg << 4 | 7));
  Text(1, 12, "BLINK", 0x9E);
  Text(1, 20, "READY");
  ConsoleGotoXY(1, 22);
  std::string keys;
  for (;;) {
    WaitMs(10);
    uint8_t k = ConsoleReadKey();
    if (k == 'q') ExitProgram(0);
    if (k == 'c') std::abort();  // a crash
    if (k == 'f') {
      ConsoleClear();
      for (char c : std::string("-GURU-MEDiTATiON\r\n\r\nDOOR.SYS saknas p\x86 nod 1\r\n"))
        ConsoleWrite(static_cast<uint8_t>(c));
      ExitProgram(99);
    }
    keys += ' ';
    keys += std::to_string(k);
    Text(1, 21, "KEYS" + keys);
  }
}
