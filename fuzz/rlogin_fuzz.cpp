// The rlogin framing from connect: the caller's handshake, then its data with
// window-size messages among it, and the door's output before and after.
// Nothing of the caller's reaches the door before the handshake is taken;
// the door's answer is one zero byte, then its output in order, or the error
// byte 1 and a line, and the call ends; a handshake never completes past its
// time or its bound; after it, the data is the caller's bytes less the
// window-size messages, exactly.
//
// Input: a first byte (bit 0: a well-formed handshake from three fields,
// each a length byte and its bytes; otherwise the first chunk is the
// handshake as it comes), then chunks of a length byte, a pause byte (tens
// of milliseconds before the chunk; on a well-formed call only before the
// handshake ends) and the bytes. A chunk's first byte below 8 with bit 0 of
// the mode also sends the door's output byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/posix/lines/line_framing.h"
#include "platform/posix/lines/line_rlogin.h"

namespace {

constexpr char kMagic[] = "\xff\xffss";

// The caller's bytes after the handshake, less whole window-size messages:
// each starts where FF FF 's' 's' first stands and has 8 bytes more. A
// message's start left at the end is not data yet.
std::string WithoutWindows(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 4, kMagic, 4) == 0) {
      i += 12;
    } else if (s.size() - i < 4 && s.compare(i, s.size() - i, kMagic, s.size() - i) == 0) {
      break;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.Byte();
  const bool well_formed = mode & 1;
  std::unique_ptr<posix::FramingStage> stage =
      posix::OpenFraming({posix::FramingKind::kRlogin, false});
  std::string wire;
  stage->Start(wire);
  FUZZ_CHECK(wire.empty());  // rlogin waits for its caller
  FUZZ_CHECK(stage->HoldsInput());
  {
    // The line serves a stage that waits on its caller from connect on.
    std::string d;
    stage->Decode({}, 0, d, wire);
    FUZZ_CHECK(d.empty() && wire.empty());
  }

  int64_t now = 0;
  std::string door_sent;  // the door's output, in order
  std::string after;      // the caller's bytes after a well-formed handshake
  std::string got;        // what reached the door
  std::string handshake;
  if (well_formed) {
    handshake += '\0';
    for (int f = 0; f < 3; ++f) {
      std::string field = in.Bytes(in.Byte() % (posix::rlogin::kMaxField + 1));
      for (char& c : field)
        if (c == '\0') c = 'n';
      handshake += field + '\0';
    }
    std::string d;
    stage->Decode(handshake, now, d, wire);
    FUZZ_CHECK(d.empty());
    FUZZ_CHECK(wire == std::string(1, '\0'));
  }
  bool taken = well_formed;
  while (!in.Done()) {
    const size_t length = in.Byte();
    const uint8_t pause = in.Byte();
    const std::string chunk = in.Bytes(length);
    if (!taken) now += pause * 10'000;
    if (well_formed && !chunk.empty() && static_cast<uint8_t>(chunk[0]) < 8) {
      const char out = static_cast<char>(in.Byte());
      door_sent += out;
      stage->Encode(static_cast<uint8_t>(out), wire);
    }
    std::string d;
    stage->Decode(chunk, now, d, wire);
    if (taken) {
      after += chunk;
    } else {
      FUZZ_CHECK(d.empty() || !wire.empty());
      // What decides it: the zero byte answers, or the refusal.
      if (!wire.empty()) {
        FUZZ_CHECK(wire[0] == '\0' || wire[0] == '\x01');
        taken = wire[0] == '\0';
        if (!taken) {
          FUZZ_CHECK(stage->Ended());
          FUZZ_CHECK(d.empty());
          return 0;
        }
      }
    }
    got += d;
    FUZZ_CHECK(stage->HeldOut() <= 4096);
    FUZZ_CHECK(!stage->Ended());
  }
  if (!taken) {
    // Past its time the handshake is refused, whatever came.
    std::string d;
    stage->Decode({}, now + posix::rlogin::kHandshakeUs + 1, d, wire);
    FUZZ_CHECK(d.empty());
    FUZZ_CHECK(stage->Ended());
    FUZZ_CHECK(!wire.empty() && wire[0] == '\x01');
    return 0;
  }
  if (well_formed) {
    FUZZ_CHECK(got == WithoutWindows(after));
    FUZZ_CHECK(wire == std::string(1, '\0') + door_sent);
  }
  FUZZ_CHECK(got.size() <= size);
  return 0;
}
