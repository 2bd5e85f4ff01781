// Which glyphs the sysop's terminal can be sent. The locale says how the
// terminal encodes characters; a glyph its character set lacks goes out as
// an ASCII look-alike (å ä ö as a a o, box lines as - | +), never as UTF-8
// on a guess: on a terminal that does not speak UTF-8 every such glyph would
// take two or three cells and push the rest of its row out of place, while
// a look-alike reads on any terminal.
#include <langinfo.h>
#include <strings.h>

#include <climits>
#include <cwchar>

#include "platform/pc/cp437.h"
#include "platform/posix/terminal.h"

namespace posix {
namespace {

void Set(Glyphs& g, int c, char32_t shown, const char* bytes, size_t n) {
  g.shown[c] = shown;
  for (size_t i = 0; i < n; ++i) g.bytes[c][i] = bytes[i];
  g.length[c] = static_cast<uint8_t>(n);
}

void SetLookAlike(Glyphs& g, int c) {
  char a = pc::Cp437ToAscii(static_cast<uint8_t>(c));
  Set(g, c, static_cast<char32_t>(a), &a, 1);
}

}  // namespace

Glyphs Utf8Glyphs() {
  Glyphs g;
  g.charset = Glyphs::kUtf8;
  g.charset_name = "UTF-8";
  for (int c = 0; c < 256; ++c) {
    char32_t u = pc::Cp437ToUnicode(static_cast<uint8_t>(c));
    std::string s = pc::Utf8(u);
    Set(g, c, u, s.data(), s.size());
  }
  return g;
}

Glyphs LocaleGlyphs() {
  const char* name = nl_langinfo(CODESET);
  if (strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0) return Utf8Glyphs();
  Glyphs g;
  g.charset_name = name;
  g.charset = Glyphs::kAscii;
  for (int b = 0x80; b < 0x100; ++b)
    if (std::btowc(b) != WEOF) g.charset = Glyphs::kOther;
  for (int c = 0; c < 256; ++c) {
    char32_t u = pc::Cp437ToUnicode(static_cast<uint8_t>(c));
    char buf[MB_LEN_MAX];
    std::mbstate_t state{};
    size_t n = std::wcrtomb(buf, static_cast<wchar_t>(u), &state);
    if (n != static_cast<size_t>(-1) && n <= sizeof g.bytes[c] &&
        wcwidth(static_cast<wchar_t>(u)) == 1) {
      Set(g, c, u, buf, n);
    } else {
      SetLookAlike(g, c);
      g.all_exact = false;
    }
  }
  return g;
}

}  // namespace posix
