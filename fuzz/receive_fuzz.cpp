// The caller's bytes on their way in: the line's framing (raw or telnet),
// its character set (UTF-8 or code page 437, each taking the other as well), its
// keys and line ends, the UART's receive interrupt and the ring. No telnet
// command and no XON or XOFF is ever stored, the ring never holds more than
// 1024 bytes, and what is read comes out in the order it came, a full ring
// dropping what arrives.
//
// Input: a first byte choosing the line (bit 0 telnet, bit 1 UTF-8, bit 2
// telnet written as tokens with the data they must give), then chunks of a
// length byte, a read count (255: the caller pauses 3 s first, past the
// bound of any subnegotiation or escape string left open) and the chunk's
// bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "fuzz_check.h"
#include "platform/posix/lines/line_codec.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "serial/uart.h"

namespace {

constexpr uint8_t kIac = 255;
constexpr size_t kRing = kRxSlots - 1;
// A character time at divisor 1 is under 87 us.
constexpr int64_t kByteUs = 100;

// Turns tokens into telnet on the wire and the data the caller meant.
void Tokens(fuzz::Reader& in, std::string& wire, std::string& data) {
  while (!in.Done()) {
    const uint8_t t = in.Byte();
    if (t < 0xC0) {
      const uint8_t d = in.Byte();
      wire += static_cast<char>(d);
      if (d == kIac) wire += static_cast<char>(kIac);
      data += static_cast<char>(d);
    } else if (t < 0xD0) {
      // NOP, data mark, break, interrupt, abort output, are-you-there,
      // erase character, erase line, go-ahead, or a stray SE.
      wire += static_cast<char>(kIac);
      wire += static_cast<char>(240 + (t & 0x0F) % 10);
    } else if (t < 0xE0) {
      wire += static_cast<char>(kIac);
      wire += static_cast<char>(251 + (t & 3));
      wire += static_cast<char>(in.Byte());
    } else {
      wire += static_cast<char>(kIac);
      wire += static_cast<char>(250);
      const std::string body = in.Bytes(in.Byte());
      for (char c : body) {
        wire += c;
        if (static_cast<uint8_t>(c) == kIac) wire += c;
      }
      wire += static_cast<char>(kIac);
      wire += static_cast<char>(240);
    }
  }
}

// Enter comes as CR, CR LF, CR NUL or LF and means one CR; DEL is
// Backspace.
std::string Mended(const std::string& data, bool& after_cr) {
  std::string out;
  for (char c : data) {
    const bool drop = after_cr && (c == '\n' || c == '\0');
    after_cr = c == '\r';
    if (!drop) out += c == '\x7F' ? '\b' : c == '\n' ? '\r' : c;
  }
  return out;
}

// Whether `s` holds a byte that may start a UTF-8 sequence.
bool HasLeadBytes(const std::string& s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0xC2 && static_cast<uint8_t>(c) <= 0xF4) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.Byte();
  const bool telnet = mode & 1;
  const bool utf8 = mode & 2;
  const bool tokens = telnet && !utf8 && (mode & 4);

  // One machine for the whole run; its I/O space and lines are made new.
  static const bool machine = (sim::Reset(), true);
  (void)machine;
  sim::LinesReset();
  PortReset();
  sim::ScriptedLine& line = sim::AttachLine(1);
  FUZZ_CHECK(OpenPort(1, 65535));
  posix::LineCodec codec({telnet ? posix::FramingKind::kTelnet : posix::FramingKind::kRaw, utf8});
  std::string answers;
  codec.Start(answers);

  std::deque<uint8_t> model;
  bool paused = false;
  bool after_cr = false;
  bool escaped = false;  // an ESC came: what follows may be a key's sequence
  bool opened = false;   // the caller's first byte came
  bool answered_as_telnet = false;
  while (!in.Done()) {
    const size_t length = in.Byte();
    const uint8_t count = in.Byte();
    const size_t reads = count * 5u;
    const std::string chunk = in.Bytes(length);
    if (count == 255) sim::AdvanceTo(sim::NowUs() + 3'000'000);

    std::string wire = chunk;
    std::string meant;
    // A raw line whose caller opens with telnet's IAC is a telnet line from
    // then on. Either character set passes every byte that starts no UTF-8
    // sequence as it came.
    if (!telnet && !opened && !wire.empty()) {
      opened = true;
      answered_as_telnet = static_cast<uint8_t>(wire[0]) == kIac;
    }
    bool exact = !telnet && !answered_as_telnet;
    if (tokens) {
      fuzz::Reader chunk_in(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
      wire.clear();
      Tokens(chunk_in, wire, meant);
      exact = true;
    } else {
      meant = chunk;
    }
    // Code page 437 takes what reads as UTF-8, and holds a sequence's start
    // for its rest: bytes that start no sequence must pass exactly.
    if (HasLeadBytes(meant) || codec.HoldsInput()) exact = false;
    std::string uart;
    codec.FromWire(wire, sim::NowUs(), uart, answers);
    answers.clear();
    if (meant.find('\x1B') != std::string::npos) escaped = true;
    if (exact && !escaped) {
      FUZZ_CHECK(uart == Mended(meant, after_cr));
    } else {
      Mended(meant, after_cr);  // the line-end state goes on
    }

    // What the interrupt handler must make of the bytes.
    for (char ch : uart) {
      const uint8_t c = static_cast<uint8_t>(ch);
      if (model.size() >= kRing) continue;
      if (c == 0x13) {
        paused = true;
      } else if (c == 0x11) {
        paused = false;
      } else {
        paused = false;
        model.push_back(c);
      }
    }

    line.Arrive(uart);
    sim::AdvanceTo(sim::NowUs() + (static_cast<int64_t>(uart.size()) + 10) * kByteUs);
    FUZZ_CHECK(line.Waiting() == 0);
    FUZZ_CHECK(RxCount <= kRing);
    FUZZ_CHECK(RxCount == model.size());
    FUZZ_CHECK(TxPaused == paused);

    for (size_t i = 0; i < reads && PortCharReady(); ++i) {
      const uint8_t got = PortReadChar();
      FUZZ_CHECK(got != 0x11 && got != 0x13);
      FUZZ_CHECK(!model.empty() && got == model.front());
      model.pop_front();
    }
    FUZZ_CHECK(RxCount == model.size());
  }
  ClosePort();
  return 0;
}
