// The WebSocket opener's pending connections on a played system: whatever
// comes (silent connections, pieces of requests, upgrades, ends, peers
// that take nothing) and whenever, no more than its slots are open at
// once, nothing is closed twice, every connection but the caller is let go
// within its bounds, what each was sent is the start of one HTTP answer,
// and the caller has had its 101.
//
// Input: a first byte (bit 0: one connection handed over instead of a
// listener), then steps of an opcode byte and its arguments: a silent
// connection; one with some bytes; one with an upgrade and some bytes after
// it; bytes sent on the k-th; the k-th's end; time passing; the k-th's room
// to take the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/platform/posix/lines/ws_fake_net.h"
#include "fuzz_check.h"
#include "platform/posix/lines/line_ws.h"
#include "platform/posix/lines/line_ws_pending.h"

namespace {

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool loaded = [] {
    std::string error;
    return posix::WsLoadLibrary(error);
  }();
  FUZZ_CHECK(loaded);
  using posix::testing_net::FakeNet;
  fuzz::Reader in(data, size);
  const bool handed = (in.Byte() & 1) != 0;
  FakeNet net;
  constexpr int kHanded = 50;
  std::vector<int> fds;
  if (handed) {
    net.Handed(kHanded);
    fds.push_back(kHanded);
  }
  int64_t t = 0;
  for (int steps = 0; !in.Done() && steps < 200; ++steps) {
    const uint8_t op = in.Byte() % 7;
    auto pick = [&] { return fds.empty() ? -1 : fds[in.Byte() % fds.size()]; };
    switch (op) {
      case 0:
      case 1:
      case 2: {
        std::string bytes = op == 0 ? "" : in.Bytes(in.Byte());
        if (op == 2) bytes = kUpgrade + bytes;
        if (handed) {
          net.Send(t, kHanded, bytes);
        } else {
          fds.push_back(net.Connect(t, bytes));
        }
        break;
      }
      case 3: {
        int fd = pick();
        std::string bytes = in.Bytes(in.Byte());
        if (fd >= 0) net.Send(t, fd, bytes);
        break;
      }
      case 4:
        if (int fd = pick(); fd >= 0) net.End(t, fd);
        break;
      case 5:
        t += (int64_t{in.Byte()} + 1) * 50'000;
        break;
      case 6: {
        int fd = pick();
        size_t room = in.Byte();
        if (fd >= 0) net.At(t, [&net, fd, room] { net.Of(fd).room = room; });
        break;
      }
    }
  }
  posix::WsPolicy policy;
  policy.page = {{"/", "text/html", std::string(300, 'p')}};
  const int64_t give_up_us = t + 15'000'000;
  posix::WsKeepWaiting keep_waiting = [&net, give_up_us] { return net.NowUs() < give_up_us; };
  posix::WsCaller caller;
  std::string error;
  bool upgraded = false;
  if (handed) {
    int status = 0;
    posix::WsHandedResult r =
        posix::WsServeHanded(net, kHanded, kHanded, policy, keep_waiting, caller, status, error);
    upgraded = r == posix::WsHandedResult::kCaller;
    if (r == posix::WsHandedResult::kFailed) FUZZ_CHECK(!error.empty());
    if (r == posix::WsHandedResult::kAnswered) FUZZ_CHECK(status >= 200 && status != 101);
    // The host's connection is never closed here, and once served it is
    // done within its bounds.
    FUZZ_CHECK(!net.Of(kHanded).closed);
    FUZZ_CHECK(net.NowUs() <= give_up_us + 200'000);
  } else {
    upgraded = posix::WsServeListener(net, FakeNet::kListener, policy, keep_waiting, caller, error);
    if (!upgraded) FUZZ_CHECK(!error.empty());
  }
  FUZZ_CHECK(net.closed_twice_ == 0);
  FUZZ_CHECK(net.MostOpen() <= posix::kWsMaxPending);
  const int64_t bound_us = int64_t{posix::kWsRequestMs + posix::kWsResponseMs} * 1000 + 200'000;
  for (const auto& [fd, c] : net.All()) {
    if (!c.got.empty())
      FUZZ_CHECK(c.got.rfind("HTTP/1.1 ", 0) == 0 || std::string("HTTP/1.1 ").rfind(c.got, 0) == 0);
    if (upgraded && fd == caller.fd) {
      FUZZ_CHECK(!c.closed);
      FUZZ_CHECK(c.got.rfind("HTTP/1.1 101 ", 0) == 0);
      continue;
    }
    if (handed || !c.accepted) continue;
    FUZZ_CHECK(c.closed);
    FUZZ_CHECK(c.closed_us - c.accepted_us <= bound_us);
  }
  return 0;
}
