// The door's UART driver at register level, on the simulated PC.
#include "serial/uart.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/pc/io_space.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "port_log.h"
#include "serial/remote.h"
#include "support/machine.h"

namespace {

constexpr int64_t kMs = sim::kUsPerMs;
constexpr int64_t kSecond = sim::kUsPerSecond;
constexpr int64_t kTickUs = sim::kUsPerDay / kBiosTicksPerDay + 1;

void BiosHandler() {}

class Uart : public ::testing::Test {
 protected:
  void SetUp() override { FreshMachine(); }

  // Opens COM `port` on a scripted line, the way a door would.
  sim::ScriptedLine& OpenOn(uint16_t port, uint16_t rate = 2400) {
    sim::ScriptedLine& line = sim::AttachLine(port);
    EXPECT_TRUE(OpenPort(port, rate));
    return line;
  }

  std::string Drain() {
    std::string s;
    while (PortCharReady()) s += static_cast<char>(PortReadChar());
    return s;
  }
};

TEST_F(Uart, OpenAndCloseCom2RegisterByRegister) {
  sim::AttachLine(2);
  // The port as the BBS left it: 8N2 at 9600, its own handler on IRQ 3.
  PortOut(0x2FB, 0x87);
  PortOut(0x2F8, 12);
  PortOut(0x2F9, 0);
  PortOut(0x2FB, 0x07);
  SetVector(0x0B, BiosHandler);
  sim::LogPorts(true);

  ASSERT_TRUE(OpenPort(2, 2400));
  const std::vector<Access> open = {
      {'I', 0x2FB, 0x07, true},
      {'O', 0x2FB, 0x03, true},
      {'I', 0x2FB, 0x03, true},
      // step 6, interrupts off
      {'I', 0x2FB, 0x03, false},
      {'O', 0x2FB, 0x03, false},
      {'I', 0x2FD, 0x60, false},
      {'I', 0x2F8, 0x00, false},
      {'I', 0x021, 0xB8, false},
      {'O', 0x021, 0xB0, false},
      {'I', 0x2F9, 0x00, false},
      {'O', 0x2F9, 0x01, false},
      {'I', 0x2FC, 0x0B, false},
      {'O', 0x2FC, 0x0B, false},
      // step 7, interrupts off: divisor 48
      {'I', 0x2FB, 0x03, false},
      {'O', 0x2FB, 0x83, false},
      {'O', 0x2F8, 0x30, false},
      {'O', 0x2F9, 0x00, false},
      {'I', 0x2FB, 0x83, false},
      {'O', 0x2FB, 0x03, false},
      // the chip still answers: the line took the rate
      {'I', 0x2FB, 0x03, true},
  };
  EXPECT_EQ(Accesses(), open);
  EXPECT_EQ(GetVector(0x0B), &PortInterrupt);
  EXPECT_EQ(pc::PicMask(), 0xB0) << "IRQ 3 enabled, nothing else changed";
  EXPECT_TRUE(pc::InterruptFlag());

  sim::LogPorts(true);
  ClosePort();
  const std::vector<Access> close = {
      {'O', 0x2F9, 0x00, false}, {'O', 0x2FB, 0x07, false}, {'O', 0x021, 0xB8, false}};
  EXPECT_EQ(Accesses(), close) << "MCR and divisor are left as the door set them";
  EXPECT_EQ(GetVector(0x0B), &BiosHandler);
  EXPECT_FALSE(PortIsOpen);
  PortOut(0x2FB, 0x87);
  EXPECT_EQ(PortIn(0x2F8), 48);
  EXPECT_EQ(PortIn(0x2FC), 0x0B) << "the caller is not hung up";
}

TEST_F(Uart, DivisorForEachRate) {
  struct Case {
    int32_t drop_file_rate;
    uint8_t dll;
    uint8_t dlm;
  };
  const Case cases[] = {
      {300, 128, 1},   {600, 192, 0},  {2400, 48, 0},   {19200, 6, 0}, {38400, 3, 0},
      {57600, 2, 0},   {115200, 1, 0}, {2, 0x00, 0xE1},  // 57600: still fits the latch
      {1, 0xFF, 0xFF},  // 115200 would not: the slowest setting instead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop_file_rate);
    FreshMachine();
    sim::ScriptedLine& line = sim::AttachLine(1);
    sim::LogPorts(true);
    ASSERT_TRUE(OpenPort(1, DriverRate(c.drop_file_rate)));
    EXPECT_EQ(WritesTo(0x3F8), std::vector<uint8_t>{c.dll});
    EXPECT_EQ(WritesTo(0x3F9), (std::vector<uint8_t>{0x01, c.dlm}));  // IER, then DLM
    EXPECT_EQ(line.Settings().rate, 115200u / (c.dlm * 256u + c.dll));
  }
}

TEST_F(Uart, DriverRateHandsOverWhatTheDriverTakes) {
  struct Case {
    int32_t rate;
    uint16_t driver;
  };
  const Case cases[] = {{-1, 0},        {INT32_MIN, 0},  {0, 0},
                        {300, 300},     {57600, 57600},  {65535, 65535},
                        {65536, 65535}, {115200, 65535}, {INT32_MAX, 65535}};
  for (const Case& c : cases) EXPECT_EQ(DriverRate(c.rate), c.driver) << c.rate;
}

TEST_F(Uart, RefusedOpensTouchNoHardware) {
  struct Case {
    uint16_t port;
    uint16_t rate;
  };
  const Case cases[] = {{5, 300}, {1, 0}, {0, 2400}, {65535, 2400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " rate " << c.rate);
    FreshMachine();
    sim::AttachLine(1);
    SetVector(0x0C, BiosHandler);
    sim::LogPorts(true);
    EXPECT_FALSE(OpenPort(c.port, c.rate));
    EXPECT_TRUE(sim::PortLog().empty());
    EXPECT_FALSE(PortIsOpen);
    EXPECT_EQ(GetVector(0x0C), &BiosHandler);
  }
}

TEST_F(Uart, AbsentChipFailsBeforeTakingTheVector) {
  SetVector(0x0C, BiosHandler);
  sim::LogPorts(true);
  EXPECT_FALSE(OpenPort(3, 2400));
  const std::vector<Access> probe = {
      {'I', 0x3EB, 0xFF, true}, {'O', 0x3EB, 0x03, true}, {'I', 0x3EB, 0xFF, true}};
  EXPECT_EQ(Accesses(), probe);
  EXPECT_EQ(GetVector(0x0C), &BiosHandler);
  EXPECT_EQ(pc::PicMask(), 0xB8);
  EXPECT_FALSE(PortIsOpen);
  sim::LogPorts(true);
  ClosePort();
  PortSend('x');
  EXPECT_TRUE(sim::PortLog().empty()) << "nothing of a port that never opened is touched";
}

// The line cannot run at the divisor's rate: the chip stops answering once
// the latch closes, and the driver gives back all it took.
TEST_F(Uart, RateTheLineRefusesFailsAndGivesEverythingBack) {
  sim::ScriptedLine& line = sim::AttachLine(2);
  line.RefuseRate(16457);
  SetVector(0x0B, BiosHandler);
  ASSERT_EQ(pc::PicMask(), 0xB8);
  sim::LogPorts(true);
  EXPECT_FALSE(OpenPort(2, 16457));
  const std::vector<Access> accesses = Accesses();
  ASSERT_GE(accesses.size(), 5u);
  const std::vector<Access> tail(accesses.end() - 5, accesses.end());
  const std::vector<Access> give_back = {
      {'O', 0x2FB, 0x03, false},  // the latch closes: divisor 7 reaches the line
      {'I', 0x2FB, 0xFF, true},   // no chip answers any more
      {'O', 0x2F9, 0x00, false},  // IER, LCR, mask as found
      {'O', 0x2FB, 0x03, false}, {'O', 0x021, 0xB8, false},
  };
  EXPECT_EQ(tail, give_back);
  EXPECT_EQ(WritesTo(0x2F8), std::vector<uint8_t>{7});
  EXPECT_EQ(GetVector(0x0B), &BiosHandler);
  EXPECT_EQ(pc::PicMask(), 0xB8);
  EXPECT_TRUE(pc::InterruptFlag());
  EXPECT_FALSE(PortIsOpen);
  sim::LogPorts(true);
  ClosePort();
  EXPECT_TRUE(sim::PortLog().empty()) << "a port that failed to open is not closed again";
}

TEST_F(Uart, OpeningAnotherPortGivesTheFirstBack) {
  sim::AttachLine(1);
  SetVector(0x0C, BiosHandler);
  OpenOn(2);
  ASSERT_TRUE(OpenPort(1, 2400));
  EXPECT_EQ(GetVector(0x0B), nullptr);
  EXPECT_EQ(GetVector(0x0C), &PortInterrupt);
  EXPECT_EQ(pc::PicMask(), 0xA8) << "IRQ 3 masked again, IRQ 4 enabled";
  ClosePort();
  EXPECT_EQ(GetVector(0x0C), &BiosHandler);
  EXPECT_EQ(pc::PicMask(), 0xB8);
}

TEST_F(Uart, FullRingDropsUntilOneIsRead) {
  sim::ScriptedLine& line = OpenOn(1, 65535);
  std::string sent;
  for (int i = 0; i < 1030; ++i) sent += static_cast<char>('A' + i % 26);
  line.Arrive(sent, 10 * kMs);
  sim::AdvanceTo(1 * kSecond);
  ASSERT_EQ(line.Waiting(), 0u);
  EXPECT_EQ(RxCount, 1024);
  EXPECT_EQ(PortReadChar(), 'A');
  line.Arrive("!#", 2 * kSecond);
  sim::AdvanceTo(3 * kSecond);
  EXPECT_EQ(RxCount, 1024) << "one read made room for exactly one byte";
  EXPECT_EQ(Drain(), sent.substr(1, 1023) + "!");
  EXPECT_FALSE(PortCharReady());
}

TEST_F(Uart, RingKeepsOrderAcrossManyWraps) {
  sim::ScriptedLine& line = OpenOn(1, 65535);
  std::string sent, got;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>(0x20 + i % 90);
  line.Arrive(sent, 0);
  // Read in bursts of varying size while the bytes keep coming.
  for (int64_t t = 5 * kMs; line.Waiting() > 0 || PortCharReady(); t += 7 * kMs) {
    sim::AdvanceTo(t);
    for (int n = 0; n < 97 && PortCharReady(); ++n) got += static_cast<char>(PortReadChar());
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(RxCount, 0);
}

TEST_F(Uart, EmptyRingReadGivesNothing) {
  OpenOn(1);
  EXPECT_EQ(PortReadChar(), 0);
  EXPECT_FALSE(PortCharReady()) << "the count must not wrap below 0";
}

TEST_F(Uart, XonAndXoffSwitchOutputAndAreNeverData) {
  struct Case {
    const char* arriving;
    const char* data;
    bool paused;
  };
  const Case cases[] = {
      {"a\x13", "a", true},
      {"a\x13\x11"
       "b",
       "ab", false},
      {"\x13\x13", "", true},
      {"\x13z", "z", false},  // any byte resumes output
      {"\x11\x11\x13", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.arriving)));
    FreshMachine();
    sim::ScriptedLine& line = OpenOn(1);
    line.Arrive(c.arriving, 10 * kMs);
    sim::AdvanceTo(1 * kSecond);
    EXPECT_EQ(Drain(), c.data);
    EXPECT_EQ(TxPaused, c.paused);
  }
}

// Whatever ends an XOFF's hold (XON, any other byte, the carrier going)
// lets the held byte go within a tick of it, and the line is not lost.
TEST_F(Uart, XoffHoldsSendingUntilReleased) {
  struct Case {
    const char* what;
    void (*release)(sim::ScriptedLine&, int64_t);
  };
  const Case cases[] = {
      {"XON", [](sim::ScriptedLine& l, int64_t t) { l.Arrive("\x11", t); }},
      {"another byte", [](sim::ScriptedLine& l, int64_t t) { l.Arrive("k", t); }},
      {"carrier lost", [](sim::ScriptedLine& l, int64_t t) { l.SetDcd(false, t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    sim::ScriptedLine& line = OpenOn(1);
    line.Arrive("\x13", 0);
    sim::AdvanceTo(10 * kMs);
    ASSERT_TRUE(TxPaused);
    const int64_t release_us = 7 * kSecond;
    c.release(line, release_us);
    PortSend('x');
    ASSERT_EQ(line.SentText(), "x");
    EXPECT_GE(line.Sent()[0].at_us, release_us);
    EXPECT_LE(line.Sent()[0].at_us, release_us + kTickUs);
    EXPECT_FALSE(PortLineDead);
  }
}

// What holds output, CTS low or the caller's XOFF without XON, holds it as
// a line that takes nothing does: for the stall time, then the line counts
// as lost.
TEST_F(Uart, StallWaitsAreBounded) {
  enum Hold { kCtsLow, kXoff };
  struct Case {
    const char* what;
    Hold hold;
    int start_hour, start_minute, start_second;
    int64_t released_after_us;  // CTS up or XON; -1: never
    int64_t carrier_lost_after_us;
    int64_t returns_after_us;
    bool sent;
    bool dead;
  };
  const Case cases[] = {
      {"CTS rises", kCtsLow, 12, 0, 0, 10 * kSecond, -1, 10 * kSecond, true, false},
      {"CTS never rises", kCtsLow, 12, 0, 0, -1, -1, 30 * kSecond, false, true},
      {"CTS never rises, across midnight", kCtsLow, 23, 59, 50, -1, -1, 30 * kSecond, false, true},
      {"carrier lost first", kCtsLow, 12, 0, 0, -1, 12 * kSecond, 12 * kSecond, true, false},
      {"XON just inside the bound", kXoff, 12, 0, 0, 29 * kSecond, -1, 29 * kSecond, true, false},
      {"no XON", kXoff, 12, 0, 0, -1, -1, 30 * kSecond, false, true},
      {"no XON, across midnight", kXoff, 23, 59, 45, -1, -1, 30 * kSecond, false, true},
      {"no XON, carrier lost first", kXoff, 12, 0, 0, -1, 12 * kSecond, 12 * kSecond, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    sim::SetTimeOfDay(c.start_hour, c.start_minute, c.start_second);
    sim::ScriptedLine& line = OpenOn(1);
    if (c.hold == kCtsLow) {
      line.SetCts(false);
    } else {
      line.Arrive("\x13", sim::NowUs());
      sim::AdvanceTo(sim::NowUs() + 10 * kMs);
      ASSERT_TRUE(TxPaused);
    }
    const int64_t t0 = sim::NowUs();
    if (c.released_after_us >= 0) {
      if (c.hold == kCtsLow) {
        line.SetCts(true, t0 + c.released_after_us);
      } else {
        line.Arrive("\x11", t0 + c.released_after_us);
      }
    }
    if (c.carrier_lost_after_us >= 0) line.SetDcd(false, t0 + c.carrier_lost_after_us);
    // Only so that a driver without the bound ends a case (late) at all.
    line.SetDcd(false, t0 + 120 * kSecond);
    PortSend('x');
    const int64_t waited = sim::NowUs() - t0;
    EXPECT_GE(waited, c.returns_after_us);
    EXPECT_LE(waited, c.returns_after_us + 2 * kTickUs);
    EXPECT_EQ(line.SentText(), c.sent ? "x" : "");
    EXPECT_EQ(PortLineDead, c.dead);
    if (c.dead) {
      EXPECT_FALSE(CarrierDetect()) << "the door must see the line as lost";
    } else if (c.carrier_lost_after_us < 0) {
      EXPECT_TRUE(CarrierDetect());
    }
  }
}

TEST_F(Uart, DeadLineSendsNothingMore) {
  sim::ScriptedLine& line = OpenOn(1);
  line.SetTransmitReady(false);
  PortSend('x');
  ASSERT_TRUE(PortLineDead) << "a transmitter busy for 30 s with carrier is a lost line";
  line.SetTransmitReady(true);
  const int64_t t = sim::NowUs();
  sim::LogPorts(true);
  PortSend('y');
  EXPECT_EQ(sim::NowUs(), t);
  EXPECT_TRUE(sim::PortLog().empty());
  EXPECT_EQ(line.SentText(), "");
  ASSERT_TRUE(OpenPort(1, 2400));
  EXPECT_FALSE(PortLineDead) << "a new open starts afresh";
  PortSend('z');
  EXPECT_EQ(line.SentText(), "z");
}

TEST_F(Uart, SendRaisesDtrRtsOut2AndWaitsForCts) {
  sim::ScriptedLine& line = OpenOn(1);
  PortOut(0x3FC, 0x00);
  ASSERT_FALSE(line.Dtr());
  line.SetCts(false);
  line.SetCts(true, 3 * kSecond);
  SetCtsFlowForTest(true);
  PortSend('a');
  EXPECT_TRUE(line.Dtr());
  EXPECT_TRUE(line.Rts());
  EXPECT_EQ(PortIn(0x3FC), 0x0B);
  ASSERT_EQ(line.SentText(), "a");
  EXPECT_EQ(line.Sent()[0].at_us, 3 * kSecond);

  line.SetCts(false);
  SetCtsFlowForTest(false);
  PortSend('b');
  EXPECT_EQ(line.SentText(), "ab") << "without CTS flow control the byte goes at once";
}

TEST_F(Uart, DataWriteHappensWithInterruptsDisabled) {
  OpenOn(1);
  sim::LogPorts(true);
  PortSend('q');
  const std::vector<Access> log = Accesses();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), (Access{'O', 0x3F8, 'q', false}));
  EXPECT_EQ(log.front(), (Access{'O', 0x3FC, 0x0B, true}));
  EXPECT_TRUE(pc::InterruptFlag());
}

TEST_F(Uart, Out2GatesReceivingUntilTheNextSend) {
  sim::ScriptedLine& line = OpenOn(1);
  PortOut(0x3FC, 0x03);  // someone turned OUT2 off
  line.Arrive("h", 10 * kMs);
  sim::AdvanceTo(1 * kSecond);
  EXPECT_FALSE(PortCharReady());
  PortSend('x');
  EXPECT_EQ(Drain(), "h");
}

TEST_F(Uart, CarrierDetectLooksUpTo500Times) {
  sim::ScriptedLine& line = OpenOn(1);
  sim::LogPorts(true);
  EXPECT_TRUE(CarrierDetect());
  EXPECT_EQ(ReadsOf(0x3FE), 1);
  line.SetDcd(false);
  sim::LogPorts(true);
  EXPECT_FALSE(CarrierDetect());
  EXPECT_EQ(ReadsOf(0x3FE), 500);
}

}  // namespace
