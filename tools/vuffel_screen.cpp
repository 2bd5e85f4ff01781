// vuffel-screen: feeds a byte stream through the door's local ANSI screen
// onto an 80 x 25 text video and prints what the sysop would see.
//
//   vuffel-screen [--attrs] [FILE]
//   vuffel-screen --help | --version
//
// Prints 25 lines of 80 glyphs as UTF-8. With --attrs, then 25 lines of 160
// hex digits (each cell's attribute) and "cursor X Y attr AA".

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text_video.h"
#include "screen/ansi.h"

namespace {

constexpr int kError = 2;

constexpr char kUsage[] = "usage: vuffel-screen [--attrs] [FILE]\n";

constexpr char kHelp[] =
    "       vuffel-screen --help | --version\n"
    "\n"
    "Feeds FILE (or standard input) through the door's local ANSI screen and\n"
    "prints the 80 x 25 screen the sysop would see, as UTF-8.\n"
    "\n"
    "  --attrs   then each cell's PC attribute (two hex digits a cell) and a line\n"
    "            \"cursor X Y attr AA\"\n"
    "\n"
    "Exit code 2 on a bad option, an unreadable file or a failed write.\n"
    "See vuffel-screen(1).\n";

int Usage(const char* why) {
  std::fprintf(stderr, "vuffel-screen: %s\n%s", why, kUsage);
  return kError;
}

// --help and --version: 0 when the text reached standard output.
int Print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vuffel-screen: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return kError;
  }
  return 0;
}

std::string Hex(uint8_t b) {
  static const char kDigits[] = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

void PrintScreen(bool attrs) {
  for (int y = 1; y <= pc::TextVideo::kHeight; ++y) {
    std::string line;
    for (int x = 1; x <= pc::TextVideo::kWidth; ++x) line += pc::Cp437ToUtf8(pc::Video.At(x, y).ch);
    std::printf("%s\n", line.c_str());
  }
  if (!attrs) return;
  for (int y = 1; y <= pc::TextVideo::kHeight; ++y) {
    std::string line;
    for (int x = 1; x <= pc::TextVideo::kWidth; ++x) line += Hex(pc::Video.At(x, y).attr);
    std::printf("%s\n", line.c_str());
  }
  std::printf("cursor %d %d attr %s\n", ConsoleWhereX(), ConsoleWhereY(), Hex(ConsoleAttr).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool attrs = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--attrs") {
      attrs = true;
    } else if (arg == "-h" || arg == "--help") {
      return Print(std::string(kUsage) + kHelp);
    } else if (arg == "--version") {
      return Print("vuffel-screen " VUFFEL_VERSION "\n");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + std::string(arg)).c_str());
    } else if (path != nullptr) {
      return Usage("only one FILE may be given");
    } else {
      path = argv[i];
    }
  }

  FILE* in = stdin;
  if (path != nullptr && std::string_view(path) != "-") {
    in = std::fopen(path, "rb");
    if (in == nullptr) {
      std::fprintf(stderr, "vuffel-screen: cannot open %s: %s\n", path, std::strerror(errno));
      return kError;
    }
  }

  pc::Video.Reset(0x07);
  ConsoleAttr = 0x07;
  AnsiPowerOn();
  for (int c; (c = std::fgetc(in)) != EOF;) LocalScreenChar(static_cast<uint8_t>(c));
  const bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) {
    std::fprintf(stderr, "vuffel-screen: cannot read %s\n",
                 path != nullptr ? path : "standard input");
    return kError;
  }

  PrintScreen(attrs);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "vuffel-screen: cannot write the screen: %s\n", std::strerror(errno));
    return kError;
  }
  return 0;
}
