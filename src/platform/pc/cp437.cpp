#include "platform/pc/cp437.h"

namespace pc {
namespace {

constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};

constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// A printable ASCII character that looks like, or reads as, each glyph:
// accents dropped, box lines as - | +, blocks and shades as #.
constexpr char kAsciiLow[] = " oo*****#o#*****><|!PS-|^v><L-^v";
constexpr char kAsciiHigh[] =
    "CueaaaaceeeiiiAA"   // 80-8F
    "EaAooouuyOUcLYPf"   // 90-9F
    "aiounNao?--%%!<>"   // A0-AF
    "###|++++++|+++++"   // B0-BF
    "++++-++++++++-++"   // C0-CF
    "+++++++++++#####"   // D0-DF
    "aBGpSsutFOOd8oen"   // E0-EF
    "=+><()/~o..vn2# ";  // F0-FF
static_assert(sizeof kAsciiLow == 33 && sizeof kAsciiHigh == 129);

// Look-alikes a terminal may send for glyphs the table spells otherwise.
struct LookAlike {
  char32_t u;
  int c;
};
constexpr LookAlike kLookAlikes[] = {
    {0x03B2, 0xE1},  // Greek beta for sharp s
    {0x2211, 0xE4},  // n-ary sum for capital sigma
    {0x00D8, 0xED},  // O with stroke for phi
    {0x2205, 0xED},  // empty set for phi
    {0x2208, 0xEE},  // element of for epsilon
};

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) {
  if (c < 32) return kLow[c];
  if (c == 127) return 0x2302;
  if (c < 128) return c;
  return kHigh[c - 128];
}

int UnicodeToCp437(char32_t u) {
  if (u >= 32 && u < 127) return static_cast<int>(u);
  // A search of the table (called once per character typed): the lowest
  // byte with the glyph.
  for (int c = 1; c < 256; ++c)
    if ((c < 32 || c >= 127) && Cp437ToUnicode(static_cast<uint8_t>(c)) == u) return c;
  for (const LookAlike& l : kLookAlikes)
    if (l.u == u) return l.c;
  return -1;
}

char Cp437ToAscii(uint8_t c) {
  if (c < 32) return kAsciiLow[c];
  if (c == 127) return '^';
  if (c < 128) return static_cast<char>(c);
  return kAsciiHigh[c - 128];
}

size_t Utf8Into(char32_t u, char* out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  if (u < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (u >> 18));
  out[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (u & 0x3F));
  return 4;
}

std::string Utf8(char32_t u) {
  char buf[4];
  return std::string(buf, Utf8Into(u, buf));
}

}  // namespace pc
