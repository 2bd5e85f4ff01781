/*
 * Drives TelnetDecoder and TelnetEncoder with byte strings and compares what comes out. The
 * decoder keeps its state between calls and parts the wire into data for the line and replies for
 * the peer, appending both to strings that the test owns. The encoder takes one byte at a time and
 * may hold a CR until the next byte or a Flush decides it. After the tables come two decoders
 * answering each other, long and unfinished subnegotiations, and a round trip through both
 * classes.
 */
#include "platform/posix/lines/line_telnet.h"

#include "platform/posix/lines/line_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace posix {
namespace {

using namespace std::string_literals;

// Telnet bytes spelled out, so a table row reads as the wire does.
const std::string IAC = "\xFF"s;
const std::string WILL = "\xFB"s;
const std::string WONT = "\xFC"s;
const std::string DO = "\xFD"s;
const std::string DONT = "\xFE"s;
const std::string SB = "\xFA"s;
const std::string SE = "\xF0"s;
const std::string NOP = "\xF1"s;
const std::string GA = "\xF9"s;
const std::string AYT = "\xF6"s;
const std::string ECHO_ = "\x01"s;
const std::string SGA = "\x03"s;
const std::string TTYPE = "\x18"s;
const std::string NAWS = "\x1F"s;
// The s suffix keeps the NUL. From a plain literal this string would be empty, and IAC + DO +
// BINARY would lose its option byte.
const std::string BINARY = "\x00"s;

// One wire text with the data and replies expected from it. `offered` changes what a DO means:
// after the offer DO ECHO is an answer and gets no reply, without it the same bytes are a request
// and get IAC WILL ECHO.
struct DecodeCase {
  const char* name;
  bool offered;  // the door made its offer before these bytes came
  std::string wire;
  std::string data;
  std::string reply;
};

// A reply is due when the peer's request changes an option or has to be refused. An answer to the
// door's own offer, a repeated request and the switching off of something already off get none;
// that silence keeps two sides from answering each other for ever. A command that cuts a
// subnegotiation short is still obeyed: the WILL NAWS row expects DONT NAWS and then the data "z".
const DecodeCase kDecodeCases[] = {
    {"plain text", true, "Hello", "Hello", ""},
    {"IAC IAC is one data byte 255", true, "a" + IAC + IAC + "b",
     "a\xFF"
     "b",
     ""},
    {"IAC IAC twice", true, IAC + IAC + IAC + IAC, "\xFF\xFF", ""},
    {"IAC NOP vanishes", true, "a" + IAC + NOP + "b", "ab", ""},
    {"IAC GA vanishes", true, IAC + GA + "x", "x", ""},
    {"IAC AYT vanishes", true, IAC + AYT, "", ""},
    {"stray IAC SE vanishes", true, IAC + SE + "q", "q", ""},
    {"DO ECHO answers the offer quietly", true, IAC + DO + ECHO_ + "k", "k", ""},
    {"DO SGA answers the offer quietly", true, IAC + DO + SGA, "", ""},
    {"DO ECHO unasked is agreed to", false, IAC + DO + ECHO_, "", IAC + WILL + ECHO_},
    {"DO ECHO twice is answered once", false, IAC + DO + ECHO_ + IAC + DO + ECHO_, "",
     IAC + WILL + ECHO_},
    {"DO of an option not offered is refused", true, IAC + DO + TTYPE, "", IAC + WONT + TTYPE},
    {"DO BINARY is refused", true, IAC + DO + BINARY, "", IAC + WONT + BINARY},
    {"DONT ECHO refusing the offer needs no answer", true, IAC + DONT + ECHO_, "", ""},
    {"DONT ECHO after agreeing is confirmed", true, IAC + DO + ECHO_ + IAC + DONT + ECHO_, "",
     IAC + WONT + ECHO_},
    {"DONT of an option that is off is ignored", true, IAC + DONT + TTYPE, "", ""},
    {"WILL SGA is accepted", true, IAC + WILL + SGA, "", IAC + DO + SGA},
    {"WILL SGA twice is accepted once", true, IAC + WILL + SGA + IAC + WILL + SGA, "",
     IAC + DO + SGA},
    {"WILL ECHO from the caller is refused", true, IAC + WILL + ECHO_, "", IAC + DONT + ECHO_},
    {"WILL NAWS is refused", true, IAC + WILL + NAWS, "", IAC + DONT + NAWS},
    {"WONT SGA after WILL SGA is confirmed", true, IAC + WILL + SGA + IAC + WONT + SGA, "",
     IAC + DO + SGA + IAC + DONT + SGA},
    {"WONT of an option that is off is ignored", true, IAC + WONT + NAWS, "", ""},
    {"subnegotiation vanishes", true, "a" + IAC + SB + TTYPE + "\x00xterm"s + IAC + SE + "b", "ab",
     ""},
    {"IAC IAC inside a subnegotiation", true,
     IAC + SB + NAWS + "\x00\x50"s + IAC + IAC + "\x18"s + IAC + SE + "z", "z", ""},
    {"subnegotiation cut short by a command", true,
     IAC + SB + TTYPE + "ab" + IAC + WILL + NAWS + "z", "z", IAC + DONT + NAWS},
    // Line ends are the line's own mend, after every framing.
    {"CR NUL and CR LF are data", true, "a\r\0b\r\nc"s, "a\r\0b\r\nc"s, ""},
    {"CR then a command then LF", true, "\r" + IAC + NOP + "\n", "\r\n", ""},
};

// Delivers the wire as two reads. With the split at 0 or at the full size one of them is empty,
// which must not change the result.
void FeedSplit(TelnetDecoder& decoder, const std::string& wire, size_t split, std::string& data,
               std::string& reply) {
  decoder.Feed(wire.substr(0, split), data, reply);
  decoder.Feed(wire.substr(split), data, reply);
}

// Each row runs once per cut position, both ends included, so a three-byte wire gives four runs. A
// cut between IAC and its command, or between the two bytes of a doubled IAC, passes only if the
// decoder carries the unfinished piece over to the next call.
TEST(TelnetDecoder, EveryShapeSplitAtEveryPosition) {
  for (const DecodeCase& c : kDecodeCases) {
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      // A new decoder per cut: options agreed in one run would silence replies that the next run
      // expects.
      TelnetDecoder decoder;
      // The offer goes to its own string, so that `reply` holds only answers to the wire.
      std::string offer;
      if (c.offered) decoder.Offer(offer);
      std::string data, reply;
      FeedSplit(decoder, c.wire, split, data, reply);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply, c.reply);
    }
  }
}

// The second Offer must add nothing. An option counts as on when the peer's DO has come, not when
// it is offered; 1 and 3 are the numbers of ECHO_ and SGA above.
TEST(TelnetDecoder, OffersEchoAndSuppressGoAheadOnce) {
  TelnetDecoder decoder;
  std::string reply;
  decoder.Offer(reply);
  decoder.Offer(reply);
  EXPECT_EQ(reply, IAC + WILL + ECHO_ + IAC + WILL + SGA);
  EXPECT_FALSE(decoder.LocalOn(1));
  std::string data;
  // Emptied so that the last check sees only what the two DOs cause, which must be nothing.
  reply.clear();
  decoder.Feed(IAC + DO + ECHO_ + IAC + DO + SGA, data, reply);
  EXPECT_TRUE(decoder.LocalOn(1));
  EXPECT_TRUE(decoder.LocalOn(3));
  EXPECT_EQ(reply, "");
}

// Two sides that both answer this way settle after one round, whatever
// either asks for: feed each side's answers to the other until quiet.
TEST(TelnetDecoder, TwoDoorsNegotiatingSettle) {
  const std::string openings[] = {
      IAC + DO + TTYPE + IAC + WILL + NAWS + IAC + DO + ECHO_,
      IAC + DONT + ECHO_ + IAC + WONT + SGA + IAC + WILL + ECHO_,
      IAC + DO + BINARY + IAC + WILL + BINARY + IAC + WILL + SGA,
  };
  for (const std::string& opening : openings) {
    SCOPED_TRACE(testing::PrintToString(opening));
    TelnetDecoder a, b;
    std::string to_b, to_a;
    a.Offer(to_b);
    b.Offer(to_a);
    // The opening is put behind b's own offer, but b has no record of having asked for it. The
    // answers from a therefore reach b unprompted, and b has to settle those too.
    to_a += opening;
    int rounds = 0;
    // Both sides read the bytes of the previous round and write into new strings, so no answer is
    // consumed in the round that made it. The limit of 10 ends an exchange that would otherwise go
    // on for ever, and the check after the loop then fails.
    while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
      std::string data, next_to_a, next_to_b;
      a.Feed(to_a, data, next_to_b);
      b.Feed(to_b, data, next_to_a);
      EXPECT_EQ(data, "");
      to_a = next_to_a;
      to_b = next_to_b;
      ++rounds;
    }
    EXPECT_LT(rounds, 10);
  }
}

// However long a subnegotiation runs, none of it is data, whether it comes
// in one read or in pieces; the next command ends one that lost its IAC SE.
TEST(TelnetDecoder, OverLongSubnegotiationDeliversNothing) {
  // 5603 bytes: the option, 5000 letters, an escaped 255 and 600 CRs. The doubled IAC must not be
  // taken for the end, and the CRs behind it would show up as data if it were.
  const std::string body = TTYPE + std::string(5000, 'A') + IAC + IAC + std::string(600, '\r');
  const struct {
    const char* name;
    std::string wire;
    std::string data;
    std::string reply;
  } cases[] = {
      {"ended by IAC SE", "a" + IAC + SB + body + IAC + SE + "hi", "ahi", ""},
      {"ended by another command", "a" + IAC + SB + body + IAC + NOP + "hi", "ahi", ""},
      {"ended by a negotiation, which is answered", IAC + SB + body + IAC + DO + TTYPE + "hi", "hi",
       IAC + WONT + TTYPE},
  };
  for (const auto& c : cases) {
    // Pieces of one byte cut at every position, 512 and 513 place their cuts differently, and the
    // last size gives the whole wire in a single read.
    for (size_t piece :
         {size_t{1}, size_t{7}, size_t{512}, size_t{513}, size_t{4096}, c.wire.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", in pieces of " + std::to_string(piece));
      TelnetDecoder decoder;
      std::string data, reply;
      // substr shortens the last piece to what is left.
      for (size_t at = 0; at < c.wire.size(); at += piece)
        decoder.Feed(c.wire.substr(at, piece), data, reply);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(reply, c.reply);
    }
  }
}

// An IAC SB that never ends swallows what follows only until its time is
// up; then the decoder takes data again.
TEST(TelnetDecoder, ASubnegotiationWithoutItsEndIsGivenUp) {
  // The limit is inclusive: a read exactly kSubnegotiationUs after the IAC SB is still swallowed,
  // one microsecond more and it is data.
  const struct {
    const char* name;
    int64_t later_us;  // when the next read comes, after the IAC SB
    std::string data;
  } cases[] = {
      {"within its time", kSubnegotiationUs, ""},
      {"past its time", kSubnegotiationUs + 1, "\r\nEXIT\r\n"},
      {"long past", 60'000'000, "\r\nEXIT\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetDecoder decoder;
    std::string data, reply;
    decoder.Read(IAC + SB + TTYPE, 5'000'000, data, reply);
    // Must not extend the time. If the clock restarted here, at 6 seconds, the row one microsecond
    // past its time would still be inside and its text would be lost.
    decoder.Read(IAC + IAC + "x", 6'000'000, data, reply);  // inside it
    decoder.Read("\r\nEXIT\r\n", 5'000'000 + c.later_us, data, reply);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(reply, "");
  }
  // One that ends in time leaves nothing behind.
  TelnetDecoder decoder;
  std::string data, reply;
  decoder.Read(IAC + SB + NAWS + "\x00\x50", 0, data, reply);
  // Arrives at the last moment allowed, and its IAC SE ends the subnegotiation, so "ok" in the
  // same read is already data.
  decoder.Read("\x00\x18"s + IAC + SE + "ok", kSubnegotiationUs, data, reply);
  EXPECT_EQ(data, "ok");
}

struct EncodeCase {
  const char* name;
  std::string door;  // bytes the door sends, then the wire is written
  std::string wire;
};

// A CR not directly followed by LF gets a NUL behind it. CR CR LF thus becomes CR NUL CR LF, and
// CR 255 becomes four bytes: CR, NUL and the doubled 255.
const EncodeCase kEncodeCases[] = {
    {"plain text", "Hej!", "Hej!"},
    {"255 is doubled",
     "a\xFF"
     "b",
     "a" + IAC + IAC + "b"},
    {"CR LF stays CR LF", "a\r\nb", "a\r\nb"},
    {"a lone CR at the end goes as CR NUL", "a\r", "a\r\0"s},
    {"CR before another byte goes as CR NUL", "\rX", "\r\0X"s},
    {"CR CR LF", "\r\r\n", "\r\0\r\n"s},
    {"CR then 255", "\r\xFF", "\r\0"s + IAC + IAC},
    {"lone LF and NUL pass", "\n\0"s, "\n\0"s},
    {"ANSI and cp437 bytes pass", "\x1B[1;34m\x84", "\x1B[1;34m\x84"},
};

TEST(TelnetEncoder, Table) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    TelnetEncoder encoder;
    std::string wire;
    for (char b : c.door) encoder.Put(static_cast<uint8_t>(b), wire);
    // A CR that ends a row is still held after the last Put; without this call it would be missing
    // from the wire.
    encoder.Flush(wire);
    EXPECT_EQ(wire, c.wire);
  }
}

// Flush writes the held CR as CR NUL and then forgets it. The second Flush adds nothing, and the
// LF that comes later goes out alone, so the wire is three bytes.
TEST(TelnetEncoder, CrWrittenBeforeItsLfIsStillOneLineEnd) {
  TelnetEncoder encoder;
  std::string wire;
  encoder.Put('\r', wire);
  EXPECT_EQ(wire, "");  // held: the next byte decides
  encoder.Flush(wire);
  encoder.Flush(wire);
  encoder.Put('\n', wire);
  EXPECT_EQ(wire, "\r\0\n"s);
}

TEST(TelnetCodec, EveryByteSurvivesTheRoundTrip) {
  std::string door;
  for (int b = 0; b < 256; ++b) door += static_cast<char>(b);
  // The rising run has no CR LF, no two CRs in a row and no CR at the very end. These 7 bytes add
  // them, and raise the number of 255s to three.
  door += "\r\n\r\r\xFF\xFF\r";
  TelnetEncoder encoder;
  std::string wire;
  for (char b : door) encoder.Put(static_cast<uint8_t>(b), wire);
  encoder.Flush(wire);
  TelnetDecoder decoder;
  std::string data, reply;
  decoder.Feed(wire, data, reply);
  // The decoder leaves the NUL behind a CR in the data, so only the doubled 255s make it shorter
  // than the wire.
  EXPECT_EQ(data.size(), wire.size() - 3) << "three doubled 255s, each one byte";
  // The line's own mend of line ends comes after the framing.
  CrFilter line_ends;
  std::string entered;
  for (char c : data) {
    // A negative result means that the byte gives no key, as for the NUL after a CR or the LF of a
    // CR LF.
    int key = line_ends.Take(static_cast<uint8_t>(c));
    if (key >= 0) entered += static_cast<char>(key);
  }
  std::string expected = door;
  // The door text is 256 + 7 = 263 bytes, so size - 7 is index 256, where the added CR LF begins.
  // Two bytes become one, and 262 keys are expected.
  expected.replace(expected.size() - 7, 2, "\r");  // CR LF arrives as one CR
  expected[10] = '\r';                             // and LF alone as Enter
  EXPECT_EQ(entered, expected);
  EXPECT_EQ(reply, "");
}

}  // namespace
}  // namespace posix
