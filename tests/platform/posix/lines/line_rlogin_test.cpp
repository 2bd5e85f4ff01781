#include "platform/posix/lines/line_rlogin.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/lines/line_codec.h"
#include "platform/posix/lines/line_framing.h"

namespace posix {
namespace {

using namespace std::string_literals;

const std::string kHandshake = "\0secret\0anna\0syncterm/115200\0"s;

std::unique_ptr<FramingStage> Rlogin() {
  return OpenFraming({FramingKind::kRlogin, false});
}

TEST(RloginFraming, NamedOnALine) {
  EXPECT_EQ(FramingNamed("rlogin"), FramingKind::kRlogin);
}

// However the client's writes cut it, the handshake is taken whole, answered
// with one zero byte ahead of the door's output, and nothing of it is data.
TEST(RloginFraming, HandshakeSplitAtEveryPosition) {
  const std::string call = kHandshake + "hej\r";
  for (size_t split = 0; split <= call.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    auto stage = Rlogin();
    std::string wire, data;
    stage->Start(wire);
    EXPECT_EQ(wire, "");
    for (char c : "Hej"s) stage->Encode(static_cast<uint8_t>(c), wire);
    EXPECT_EQ(wire, "") << "the door's output waits for the handshake";
    EXPECT_EQ(stage->HeldOut(), 3u);
    stage->Decode(std::string_view(call).substr(0, split), 0, data, wire);
    stage->Decode(std::string_view(call).substr(split), 1000, data, wire);
    EXPECT_EQ(wire, "\0Hej"s);
    EXPECT_EQ(data, "hej\r");
    EXPECT_EQ(stage->HeldOut(), 0u);
    EXPECT_FALSE(stage->HoldsInput());
    EXPECT_FALSE(stage->Ended());
    stage->Encode('!', wire);
    EXPECT_EQ(wire, "\0Hej!"s);
  }
}

// A refused handshake: the error byte 1 and a line instead of the zero
// byte, the door's output never sent, the call ended, and nothing the peer
// sends after it taken.
struct RefusedCase {
  const char* name;
  std::string bytes;
  int64_t then_us;  // a later look at the time
  const char* why;
};

TEST(RloginFraming, RefusedHandshakesEndTheCall) {
  const RefusedCase cases[] = {
      {"cut short", "\0anna\0"s, rlogin::kHandshakeUs + 1, "rlogin: no handshake in time."},
      {"nothing at all", "", rlogin::kHandshakeUs + 1, "rlogin: no handshake in time."},
      {"a field past its bound", "\0"s + std::string(rlogin::kMaxField + 1, 'a'), 0,
       "rlogin: the handshake is too long."},
      {"no zero byte first", "hej\r", 0, "rlogin: the connection does not start with a zero byte."},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto stage = Rlogin();
    std::string wire, data;
    stage->Encode('x', wire);
    stage->Decode(c.bytes, 0, data, wire);
    if (c.then_us > 0) {
      EXPECT_TRUE(stage->HoldsInput()) << "time alone must settle it";
      EXPECT_FALSE(stage->Ended());
      stage->Decode({}, c.then_us - 2, data, wire);
      EXPECT_FALSE(stage->Ended()) << "still within its time";
      stage->Decode({}, c.then_us, data, wire);
    }
    EXPECT_TRUE(stage->Ended());
    stage->Decode("EXIT\r", c.then_us + 1, data, wire);
    EXPECT_EQ(wire, "\x01"s + c.why + "\r\n");
    EXPECT_EQ(data, "") << "a refused peer's later bytes reach nothing";
    EXPECT_EQ(stage->HeldOut(), 0u);
  }
}

TEST(RloginFraming, LongestFieldsAreTaken) {
  auto stage = Rlogin();
  const std::string field(rlogin::kMaxField, 'f');
  std::string wire, data;
  stage->Decode("\0"s + field + '\0' + field + '\0' + field + '\0' + "ok", 0, data, wire);
  EXPECT_EQ(wire, "\0"s);
  EXPECT_EQ(data, "ok");
}

// Window-size messages are dropped, however the reads cut them; bytes that
// only look like a message's start are the caller's.
struct WindowCase {
  const char* name;
  std::string in;
  std::string data;
};

TEST(RloginFraming, WindowSizeMessagesDropped) {
  const std::string size = "\xff\xffss\x00\x19\x00\x50\x00\x00\x00\x00"s;
  const WindowCase cases[] = {
      {"alone", size, ""},
      {"among text", "ab" + size + "cd\r", "abcd\r"},
      {"two in a row", size + size + "x", "x"},
      {"after a third FF", "\xff" + size + "x", "\xffx"},
      {"a lone FF is data",
       "a\xff"
       "b",
       "a\xff"
       "b"},
      {"FF FF s and another", "\xff\xffsq", "\xff\xffsq"},
  };
  for (const WindowCase& c : cases) {
    for (size_t split = 0; split <= c.in.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      auto stage = Rlogin();
      std::string wire, data;
      stage->Decode(kHandshake, 0, data, wire);
      stage->Decode(std::string_view(c.in).substr(0, split), 0, data, wire);
      stage->Decode(std::string_view(c.in).substr(split), 1000, data, wire);
      EXPECT_EQ(data, c.data);
    }
  }
}

// A message's start at the end of a read waits for its rest for a moment
// only: a caller's typed FF comes through.
TEST(RloginFraming, LoneFfAtAReadsEndGoesAfterAMoment) {
  auto stage = Rlogin();
  std::string wire, data;
  stage->Decode(kHandshake + "\xff", 0, data, wire);
  EXPECT_EQ(data, "");
  EXPECT_TRUE(stage->HoldsInput());
  stage->Decode({}, rlogin::kWindowFollowUs + 1, data, wire);
  EXPECT_EQ(data, "\xff");
  EXPECT_FALSE(stage->HoldsInput());
}

// Through the whole line coding: none of the handshake's fields reaches the
// door, on either character set.
TEST(RloginFraming, HandshakeNeverReachesTheDoor) {
  for (bool utf8 : {false, true}) {
    LineCodec codec({FramingKind::kRlogin, utf8});
    std::string uart, wire;
    codec.FromWire(kHandshake, 0, uart, wire);
    codec.FromWire("EXIT\r\n", 1000, uart, wire);
    EXPECT_EQ(uart, "EXIT\r");
    EXPECT_EQ(wire, "\0"s);
  }
}

// A raw line whose caller speaks telnet from its first byte is answered as a
// telnet line: the door offers echo and no go-ahead, answers, and its 255
// goes doubled; nothing of the commands is data.
TEST(RawLineAnsweredAsTelnet, OpeningNegotiationIsAnswered) {
  const std::string opening = "\xff\xfd\x01\xff\xfb\x03hej\r"s;
  for (size_t split = 0; split <= opening.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    LineCodec codec({FramingKind::kRaw, false});
    std::string uart, wire;
    codec.Start(wire);
    EXPECT_EQ(wire, "");
    codec.FromWire(std::string_view(opening).substr(0, split), 0, uart, wire);
    codec.FromWire(std::string_view(opening).substr(split), 1000, uart, wire);
    EXPECT_EQ(uart, "hej\r");
    // The offer (WILL ECHO, WILL SGA), then DO SGA for the caller's WILL.
    EXPECT_EQ(wire, "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03"s);
    wire.clear();
    codec.ToWire(0xff, wire);
    EXPECT_EQ(wire, "\xff\xff"s);
  }
}

TEST(RawLineAnsweredAsTelnet, LaterIacIsAByte) {
  LineCodec codec({FramingKind::kRaw, false});
  std::string uart, wire;
  codec.FromWire("a", 0, uart, wire);
  codec.FromWire("\xff\xfd\x01", 1000, uart, wire);
  EXPECT_EQ(uart, "a\xff\xfd\x01");
  EXPECT_EQ(wire, "");
  wire.clear();
  codec.ToWire(0xff, wire);
  EXPECT_EQ(wire, "\xff");
}

TEST(RawLineAnsweredAsTelnet, FirstLoneFfGoesAfterAMoment) {
  LineCodec codec({FramingKind::kRaw, false});
  std::string uart, wire;
  codec.FromWire("\xff", 0, uart, wire);
  EXPECT_EQ(uart, "");
  EXPECT_TRUE(codec.HoldsInput());
  codec.FromWire("", 200'000, uart, wire);
  EXPECT_EQ(uart, "\xff");
  EXPECT_FALSE(codec.HoldsInput());
  codec.FromWire("\xff\xfd\x01", 300'000, uart, wire);
  EXPECT_EQ(uart, "\xff\xff\xfd\x01");
  EXPECT_EQ(wire, "");
}

}  // namespace
}  // namespace posix
