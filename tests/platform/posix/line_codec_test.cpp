#include "platform/posix/line_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace posix {
namespace {

using namespace std::string_literals;

struct InCase {
  const char* name;
  bool telnet;
  bool utf8;
  std::string wire;
  std::string uart;
};

const InCase kInCases[] = {
    {"raw: CR LF and CR NUL are one CR", false, false, "ab\r\ncd\r\0ef"s, "ab\rcd\ref"},
    {"raw: lone LF, lone NUL and LF CR pass", false, false, "a\nb\0c\n\rd"s, "a\nb\0c\n\rd"s},
    {"raw: CR CR LF keeps both CRs", false, false, "\r\r\n", "\r\r"},
    {"raw: only the first LF after CR goes", false, false, "\r\n\n", "\r\n"},
    {"raw: 255 and telnet-looking bytes are data", false, false, "\xFF\xFD\x01", "\xFF\xFD\x01"},
    {"telnet: commands vanish, Enter is one CR", true, false, "hi\xFF\xF1\r\0x\r\n"s, "hi\rx\r"},
    {"telnet: only the first LF after CR goes", true, false, "\r\n\n", "\r\n"},
    {"telnet: a NUL after CR LF is data", true, false, "\r\n\0"s, "\r\0"s},
    {"telnet and utf8: only the first LF after CR goes", true, true, "\r\n\n", "\r\n"},
    {"utf8: letters arrive as code page 437", false, true, "\xC3\xA5\xC3\xA4\r\n", "\x86\x84\r"},
    {"utf8: a dropped character leaves its CR LF whole", false, true, "\xE2\x82\xAC\r\n", "\r"},
    {"telnet and utf8: a command inside a character leaves it whole", true, true,
     "\xC3\xFF\xF1\xA4"
     "a",
     "\x84"
     "a"},
    {"telnet and utf8", true, true, "\xFF\xFD\x01\xE2\x96\x91\r\0"s, "\xB0\r"},
};

TEST(LineCodec, FromWireSplitAcrossReadsAtEveryPosition) {
  for (const InCase& c : kInCases) {
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      LineCodec codec(c.telnet, c.utf8);
      std::string uart, wire;
      codec.FromWire(c.wire.data(), split, uart, wire);
      codec.FromWire(c.wire.data() + split, c.wire.size() - split, uart, wire);
      EXPECT_EQ(uart, c.uart);
    }
  }
}

TEST(LineCodec, ByteAtATimeMatchesOneRead) {
  for (const InCase& c : kInCases) {
    SCOPED_TRACE(c.name);
    LineCodec codec(c.telnet, c.utf8);
    std::string uart, wire;
    for (char b : c.wire) codec.FromWire(&b, 1, uart, wire);
    EXPECT_EQ(uart, c.uart);
  }
}

struct OutCase {
  const char* name;
  bool telnet;
  bool utf8;
  std::string door;
  std::string wire;
};

const OutCase kOutCases[] = {
    {"raw passes every byte", false, false, "\r\n\xFF\x84\0"s, "\r\n\xFF\x84\0"s},
    {"telnet doubles 255 and pads a lone CR", true, false, "\xFF\r", "\xFF\xFF\r\0"s},
    {"utf8 sends glyphs, control bytes as they are", false, true, "\x84\r\n\x1B",
     "\xC3\xA4\r\n\x1B"},
    {"telnet and utf8: 255 is a no-break space, never IAC", true, true, "\xFF\r\n", "\xC2\xA0\r\n"},
    {"telnet and utf8: a lone CR before a glyph goes as CR NUL first", true, true, "\r\x84",
     "\r\0\xC3\xA4"s},
};

TEST(LineCodec, ToWire) {
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(c.name);
    LineCodec codec(c.telnet, c.utf8);
    std::string wire;
    for (char b : c.door) codec.ToWire(static_cast<uint8_t>(b), wire);
    codec.Flush(wire);
    EXPECT_EQ(wire, c.wire);
  }
}

TEST(LineCodec, StartOffersTelnetOptionsOnlyOnTelnetLines) {
  std::string wire;
  LineCodec(false, true).Start(wire);
  EXPECT_EQ(wire, "");
  LineCodec(true, false).Start(wire);
  EXPECT_EQ(wire, "\xFF\xFB\x01\xFF\xFB\x03");
}

TEST(LineCodec, NegotiationAnswersGoBackOnTheWire) {
  LineCodec codec(true, false);
  std::string offer;
  codec.Start(offer);
  std::string uart, wire;
  const std::string ask = "\xFF\xFD\x18\xFF\xFD\x01";  // DO TTYPE, DO ECHO
  codec.FromWire(ask.data(), ask.size(), uart, wire);
  EXPECT_EQ(uart, "");
  EXPECT_EQ(wire, "\xFF\xFC\x18");  // WONT TTYPE; ECHO was offered already
}

}  // namespace
}  // namespace posix
