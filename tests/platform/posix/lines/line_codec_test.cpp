#include "platform/posix/lines/line_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace posix {
namespace {

using namespace std::string_literals;

LineCoding Coding(bool telnet, bool utf8) {
  return {telnet ? FramingKind::kTelnet : FramingKind::kRaw, utf8};
}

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
      LineCodec codec(Coding(c.telnet, c.utf8));
      std::string uart, wire;
      codec.FromWire(std::string_view(c.wire).substr(0, split), 0, uart, wire);
      codec.FromWire(std::string_view(c.wire).substr(split), 0, uart, wire);
      EXPECT_EQ(uart, c.uart);
    }
  }
}

TEST(LineCodec, ByteAtATimeMatchesOneRead) {
  for (const InCase& c : kInCases) {
    SCOPED_TRACE(c.name);
    LineCodec codec(Coding(c.telnet, c.utf8));
    std::string uart, wire;
    for (char b : c.wire) codec.FromWire(std::string_view(&b, 1), 0, uart, wire);
    EXPECT_EQ(uart, c.uart);
  }
}

// Line ends on a telnet line whose offer went out: commands between a CR
// and its LF or NUL leave one CR, and nothing needs an answer.
TEST(LineCodec, TelnetLineEnds) {
  const std::string IAC = "\xFF", NOP = "\xF1";
  const struct {
    const char* name;
    std::string wire;
    std::string uart;
  } cases[] = {
      {"CR NUL is one CR", "a\r\0b"s, "a\rb"},
      {"CR LF is one CR", "a\r\nb", "a\rb"},
      {"CR CR LF keeps both CRs", "\r\r\n", "\r\r"},
      {"CR then a command then LF is one CR", "\r" + IAC + NOP + "\n", "\r"},
      {"CR IAC IAC keeps the 255", "\r" + IAC + IAC, "\r\xFF"},
      {"a lone LF and a lone NUL are data", "a\nb\0c"s, "a\nb\0c"s},
      {"LF after CR LF is data", "\r\n\n", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineCodec codec(Coding(true, false));
    std::string offer, uart, wire;
    codec.Start(offer);
    codec.FromWire(c.wire, 0, uart, wire);
    EXPECT_EQ(uart, c.uart);
    EXPECT_EQ(wire, "");
  }
}

// A caller's IAC SB without its end, then EXIT typed: once the
// subnegotiation's time is up, EXIT reaches the line editor.
TEST(LineCodec, EnterAfterAnUnendedSubnegotiationComesThrough) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "telnet,utf8" : "telnet");
    LineCodec codec(Coding(true, utf8));
    std::string uart, wire;
    codec.FromWire("\xFF\xFA\x18", 1'000'000, uart, wire);
    codec.FromWire("\r\nEXIT\r\n", 1'500'000, uart, wire);
    EXPECT_EQ(uart, "") << "swallowed while the subnegotiation may still end";
    codec.FromWire("EXIT\r\n", 4'000'000, uart, wire);
    EXPECT_EQ(uart, "EXIT\r");
    EXPECT_EQ(wire, "");
  }
}

// Keys as terminals send them, the same on every kind of line.
struct KeyCase {
  const char* name;
  std::string wire;
  std::string uart;
};

const KeyCase kKeyCases[] = {
    {"DEL is Backspace", "ab\x7F", "ab\b"},
    {"BS is Backspace", "ab\b", "ab\b"},
    {"EXITT, DEL, Enter", "EXITT\x7F\r", "EXITT\b\r"},
    {"cursor keys among text", "a\x1B[Ab\x1B[Bc\x1B[Cd\x1B[D", "abcd"},
    {"application cursor keys", "\x1BOA\x1BOB\x1BOC\x1BOD", ""},
    {"F1 to F4 as ESC O", "\x1BOP\x1BOQ\x1BOR\x1BOS", ""},
    {"F1 as ESC [ 1 1 ~ and F12", "\x1B[11~x\x1B[24~", "x"},
    {"F1 on the Linux console", "\x1B[[Ay", "y"},
    {"Home, Delete, End", "\x1B[1~\x1B[3~\x1B[4~", ""},
    {"parameters: Ctrl-Right", "\x1B[1;5C", ""},
    {"parameters and an intermediate", "\x1B[12;3 pz", "z"},
    {"a lone ESC", "\x1B", "\x1B"},
    {"ESC then a letter", "\x1Bx", "\x1Bx"},
    {"ESC before an arrow", "\x1B\x1B[A", "\x1B"},
    {"Enter breaks a sequence off", "\x1B[1\r", "\r"},
    {"DEL breaks a sequence off and rubs out", "\x1B[\x7F", "\b"},
    {"ESC inside a sequence starts another", "\x1B[1\x1B[Bq", "q"},
    {"Enter after an arrow", "\x1B[A\r\n", "\r"},
    {"an over-long sequence is given up after 32 bytes", "\x1B[" + std::string(40, '1') + "A",
     std::string(8, '1') + "A"},
};

struct LineKind {
  const char* name;
  bool telnet;
  bool utf8;
};
const LineKind kLineKinds[] = {{"raw", false, false},
                               {"telnet", true, false},
                               {"utf8", false, true},
                               {"telnet,utf8", true, true}};

std::string Received(LineCodec& codec, const std::string& bytes, int64_t at_us) {
  std::string uart, wire;
  codec.FromWire(bytes, at_us, uart, wire);
  return uart;
}

std::string WithoutEsc(std::string s) {
  std::erase(s, '\x1B');
  return s;
}

TEST(LineCodec, KeysInOneRead) {
  for (const LineKind& kind : kLineKinds) {
    for (const KeyCase& c : kKeyCases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      LineCodec codec(Coding(kind.telnet, kind.utf8));
      EXPECT_EQ(Received(codec, c.wire, 0), c.uart);
    }
  }
}

// Split anywhere, a sequence's bytes still never reach the line editor; an
// ESC that ended a read has gone out as a key already, which the editor
// ignores.
TEST(LineCodec, KeysSplitAcrossReadsAtEveryPosition) {
  for (const LineKind& kind : kLineKinds) {
    for (const KeyCase& c : kKeyCases) {
      for (size_t split = 0; split <= c.wire.size(); ++split) {
        SCOPED_TRACE(std::string(kind.name) + ": " + c.name + ", split at " +
                     std::to_string(split));
        LineCodec codec(Coding(kind.telnet, kind.utf8));
        std::string uart = Received(codec, c.wire.substr(0, split), 0);
        uart += Received(codec, c.wire.substr(split), 1000);
        EXPECT_EQ(WithoutEsc(uart), WithoutEsc(c.uart));
      }
    }
  }
}

struct SplitCase {
  const char* name;
  std::string first;
  std::string second;
  int64_t gap_us;  // between the two reads
  std::string uart;
};

const SplitCase kSplitCases[] = {
    {"a read ending in ESC, the arrow's rest soon after", "a\x1B", "[A", 2000, "a\x1B"},
    {"ESC O, then F1's letter", "\x1BO", "P", 2000, ""},
    {"ESC [ 1, then the rest", "\x1B[1", "1~b", 2000, "b"},
    {"ESC [ 1 ;, the rest long after", "\x1B[1;", "5C", 10'000'000, ""},
    {"a lone ESC, then [A typed", "\x1B", "[A", 200'000, "\x1B[A"},
    {"a lone ESC, then a letter", "\x1B", "x", 2000, "\x1Bx"},
    {"a lone ESC, then DEL", "\x1B", "\x7F", 2000, "\x1B\b"},
    {"a lone ESC, then another", "\x1B", "\x1B", 2000, "\x1B\x1B"},
};

TEST(LineCodec, SequenceSplitAcrossReads) {
  for (const LineKind& kind : kLineKinds) {
    for (const SplitCase& c : kSplitCases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      LineCodec codec(Coding(kind.telnet, kind.utf8));
      std::string first = Received(codec, c.first, 5'000'000);
      EXPECT_EQ(first, c.uart.substr(0, first.size())) << "a lone ESC goes out at once";
      EXPECT_EQ(first + Received(codec, c.second, 5'000'000 + c.gap_us), c.uart);
    }
  }
}

TEST(LineCodec, TelnetCommandInsideASequenceLeavesItWhole) {
  LineCodec codec(Coding(true, false));
  EXPECT_EQ(Received(codec,
                     "\x1B[\xFF\xF1"
                     "A\x1B\xFF\xFF",
                     0),
            "\x1B\xFF");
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
    LineCodec codec(Coding(c.telnet, c.utf8));
    std::string wire;
    for (char b : c.door) codec.ToWire(static_cast<uint8_t>(b), wire);
    codec.Flush(0, true, wire);
    EXPECT_EQ(wire, c.wire);
  }
}

TEST(LineCodec, StartOffersTelnetOptionsOnlyOnTelnetLines) {
  std::string wire;
  LineCodec(Coding(false, true)).Start(wire);
  EXPECT_EQ(wire, "");
  LineCodec(Coding(true, false)).Start(wire);
  EXPECT_EQ(wire, "\xFF\xFB\x01\xFF\xFB\x03");
}

TEST(LineCodec, NegotiationAnswersGoBackOnTheWire) {
  LineCodec codec(Coding(true, false));
  std::string offer;
  codec.Start(offer);
  std::string uart, wire;
  const std::string ask = "\xFF\xFD\x18\xFF\xFD\x01";  // DO TTYPE, DO ECHO
  codec.FromWire(ask, 0, uart, wire);
  EXPECT_EQ(uart, "");
  EXPECT_EQ(wire, "\xFF\xFC\x18");  // WONT TTYPE; ECHO was offered already
}

}  // namespace
}  // namespace posix
