// Remote mode end to end on the simulated PC: the door opens the caller's
// port from DOOR.SYS, sends every shown byte to the caller first, takes the
// caller's keys, ends on a lost carrier and gives the port back on every
// way out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "door/input.h"
#include "door/lifecycle.h"
#include "door/output.h"
#include "platform/dos.h"
#include "platform/pc/io_space.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "port_log.h"
#include "serial/uart.h"
#include "support/door_stream.h"
#include "support/door_sys.h"
#include "support/machine.h"
#include "support/trimmed.h"

namespace {

constexpr int64_t kMs = sim::kUsPerMs;
constexpr int64_t kSecond = sim::kUsPerSecond;
constexpr int64_t kTickUs = sim::kUsPerDay / kBiosTicksPerDay + 1;

void BbsHandler() {}

// The caller Kalle Anka on the port and at the rate of the case.
std::string RemoteDoorSys(const std::string& port_line, const std::string& rate) {
  return DoorSys().Port(port_line).Rate(rate).Name("Kalle Anka").Text();
}

class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    door_stream::Start();
    sim::SetEnvironment({"VIRVELIN=C:\\BBS"});
    // What the BBS had on the vectors of IRQ 3 and 4 before the door.
    SetVector(0x0B, BbsHandler);
    SetVector(0x0C, BbsHandler);
  }
  void TearDown() override { SetOutputTap(nullptr); }

  sim::ScriptedLine& Caller(int port = 1, const std::string& rate = "2400") {
    sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS",
                   RemoteDoorSys("COM" + std::to_string(port) + ":", rate));
    return sim::AttachLine(port);
  }

  static void Start() {
    DoorInit();
    DoorStart(1);
  }

  static void ExpectPortGivenBack() {
    EXPECT_EQ(GetVector(0x0B), &BbsHandler);
    EXPECT_EQ(GetVector(0x0C), &BbsHandler);
    EXPECT_EQ(pc::PicMask(), 0xB8);
    EXPECT_FALSE(PortIsOpen);
  }
};

TEST_F(Remote, Com1At300OpensBase3F8Irq4Divisor384) {
  sim::ScriptedLine& line = Caller(1, "300");
  sim::LogPorts(true);
  ASSERT_EQ(sim::Run(Start), -1);
  EXPECT_FALSE(LocalMode);
  EXPECT_EQ(GetVector(0x0C), &PortInterrupt);
  EXPECT_EQ(pc::PicMask(), 0xA8) << "IRQ 4 enabled";
  EXPECT_EQ(WritesTo(0x3F8), std::vector<uint8_t>{0x80});
  EXPECT_EQ(WritesTo(0x3F9), (std::vector<uint8_t>{0x01, 0x01}));
  EXPECT_EQ(line.Settings().rate, 300u);
  for (const sim::LoggedAccess& a : sim::PortLog()) {
    bool uart1 = a.access.port >= 0x3F8 && a.access.port <= 0x3FF;
    bool pic = a.access.port == 0x20 || a.access.port == 0x21;
    EXPECT_TRUE(uart1 || pic) << "stray access to port " << a.access.port;
  }
}

TEST_F(Remote, PortThatCannotOpenIsFatal) {
  struct Case {
    const char* port_line;
    const char* rate;
    const char* message;
    uint32_t refused_rate = 0;  // COM1's line cannot run at it
  };
  const Case cases[] = {
      {"COM5:", "2400", "Can't open com port: 5"},
      {"COM3:", "2400", "Can't open com port: 3"},  // no chip at 3E8h
      {"COM1:", "0", "Can't open com port: 1"},
      {"COM1:", "-2400", "Can't open com port: 1"},
      {"COM1:", "16457", "Can't open com port: 1", 16457},    // divisor 7
      {"COM1:", "115200", "Can't open com port: 1", 115200},  // the chip's start state
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port_line + std::string(" ") + c.rate);
    SetUp();
    sim::ScriptedLine& line = sim::AttachLine(1);
    line.RefuseRate(c.refused_rate);
    sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS", RemoteDoorSys(c.port_line, c.rate));
    EXPECT_EQ(sim::Run(Start), 99);
    EXPECT_EQ(Trimmed(pc::Video.RowBytes(2)), c.message);
    EXPECT_TRUE(line.Sent().empty()) << "the caller sees nothing of it";
    ExpectPortGivenBack();
  }
}

TEST_F(Remote, EveryByteReachesTheCallerBelStaysOffScreen) {
  sim::ScriptedLine& line = Caller();
  ASSERT_EQ(sim::Run(Start), -1);
  door_stream::Start();
  ASSERT_EQ(sim::Run([] {
              SendString("~1Hej\x07 d\x84r!");
              SendNewLine();
            }),
            -1);
  EXPECT_EQ(line.SentText(), door_stream::Bytes());
  EXPECT_EQ(line.SentText(), ThemeColour[0].Str() + "Hej\x07 d\x84r!\r\n");
  EXPECT_EQ(Trimmed(pc::Video.RowBytes(1)), "Hej d\x84r!");
  EXPECT_EQ(sim::Beeps(), 0);
}

TEST_F(Remote, ScreenShowsAByteOnlyAfterTheCallerGotIt) {
  sim::ScriptedLine& line = Caller();
  ASSERT_EQ(sim::Run(Start), -1);
  line.SetTransmitReady(false);
  line.SetTransmitReady(true, 2 * kSecond);
  static char seen_mid_wait = 0;
  seen_mid_wait = 0;
  sim::At(1 * kSecond, [] { seen_mid_wait = static_cast<char>(pc::Video.At(1, 1).ch); });
  ASSERT_EQ(sim::Run([] { SendChar('V'); }), -1);
  EXPECT_EQ(seen_mid_wait, ' ') << "shown while the port still held it";
  ASSERT_EQ(line.SentText(), "V");
  EXPECT_EQ(line.Sent()[0].at_us, 2 * kSecond);
  EXPECT_EQ(pc::Video.At(1, 1).ch, 'V');
}

TEST_F(Remote, CallerKeysArriveThroughTheRing) {
  sim::ScriptedLine& line = Caller();
  ASSERT_EQ(sim::Run(Start), -1);
  line.Arrive(std::string_view("h\x13"
                               "e\x00j\r",
                               6),
              3 * kSecond);
  static CountedString got;
  got = CountedString();
  ASSERT_EQ(sim::Run([] { InputLine(got, 255, 255, true); }), -1);
  EXPECT_EQ(got.Str(), "hej") << "XOFF and a received 0 are no keys";
  EXPECT_EQ(line.SentText(), "hej\r\n") << "the echo goes back to the caller";
}

TEST_F(Remote, ReceivedZeroDoesNotRestartTheInactivityTimer) {
  sim::ScriptedLine& line = Caller();
  ASSERT_EQ(sim::Run(Start), -1);
  const int64_t t0 = sim::NowUs();
  for (int s = 60; s < 300; s += 60) line.Arrive(std::string(1, '\0'), t0 + s * kSecond);
  EXPECT_EQ(sim::Run([] { GetKey(); }), 0);
  EXPECT_EQ(line.SentText(), "\x07\x07\x07\x07");
  EXPECT_GE(sim::NowUs() - t0, 300 * kSecond);
  EXPECT_LE(sim::NowUs() - t0, 300 * kSecond + 2 * kTickUs);
  ExpectPortGivenBack();
}

TEST_F(Remote, LostCarrierWhileWaitingEndsTheDoorAtOnce) {
  sim::ScriptedLine& line = Caller();
  ASSERT_EQ(sim::Run(Start), -1);
  const int64_t lost_us = sim::NowUs() + 42 * kSecond;
  line.SetDcd(false, lost_us);
  EXPECT_EQ(sim::Run([] { GetKey(); }), 0);
  EXPECT_GE(sim::NowUs(), lost_us);
  EXPECT_LE(sim::NowUs(), lost_us + kTickUs) << "more than one turn of the waiting loop";
  EXPECT_EQ(line.SentText(), "\x07");
  ExpectPortGivenBack();
  EXPECT_EQ(sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS"), RemoteDoorSys("COM1:", "2400"))
      << "no write-back on a lost carrier";
}

// A line that takes nothing for the stall time ends the call as a lost
// carrier, without a write-back: a modem that holds CTS low, or a caller's
// XOFF while the dog types and no XON. With a minute left, neither the time
// limit nor the inactivity limit runs while output waits, so the wait has
// a bound of its own.
TEST_F(Remote, LineTakingNoBytesEndsLikeALostCarrier) {
  struct Case {
    const char* what;
    void (*hold)(sim::ScriptedLine&);
  };
  const Case cases[] = {
      {"modem holds CTS low", [](sim::ScriptedLine& l) { l.SetCts(false); }},
      {"XOFF without XON", [](sim::ScriptedLine& l) { l.Arrive("\x13", sim::NowUs()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    sim::WriteFile("C:\\BBS\\NODE1\\DOOR.SYS",
                   DoorSys().Port("COM1:").Rate("2400").Minutes("1").Text());
    sim::ScriptedLine& line = sim::AttachLine(1);
    const std::string before = sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS");
    ASSERT_EQ(sim::Run(Start), -1);
    c.hold(line);
    const int64_t t0 = sim::NowUs();
    // Only so that a door without the bound ends this case (late) at all.
    line.SetDcd(false, t0 + 120 * kSecond);
    EXPECT_EQ(sim::Run([] {
                SendString("Vuffel");
                GetKey();
              }),
              0);
    EXPECT_GE(sim::NowUs() - t0, 30 * kSecond);
    EXPECT_LE(sim::NowUs() - t0, 30 * kSecond + 3 * kTickUs)
        << "one stall, then the door's carrier check";
    EXPECT_EQ(line.SentText(), "");
    EXPECT_EQ(sim::ReadFile("C:\\BBS\\NODE1\\DOOR.SYS"), before);
    ASSERT_FALSE(sim::LogLines().empty());
    EXPECT_NE(sim::LogLines().back().find("end carrier-lost"), std::string::npos)
        << sim::LogLines().back();
    ExpectPortGivenBack();
  }
}

TEST_F(Remote, EveryWayOutGivesThePortBack) {
  struct Case {
    const char* what;
    void (*body)();
    int code;
  };
  const Case cases[] = {
      {"local Ctrl-Break",
       [] {
         sim::PressCtrlBreak(sim::NowUs() + 5 * kSecond);
         GetKey();
       },
       255},
      {"fatal error", [] { FatalError("boom"); }, 99},
      {"EXIT",
       [] {
         DoorStop();
         DoorHalt(0);
       },
       0},
      {"program end without the door's own halt", [] { ExitProgram(3); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Caller();
    ASSERT_EQ(sim::Run(Start), -1);
    ASSERT_TRUE(PortIsOpen);
    EXPECT_EQ(sim::Run(c.body), c.code);
    ExpectPortGivenBack();
  }
}

}  // namespace
