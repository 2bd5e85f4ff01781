// The PC's serial hardware as the simulated PC shows it to the driver: the
// 8250 registers, the 8259 and interrupt delivery at instruction boundaries.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "platform/pc/io_space.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart_device.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "support/machine.h"

namespace {

using namespace pc::reg;
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
constexpr int64_t kMs = sim::kUsPerMs;

class Hardware : public ::testing::Test {
 protected:
  void SetUp() override { FreshMachine(); }
};

TEST_F(Hardware, PortWithoutLineHasNoChip) {
  sim::ScriptedLine& com2 = sim::AttachLine(2);
  for (uint16_t base : {uint16_t{0x3F8}, uint16_t{0x3E8}, uint16_t{0x2E8}}) {
    SCOPED_TRACE(base);
    for (uint16_t r = 0; r < 8; ++r) {
      PortOut(base + r, 0x03);
      EXPECT_EQ(PortIn(base + r), 0xFF) << "register " << r;
    }
  }
  EXPECT_FALSE(com2.Made()) << "touching other ports must not make COM2's line";
  PortOut(kCom2 + SCR, 0x5A);
  EXPECT_TRUE(com2.Made());
  EXPECT_EQ(PortIn(kCom2 + SCR), 0x5A);
  EXPECT_EQ(PortIn(kCom2 + LCR), 0x03) << "a BBS leaves its port at 8N1";
}

TEST_F(Hardware, DivisorLatchSitsBehindDlab) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  PortOut(kCom1 + LCR, 0x83);
  PortOut(kCom1 + DLL, 0x80);
  PortOut(kCom1 + DLM, 0x01);
  EXPECT_EQ(PortIn(kCom1 + DLL), 0x80);
  EXPECT_EQ(PortIn(kCom1 + DLM), 0x01);
  EXPECT_EQ(line.SettingsChanges(), 1) << "the start state, and nothing until the latch is closed";
  EXPECT_EQ(line.Settings().rate, 115200u);
  PortOut(kCom1 + LCR, 0x03);
  EXPECT_EQ(line.Settings().rate, 300u);
  EXPECT_EQ(PortIn(kCom1 + IER), 0x00) << "register 1 is IER again";
  PortOut(kCom1 + IER, 0x05);
  EXPECT_EQ(PortIn(kCom1 + IER), 0x05);
  PortOut(kCom1 + LCR, 0x83);
  EXPECT_EQ(PortIn(kCom1 + DLM), 0x01) << "writing IER left the divisor alone";
  EXPECT_EQ(PortIn(kCom1 + DLL), 0x80);
}

// The line runs as the chip stands from the start, so a program that sets
// the rate the chip already has (divisor 1) gets it on the line too.
TEST_F(Hardware, LineIsToldTheStartStateWhenMade) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  PortIn(kCom1 + LSR);
  EXPECT_EQ(line.SettingsChanges(), 1);
  EXPECT_EQ(line.Settings().rate, 115200u);
  PortOut(kCom1 + LCR, 0x83);
  PortOut(kCom1 + DLL, 1);
  PortOut(kCom1 + DLM, 0);
  PortOut(kCom1 + LCR, 0x03);
  EXPECT_EQ(line.SettingsChanges(), 1) << "the same settings again are no change";
}

TEST_F(Hardware, LineThatRefusesItsSettingsIsLetGo) {
  struct Case {
    const char* name;
    uint32_t refused;
    bool answers_at_first;
  };
  const Case cases[] = {{"the start state", 115200, false}, {"a later rate", 16457, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    sim::ScriptedLine& line = sim::AttachLine(1);
    line.RefuseRate(c.refused);
    EXPECT_EQ(PortIn(kCom1 + LCR), c.answers_at_first ? 0x03 : 0xFF);
    PortOut(kCom1 + LCR, 0x83);
    PortOut(kCom1 + DLL, 7);
    PortOut(kCom1 + DLM, 0);
    PortOut(kCom1 + LCR, 0x03);
    for (uint16_t r = 0; r < 8; ++r) EXPECT_EQ(PortIn(kCom1 + r), 0xFF) << "register " << r;
  }
}

TEST_F(Hardware, LineSettingsFollowDivisorAndLcr) {
  struct Case {
    uint8_t lcr;
    uint16_t divisor;
    uint32_t rate;
    int data_bits;
    char parity;
    int stop_bits;
  };
  const Case cases[] = {
      {0x03, 384, 300, 8, 'N', 1},  {0x1A, 12, 9600, 7, 'E', 1}, {0x0F, 1, 115200, 8, 'O', 2},
      {0x2B, 2, 57600, 8, 'M', 1},  {0x3B, 3, 38400, 8, 'S', 1}, {0x00, 0, 0, 5, 'N', 1},
      {0x05, 1047, 110, 6, 'N', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LCR " << int(c.lcr) << " divisor " << c.divisor);
    FreshMachine();
    sim::ScriptedLine& line = sim::AttachLine(1);
    PortOut(kCom1 + LCR, 0x80);
    PortOut(kCom1 + DLL, static_cast<uint8_t>(c.divisor & 0xFF));
    PortOut(kCom1 + DLM, static_cast<uint8_t>(c.divisor >> 8));
    PortOut(kCom1 + LCR, c.lcr);
    EXPECT_EQ(line.Settings().rate, c.rate);
    EXPECT_EQ(line.Settings().data_bits, c.data_bits);
    EXPECT_EQ(line.Settings().parity, c.parity);
    EXPECT_EQ(line.Settings().stop_bits, c.stop_bits);
  }
}

TEST_F(Hardware, SecondByteBeforeReadOverrunsTheFirst) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  EXPECT_EQ(PortIn(kCom1 + LSR), pc::lsr::THRE | pc::lsr::TEMT);
  line.Arrive("A", 10 * kMs);
  sim::AdvanceTo(20 * kMs);
  EXPECT_EQ(PortIn(kCom1 + LSR), pc::lsr::DR | pc::lsr::THRE | pc::lsr::TEMT);
  EXPECT_EQ(PortIn(kCom1 + RBR), 'A');
  EXPECT_EQ(PortIn(kCom1 + LSR) & pc::lsr::DR, 0);

  line.Arrive("BC", 30 * kMs);
  sim::AdvanceTo(40 * kMs);
  EXPECT_EQ(PortIn(kCom1 + LSR), pc::lsr::DR | pc::lsr::OE | pc::lsr::THRE | pc::lsr::TEMT);
  EXPECT_EQ(PortIn(kCom1 + LSR) & pc::lsr::OE, 0) << "reading LSR clears the overrun";
  EXPECT_EQ(PortIn(kCom1 + RBR), 'C') << "the later byte overwrites the held one";
}

TEST_F(Hardware, BytesArriveNoCloserThanACharacterTime) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  PortOut(kCom1 + LCR, 0x83);  // 2400 bit/s: 10 bits take 4167 us
  PortOut(kCom1 + DLL, 48);
  PortOut(kCom1 + DLM, 0);
  PortOut(kCom1 + LCR, 0x03);
  line.Arrive("xy", 100 * kMs);
  sim::AdvanceTo(100 * kMs + 4166);
  EXPECT_EQ(PortIn(kCom1 + RBR), 'x');
  EXPECT_EQ(PortIn(kCom1 + LSR) & pc::lsr::DR, 0);
  sim::AdvanceTo(100 * kMs + 4167);
  EXPECT_EQ(PortIn(kCom1 + LSR) & (pc::lsr::DR | pc::lsr::OE), pc::lsr::DR);
  EXPECT_EQ(PortIn(kCom1 + RBR), 'y');
}

TEST_F(Hardware, HoldingRegisterStaysBusyWhileLineIsFull) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  line.SetTransmitReady(false);
  EXPECT_EQ(PortIn(kCom1 + LSR) & pc::lsr::THRE, 0);
  PortOut(kCom1 + THR, 'x');
  EXPECT_TRUE(line.Sent().empty());
  line.SetTransmitReady(true, 50 * kMs);
  sim::AdvanceTo(60 * kMs);
  ASSERT_EQ(line.SentText(), "x");
  EXPECT_EQ(line.Sent()[0].at_us, 50 * kMs);
  EXPECT_NE(PortIn(kCom1 + LSR) & pc::lsr::THRE, 0);
  PortOut(kCom1 + THR, 'y');
  EXPECT_EQ(line.SentText(), "xy") << "a ready line takes the byte at once";
}

TEST_F(Hardware, ModemStatusShowsPinsAndChanges) {
  using namespace pc::msr;
  struct Case {
    const char* what;
    void (*change)(sim::ScriptedLine&, int64_t);
    uint8_t first_read;
    uint8_t second_read;
  };
  const Case cases[] = {
      {"carrier lost", [](sim::ScriptedLine& l, int64_t t) { l.SetDcd(false, t); },
       CTS | DSR | DDCD, CTS | DSR},
      {"CTS dropped", [](sim::ScriptedLine& l, int64_t t) { l.SetCts(false, t); }, DSR | DCD | DCTS,
       DSR | DCD},
      {"DSR dropped", [](sim::ScriptedLine& l, int64_t t) { l.SetDsr(false, t); }, CTS | DCD | DDSR,
       CTS | DCD},
      {"ring starts", [](sim::ScriptedLine& l, int64_t t) { l.SetRi(true, t); },
       CTS | DSR | DCD | RI, CTS | DSR | DCD | RI},
      {"ring ends",
       [](sim::ScriptedLine& l, int64_t t) {
         l.SetRi(true, t);
         l.SetRi(false, t + 1);
       },
       CTS | DSR | DCD | TERI, CTS | DSR | DCD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    sim::ScriptedLine& line = sim::AttachLine(1);
    EXPECT_EQ(PortIn(kCom1 + MSR), CTS | DSR | DCD) << "no change shows at the first look";
    c.change(line, 10 * kMs);
    sim::AdvanceTo(20 * kMs);
    EXPECT_EQ(PortIn(kCom1 + MSR), c.first_read);
    EXPECT_EQ(PortIn(kCom1 + MSR), c.second_read) << "reading MSR clears the deltas";
  }
}

TEST_F(Hardware, ModemControlReachesTheLine) {
  struct Case {
    uint8_t mcr;
    bool dtr;
    bool rts;
  };
  const Case cases[] = {{0x08, false, false},
                        {0x01, true, false},
                        {0x02, false, true},
                        {0x0B, true, true},
                        {0x1B, false, false}};
  sim::ScriptedLine& line = sim::AttachLine(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "MCR " << int(c.mcr));
    PortOut(kCom1 + MCR, c.mcr);
    EXPECT_EQ(line.Dtr(), c.dtr);
    EXPECT_EQ(line.Rts(), c.rts);
    EXPECT_EQ(PortIn(kCom1 + MCR), c.mcr);
  }
  int changes = line.ModemControlChanges();
  PortOut(kCom1 + MCR, 0x1B);
  EXPECT_EQ(line.ModemControlChanges(), changes) << "an unchanged DTR/RTS is not sent again";
}

TEST_F(Hardware, LoopModeTalksToItself) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  PortOut(kCom1 + MCR, pc::mcr::LOOP | pc::mcr::DTR | pc::mcr::OUT1);
  EXPECT_EQ(PortIn(kCom1 + MSR) & 0xF0, pc::msr::DSR | pc::msr::RI);
  PortOut(kCom1 + THR, 'q');
  line.Arrive("z");
  sim::AdvanceTo(10 * kMs);
  EXPECT_TRUE(line.Sent().empty());
  EXPECT_EQ(PortIn(kCom1 + LSR) & (pc::lsr::DR | pc::lsr::OE), pc::lsr::DR);
  EXPECT_EQ(PortIn(kCom1 + RBR), 'q') << "the line's byte never reaches the receiver";
}

TEST_F(Hardware, InterruptIdentificationByPriority) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  PortOut(kCom1 + IER, 0x0F);
  line.Arrive("ab", 10 * kMs);
  line.SetDcd(false, 20 * kMs);
  sim::AdvanceTo(30 * kMs);
  struct Step {
    uint8_t iir;
    uint16_t then_read;  // the read that clears this source
  };
  const Step steps[] = {
      {pc::iir::RLS, LSR}, {pc::iir::RDA, RBR},  {pc::iir::THRE, IIR},
      {pc::iir::MS, MSR},  {pc::iir::NONE, SCR},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "IIR " << int(s.iir));
    EXPECT_EQ(PortIn(kCom1 + IIR), s.iir);
    if (s.then_read != IIR) (void)PortIn(kCom1 + s.then_read);
  }
}

// --- Interrupt delivery ---

struct HandlerLog {
  int calls = 0;
  bool flag_at_entry = true;
  uint8_t in_service_at_entry = 0;
  std::string bytes;
  bool send_eoi = true;
};
HandlerLog handler_log;

void Com2Handler() {
  ++handler_log.calls;
  handler_log.flag_at_entry = pc::InterruptFlag();
  handler_log.in_service_at_entry = pc::PicInService();
  handler_log.bytes += static_cast<char>(PortIn(kCom2 + RBR));
  if (handler_log.send_eoi) PortOut(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
}

class Interrupts : public Hardware {
 protected:
  void SetUp() override {
    Hardware::SetUp();
    handler_log = HandlerLog{};
    line = &sim::AttachLine(2);
    SetVector(0x0B, Com2Handler);
    PortOut(pc::kPicMaskPort, PortIn(pc::kPicMaskPort) & ~0x08);
    PortOut(kCom2 + IER, pc::ier::ERBFI);
  }
  sim::ScriptedLine* line = nullptr;
};

TEST_F(Interrupts, HandlerRunsAsTheProcessorEntersIt) {
  line->Arrive("a", 5 * kMs);
  sim::AdvanceTo(10 * kMs);
  EXPECT_EQ(handler_log.calls, 1);
  EXPECT_EQ(handler_log.bytes, "a");
  EXPECT_FALSE(handler_log.flag_at_entry);
  EXPECT_EQ(handler_log.in_service_at_entry, 0x08);
  EXPECT_TRUE(pc::InterruptFlag()) << "the return restores the flag";
  EXPECT_EQ(pc::PicInService(), 0);
}

TEST_F(Interrupts, IrqReachesTheProcessorOnlyWhenEveryGateIsOpen) {
  struct Case {
    const char* what;
    uint8_t mcr;
    uint8_t ier;
    bool masked;
    int calls;
  };
  const Case cases[] = {
      {"all open", 0x0B, pc::ier::ERBFI, false, 1},
      {"OUT2 off", 0x03, pc::ier::ERBFI, false, 0},
      {"received-data interrupt off", 0x0B, 0x00, false, 0},
      {"IRQ 3 masked", 0x0B, pc::ier::ERBFI, true, 0},
      {"loop mode", 0x1B, pc::ier::ERBFI, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    PortOut(kCom2 + MCR, c.mcr);
    PortOut(kCom2 + IER, c.ier);
    if (c.masked) PortOut(pc::kPicMaskPort, PortIn(pc::kPicMaskPort) | 0x08);
    line->Arrive("a", 5 * kMs);
    sim::AdvanceTo(10 * kMs);
    EXPECT_EQ(handler_log.calls, c.calls);
  }
}

TEST_F(Interrupts, SettingOut2LaterLetsThePendingByteIn) {
  PortOut(kCom2 + MCR, 0x03);
  line->Arrive("a", 5 * kMs);
  sim::AdvanceTo(10 * kMs);
  EXPECT_EQ(handler_log.calls, 0);
  PortOut(kCom2 + MCR, 0x0B);
  (void)PortIn(kCom2 + SCR);  // the next instruction boundary
  EXPECT_EQ(handler_log.bytes, "a");
}

TEST_F(Interrupts, DisabledInterruptsWaitForTheFlag) {
  DisableInterrupts();
  line->Arrive("a", 5 * kMs);
  sim::AdvanceTo(10 * kMs);
  EXPECT_EQ(handler_log.calls, 0);
  EnableInterrupts();
  EXPECT_EQ(handler_log.calls, 1);
}

TEST_F(Interrupts, NoSecondInterruptUntilEndOfInterrupt) {
  handler_log.send_eoi = false;
  line->Arrive("ab", 5 * kMs);
  sim::AdvanceTo(1000 * kMs);
  EXPECT_EQ(handler_log.bytes, "a");
  EXPECT_EQ(pc::PicInService(), 0x08);
  handler_log.send_eoi = true;
  PortOut(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
  (void)PortIn(kCom2 + SCR);
  EXPECT_EQ(handler_log.bytes, "ab");
}

TEST_F(Interrupts, EmptyVectorDoesNotWedgeTheLine) {
  SetVector(0x0B, nullptr);
  line->Arrive("a", 5 * kMs);
  sim::AdvanceTo(10 * kMs);
  EXPECT_EQ(pc::PicInService(), 0);
  EXPECT_EQ(PortIn(kCom2 + RBR), 'a');
  SetVector(0x0B, Com2Handler);
  line->Arrive("b", 20 * kMs);
  sim::AdvanceTo(30 * kMs);
  EXPECT_EQ(handler_log.bytes, "b");
}

TEST(Pic, EndOfInterruptAndPriority) {
  pc::Pic8259 pic;
  pic.Reset();
  pic.Write(pc::kPicMaskPort, 0x00);
  pic.SetLines(0x18);  // IRQ 3 and 4 rise together
  ASSERT_EQ(pic.NextToServe(), 3);
  pic.Acknowledge(3);
  EXPECT_EQ(pic.NextToServe(), -1) << "IRQ 4 ranks below the IRQ in service";
  pic.Write(pc::kPicCommandPort, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(pic.Read(pc::kPicCommandPort), 0x08);
  pic.Write(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
  EXPECT_EQ(pic.Read(pc::kPicCommandPort), 0x00);
  ASSERT_EQ(pic.NextToServe(), 4);
  pic.Acknowledge(4);
  pic.SetLines(0x00);
  pic.SetLines(0x08);  // a fresh edge on IRQ 3 may nest inside IRQ 4
  EXPECT_EQ(pic.NextToServe(), 3);
  pic.Write(pc::kPicCommandPort, 0x64);  // specific EOI for IRQ 4
  EXPECT_EQ(pic.InService(), 0x00);
  pic.SetLines(0x00);
  EXPECT_EQ(pic.NextToServe(), -1) << "a request that fell before service is withdrawn";
}

}  // namespace
