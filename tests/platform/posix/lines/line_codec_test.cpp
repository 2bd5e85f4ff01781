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
    {"raw: a lone LF is Enter, a lone NUL passes", false, false, "a\nb\0c\n\rd"s, "a\rb\0c\r\rd"s},
    {"raw: CR CR LF keeps both CRs", false, false, "\r\r\n", "\r\r"},
    {"raw: only the first LF after CR goes, the next is Enter", false, false, "\r\n\n", "\r\r"},
    {"raw: LF for every Enter, as nc sends it", false, false, "hej\nEXIT\n\n", "hej\rEXIT\r\r"},
    {"raw: 255 and telnet-looking bytes after text are data", false, false, "x\xFF\xFD\x01",
     "x\xFF\xFD\x01"},
    {"raw: a 255 first without a verb is data", false, false,
     "\xFF"
     "a\xFF\xFB\x01",
     "\xFF"
     "a\xFF\xFB\x01"},
    {"raw: a caller opening with telnet is a telnet line", false, false,
     "\xFF\xFD\x01\xFF\xFB\x03hi\xFF\xFF\r\0"s, "hi\xFF\r"},
    {"raw: a subnegotiation first is telnet too", false, false, "\xFF\xFA\x18\x00xterm\xFF\xF0ok"s,
     "ok"},
    {"telnet: commands vanish, Enter is one CR", true, false, "hi\xFF\xF1\r\0x\r\n"s, "hi\rx\r"},
    {"telnet: only the first LF after CR goes, the next is Enter", true, false, "\r\n\n", "\r\r"},
    {"telnet: LF for every Enter", true, false, "EXIT\n", "EXIT\r"},
    {"telnet: a NUL after CR LF is data", true, false, "\r\n\0"s, "\r\0"s},
    {"telnet and utf8: only the first LF after CR goes, the next is Enter", true, true, "\r\n\n",
     "\r\r"},
    {"utf8: LF for Enter", false, true, "\xC3\xA5\n", "\x86\r"},
    {"utf8: letters arrive as code page 437", false, true, "\xC3\xA5\xC3\xA4\r\n", "\x86\x84\r"},
    {"utf8: a dropped character leaves its CR LF whole", false, true, "\xE2\x82\xAC\r\n", "\r"},
    {"telnet and utf8: a command inside a character leaves it whole", true, true,
     "\xC3\xFF\xF1\xA4"
     "a",
     "\x84"
     "a"},
    {"telnet and utf8", true, true, "\xFF\xFD\x01\xE2\x96\x91\r\0"s, "\xB0\r"},
    {"utf8: code page 437 letters arrive as they are", false, true, "\x8F\x99\x86\x84\x94",
     "\x8F\x99\x86\x84\x94"},
    {"utf8: both kinds in one line", false, true, "\xC3\x85\x8F\xC3\x96\x99\r",
     "\x8F\x8F\x99\x99\r"},
    {"utf8: a broken sequence passes as code page 437", false, true, "\xC3(\xE2\x82x\xFF",
     "\xC3(\xE2\x82x\xFF"},
    {"telnet and utf8: a CP437 letter among commands", true, true, "\x8F\xFF\xF1\x99"s, "\x8F\x99"},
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
      {"a lone LF is Enter, a lone NUL data", "a\nb\0c"s, "a\rb\0c"s},
      {"LF after CR LF is Enter again", "\r\n\n", "\r\r"},
      {"LF after a command is Enter", IAC + NOP + "\n", "\r"},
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

// UTF-8 typed on a code-page-437 line: what code page 437 has as a letter
// or sign arrives as its byte, everything else as it came.
TEST(LineCodec, Utf8TypedOnACp437Line) {
  const struct {
    const char* name;
    std::string wire;
    std::string uart;
  } cases[] = {
      {"å ä ö Å Ä Ö", "\xC3\xA5\xC3\xA4\xC3\xB6\xC3\x85\xC3\x84\xC3\x96\r",
       "\x86\x84\x94\x8F\x8E\x99\r"},
      {"box drawing and shading", "\xE2\x94\x80\xE2\x96\x91", "\xC4\xB0"},
      {"code page 437 letters pass", "\x86\x84\x94 \x8F\x8E\x99", "\x86\x84\x94 \x8F\x8E\x99"},
      {"a box corner alone passes", "\xC3 \xC3\r", "\xC3 \xC3\r"},
      {"a character code page 437 lacks passes as its bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"an emoji passes as its bytes", "\xF0\x9F\x90\xB6", "\xF0\x9F\x90\xB6"},
      {"the glyph of a control byte is no key", "\xE2\x99\xAA", "\xE2\x99\xAA"},
      {"an overlong form passes", "\xC0\x80\xE0\x80\x80", "\xC0\x80\xE0\x80\x80"},
      {"a sequence broken off passes, the breaker afresh", "\xE2\x94\xC3\xA5", "\xE2\x94\x86"},
      {"a sequence broken off by Enter", "\xC3\r\n", "\xC3\r"},
      // The one loss: code page 437 that reads as UTF-8 ("├Ñ" is "å").
      {"code page 437 that reads as UTF-8", "\xC3\xA5", "\x86"},
  };
  for (bool telnet : {false, true}) {
    for (const auto& c : cases) {
      for (size_t split = 0; split <= c.wire.size(); ++split) {
        SCOPED_TRACE(std::string(telnet ? "telnet: " : "raw: ") + c.name + ", split at " +
                     std::to_string(split));
        LineCodec codec(Coding(telnet, false));
        std::string uart, wire;
        codec.FromWire(std::string_view(c.wire).substr(0, split), 0, uart, wire);
        codec.FromWire(std::string_view(c.wire).substr(split), 2000, uart, wire);
        EXPECT_EQ(uart, c.uart);
        EXPECT_FALSE(codec.HoldsInput());
      }
    }
  }
}

// A UTF-8 caller's line, pasted in one write: the glyphs of control bytes
// (U+266A for CR, U+263A for Ctrl-A, U+2190 for ESC) are dropped, so the
// line ends only where the caller pressed Enter.
TEST(LineCodec, ControlGlyphsOnAUtf8LineAreNoKeys) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet,utf8" : "raw,utf8");
    LineCodec codec(Coding(telnet, true));
    std::string uart, wire;
    codec.FromWire("hej \xE2\x99\xAA d\xC3\xA5\xE2\x98\xBA\xE2\x86\x90!\r\n", 0, uart, wire);
    EXPECT_EQ(uart, "hej  d\x86!\r");
  }
}

// A sequence's start at the end of a read waits for its rest only for a
// moment: then it is what the caller meant, with or without another read,
// on either kind of line.
TEST(LineCodec, Cp437LineLetsAnUnfinishedSequenceGo) {
  LineCodec codec(Coding(false, false));
  std::string uart, wire;
  codec.FromWire("a\xC3", 1'000'000, uart, wire);
  EXPECT_EQ(uart, "a");
  EXPECT_TRUE(codec.HoldsInput());
  codec.FromWire("", 1'050'000, uart, wire);
  EXPECT_EQ(uart, "a") << "still within its time";
  codec.FromWire("", 1'200'000, uart, wire);
  EXPECT_EQ(uart, "a\xC3");
  EXPECT_FALSE(codec.HoldsInput());
  codec.FromWire("\xE2\x94", 2'000'000, uart, wire);
  codec.FromWire("\x80", 3'000'000, uart, wire);  // too late to complete it
  EXPECT_EQ(uart, "a\xC3\xE2\x94\x80");
  // On a UTF-8 line the same: the byte was a code-page-437 caller's letter.
  LineCodec utf8(Coding(false, true));
  uart.clear();
  utf8.FromWire("\x8F\xC3", 1'000'000, uart, wire);
  EXPECT_EQ(uart, "\x8F");
  EXPECT_TRUE(utf8.HoldsInput());
  utf8.FromWire("", 1'200'000, uart, wire);
  EXPECT_EQ(uart, "\x8F\xC3");
  EXPECT_FALSE(utf8.HoldsInput());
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
    {"a title (OSC) ended by BEL",
     "\x1B]0;Vuffel\x07"
     "EXIT",
     "EXIT"},
    {"a colour report (OSC) ended by ST", "\x1B]11;rgb:0000/0000/0000\x1B\\x", "x"},
    {"a DCS string", "\x1BP1$r0m\x1B\\y", "y"},
    {"an APC string", "\x1B_app\x1B\\z", "z"},
    {"CAN and SUB cancel a string",
     "\x1B]0;t\x18"
     "a\x1BPq\x1A"
     "b",
     "ab"},
    {"Enter inside a string is part of it",
     "\x1B]0;a\rb\x07"
     "c",
     "c"},
    {"a string ended by another sequence", "\x1B]0;t\x1B[Ab", "b"},
    {"an over-long string is given up after 512 bytes", "\x1B]" + std::string(520, 'x') + "\r",
     std::string(8, 'x') + "\r"},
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
    {"ESC, then a title's rest", "\x1B", "]0;t\x07q", 2000, "\x1Bq"},
    {"a title cut, its rest soon after", "\x1B]0;Vuf", "fel\x07q", 2000, "q"},
    {"a title without its end, EXIT typed within its time", "\x1B]0;t", "EXIT\r", 2'000'000, ""},
    {"a title without its end, EXIT typed later", "\x1B]0;t", "EXIT\r", 2'000'001, "EXIT\r"},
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
