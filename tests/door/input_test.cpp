// Door input on the simulated PC: the key wait with its inactivity limit,
// the line editor, host detection and the idle call it leads to.
#include "door/input.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/output.h"
#include "platform/dos.h"
#include "platform/pc/io_space.h"
#include "platform/pc/text_video.h"
#include "platform/sim/sim.h"
#include "platform/sim/sim_line.h"
#include "serial/uart.h"
#include "support/case_name.h"
#include "support/door_stream.h"
#include "support/machine.h"
#include "timer/tick_timer.h"

namespace {

constexpr int64_t kSecond = sim::kUsPerSecond;
// One BIOS tick, rounded up to a whole microsecond.
constexpr int64_t kTickUs = sim::kUsPerDay / TicksPerDay + 1;

// When the door sent byte i (virtual microseconds).
int64_t EmittedUs(size_t i) {
  // at() throws on a missing byte instead of reading past the end. The tests still assert the
  // recorded text first, so that a short recording is reported as such.
  return door_stream::Recorded().at(i).us;
}

// The handler is a plain function with nowhere to keep state, so it records into these; SetUp
// clears them between tests.
std::vector<uint8_t> scans;
std::vector<int64_t> scan_times;
void RecordScan(uint8_t scan) {
  scans.push_back(scan);
  scan_times.push_back(sim::NowUs());
}

// Counts the turns of the waiting loop for the same reason: CountIdle has no object to write to.
int idle_calls = 0;
void CountIdle() {
  ++idle_calls;
}

class DoorInput : public testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    scans.clear();
    scan_times.clear();
    idle_calls = 0;
    DoorInit();
    // Recording starts last, so Bytes() holds what the test itself makes the door send and nothing
    // from DoorInit.
    door_stream::Start();
  }
};

// --- Inactivity ---------------------------------------------------------

TEST_F(DoorInput, SilenceWarnsAfterThreeMinutesAndEndsAfterFive) {
  sim::SetTimeOfDay(21, 15, 30);
  const int64_t start_us = sim::NowUs();
  // sim::Run gives the exit code when the door ends itself and -1 when the function simply
  // returns. Here 0 shows that GetKey never came back.
  EXPECT_EQ(sim::Run([] { GetKey(); }), 0);

  // Three bells are the warning and the fourth is the end. Asserted, because the times of bytes 0
  // to 3 are read below.
  ASSERT_EQ(door_stream::Bytes(), "\x07\x07\x07\x07");
  const int64_t warned_us = EmittedUs(0) - start_us;
  EXPECT_EQ(EmittedUs(1), EmittedUs(0));
  EXPECT_EQ(EmittedUs(2), EmittedUs(0));
  // The wait may be off by one clock tick in either direction, so the limits here and below allow
  // for that.
  EXPECT_GE(warned_us, 180 * kSecond - kTickUs);
  EXPECT_LE(warned_us, 180 * kSecond + kTickUs);
  // The end comes 120 seconds after the warning, 300 after the call.
  const int64_t after_warning_us = EmittedUs(3) - EmittedUs(0);
  EXPECT_GE(after_warning_us, 120 * kSecond - kTickUs);
  EXPECT_LE(after_warning_us, 120 * kSecond + kTickUs);
  // Both periods, 180 and 120 seconds, can be a tick late, hence two ticks on the sum.
  EXPECT_LE(EmittedUs(3) - start_us, 300 * kSecond + 2 * kTickUs);
  // The door ends in the same moment as the last bell, with no further wait.
  EXPECT_EQ(sim::NowUs(), EmittedUs(3));

  // The bells are for the caller; the sysop's screen stays blank and silent.
  EXPECT_EQ(sim::Beeps(), 0);
  EXPECT_EQ(pc::Video.X(), 1);
  EXPECT_EQ(pc::Video.Y(), 1);
  EXPECT_EQ(pc::Video.At(1, 1).ch, ' ');
}

TEST_F(DoorInput, WarningAcrossMidnightStillComesAtThreeMinutes) {
  // Midnight comes 90 seconds into the wait, before the warning is due at 180. The BIOS tick count
  // starts from zero there, so a plain difference of tick counts would go wrong.
  sim::SetTimeOfDay(23, 58, 30);
  const int64_t start_us = sim::NowUs();
  EXPECT_EQ(sim::Run([] { GetKey(); }), 0);
  ASSERT_EQ(door_stream::Bytes(), "\x07\x07\x07\x07");
  EXPECT_NEAR(static_cast<double>(EmittedUs(0) - start_us), 180.0 * kSecond, kTickUs);
  EXPECT_NEAR(static_cast<double>(EmittedUs(3) - EmittedUs(0)), 120.0 * kSecond, kTickUs);
}

TEST_F(DoorInput, KeyEvery170SecondsNeverWarns) {
  std::string keys = "vuffel";
  // Keys come at 170, 340 and so on up to 1020 seconds. Each gap is 10 seconds short of the
  // warning, while the total is far past the 300 seconds that end the door, so a limit that was
  // not restarted would show.
  for (size_t i = 0; i < keys.size(); ++i)
    sim::TypeKeys(keys.substr(i, 1), static_cast<int64_t>(i + 1) * 170 * kSecond);
  std::string got;
  EXPECT_EQ(sim::Run([&] {
              for (size_t i = 0; i < keys.size(); ++i) got += static_cast<char>(GetKey());
            }),
            -1);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(door_stream::Bytes(), "");
  EXPECT_EQ(sim::NowUs() / kSecond, 6 * 170);
}

// Each call starts the limit again: a key after the warning resets it for
// the next key, which again gets a full three minutes before the bells.
TEST_F(DoorInput, LimitStartsAgainWithEachCall) {
  // 250 seconds lies between the warning at 180 and the end at 300, so the first call has sent its
  // three bells and can still return.
  sim::TypeKeys("a", 250 * kSecond);
  // Only 179 seconds after the first key. Without a fresh limit the second call would have ended
  // the door at 300.
  sim::TypeKeys("b", 250 * kSecond + 179 * kSecond);
  std::string got;
  EXPECT_EQ(sim::Run([&] {
              got += static_cast<char>(GetKey());
              got += static_cast<char>(GetKey());
            }),
            -1);
  EXPECT_EQ(got, "ab");
  ASSERT_EQ(door_stream::Bytes(), "\x07\x07\x07");
  EXPECT_LT(EmittedUs(0), 250 * kSecond);
}

TEST_F(DoorInput, FunctionKeyGoesToHandlerAndWaitGoesOn) {
  SetFKeyHandler(RecordScan);
  sim::PressExtendedKey(0x3B, 100 * kSecond);  // F1
  sim::PressExtendedKey(0x44, 150 * kSecond);  // F10
  sim::TypeKeys("k", 200 * kSecond);
  uint8_t key = 0;
  EXPECT_EQ(sim::Run([&] { key = GetKey(); }), -1);
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(scans, (std::vector<uint8_t>{0x3B, 0x44}));
  ASSERT_EQ(scan_times.size(), 2u);
  // The handler runs within a tick of the key press, not when the wait is over.
  EXPECT_LT(scan_times[0] - 100 * kSecond, kTickUs);
  EXPECT_GE(sim::NowUs(), 200 * kSecond);
  // Function keys are the sysop's, not the caller's: they do not count as
  // activity, so the warning still came at three minutes.
  EXPECT_EQ(door_stream::Bytes(), "\x07\x07\x07");
}

TEST_F(DoorInput, FunctionKeyWithoutHandlerIsDropped) {
  // 0x3B is also the character code of a semicolon, so a scan code mistaken for a key would come
  // back here in place of "z".
  sim::PressExtendedKey(0x3B);
  sim::TypeKeys("z", 5 * kSecond);
  uint8_t key = 0;
  EXPECT_EQ(sim::Run([&] { key = GetKey(); }), -1);
  EXPECT_EQ(key, 'z');
  EXPECT_EQ(door_stream::Bytes(), "");
}

TEST_F(DoorInput, IdleHandlerRunsOnceEveryTurn) {
  SetIdleHandler(CountIdle);
  sim::TypeKeys("q", 2 * kSecond);
  EXPECT_EQ(sim::Run([] { GetKey(); }), -1);
  // Two seconds at about 18 turns a second make some 36 calls; 30 leaves room for the edges.
  EXPECT_GT(idle_calls, 30);  // about 18 turns a second while idle
  // Equal counts mean one handler call for one DosIdle call, with no turn that skips either.
  EXPECT_EQ(idle_calls, sim::Idles().dos_idle);
}

// Ends the door from inside the waiting loop, as a handler that watches the caller's time could
// do.
void EndAtOneMinute() {
  if (sim::NowUs() >= 60 * kSecond) DoorHalt(0);
}

TEST_F(DoorInput, IdleHandlerCanEndTheDoorBeforeKeysAreRead) {
  SetIdleHandler(EndAtOneMinute);
  // The key and the handler's deadline fall in the same moment. The handler runs before the
  // keyboard is read, so the door ends with 0; the other way round GetKey would return "x" and Run
  // would give -1.
  sim::TypeKeys("x", 60 * kSecond);
  EXPECT_EQ(sim::Run([] { GetKey(); }), 0);
  EXPECT_GE(sim::NowUs(), 60 * kSecond);
  EXPECT_LT(sim::NowUs(), 60 * kSecond + kTickUs);
  EXPECT_EQ(door_stream::Bytes(), "");
}

// --- Line editor ----------------------------------------------------------

struct LineCase {
  const char* name;
  std::string start;  // the text in the line before the call
  std::string keys;
  // The room in the string itself, while max_len limits how much may be typed. The smaller of the
  // two decides: capacity 4 with max_len 10 stops at "abcd".
  uint8_t capacity;
  uint8_t max_len;
  bool clear;
  std::string line;  // the line afterwards
  // Includes the rub-outs and the CR LF that answers Enter, so a dropped key shows up as a missing
  // echo.
  std::string sent;  // everything the door sent
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineEditor : public DoorInput, public testing::WithParamInterface<LineCase> {};

TEST_P(LineEditor, EditsAndEchoes) {
  const LineCase& c = GetParam();
  CountedString s = CountedString::WithMax(c.capacity);
  s = c.start;
  // The keys are typed after a second, when InputLine has already offered the existing text and
  // waits.
  sim::TypeKeys(c.keys, kSecond);
  EXPECT_EQ(sim::Run([&] { InputLine(s, c.capacity, c.max_len, c.clear); }), -1);
  EXPECT_EQ(s.Str(), c.line);
  EXPECT_EQ(door_stream::Bytes(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditor,
    testing::Values(
        LineCase{"BackspaceRubsOut", "", "ab\bc\r", 255, 255, false, "ac", "ab\b \bc\r\n"},
        LineCase{"BackspaceOnEmptyIsSilent", "", "\b\bx\r", 255, 255, false, "x", "x\r\n"},
        LineCase{"RubOutToEmptyThenMore", "", "ab\b\b\bz\r", 255, 255, false, "z",
                 "ab\b \b\b \bz\r\n"},
        LineCase{"EscapeNotStored", "",
                 "a\x1b"
                 "b\r",
                 255, 255, false, "ab", "ab\r\n"},
        // A Tab is the spaces to the next stop, as the caller's terminal
        // would move; control bytes a terminal does not show are not taken;
        // DEL is Backspace.
        LineCase{"TabStoredAsSpaces", "", "a\tb\r", 255, 255, false, "a       b", "a       b\r\n"},
        LineCase{"OtherControlBytesNotTaken", "", "\x01\x1a\x15x\x7f\r", 255, 255, false, "",
                 "x\b \b\r\n"},
        LineCase{"BellAndFormFeedStored", "", "\x07\x0c\r", 255, 255, false, "\x07\x0c",
                 "\x07\x0c\r\n"},
        LineCase{"EmptyLine", "", "\r", 255, 255, false, "", "\r\n"},
        LineCase{"FullLineDropsSilently", "", "abcd\r", 255, 3, false, "abc", "abc\r\n"},
        LineCase{"RoomAgainAfterBackspace", "", "abcd\bxy\r", 255, 3, false, "abx",
                 "abc\b \bx\r\n"},
        LineCase{"KeysAfterEnterStay", "", "a\rb", 255, 255, false, "a", "a\r\n"},
        LineCase{"ExistingTextOffered", "hej", "\bs\r", 255, 255, false, "hes", "hej\b \bs\r\n"},
        LineCase{"ExistingTextCutToMaxLen", "hejsan", "x\r", 255, 3, false, "hej", "hej\r\n"},
        LineCase{"ClearDropsExistingText", "hej", "x\r", 255, 255, true, "x", "x\r\n"},
        LineCase{"CodePage437Letters", "", "\x86\x84\x94\r", 255, 255, false, "\x86\x84\x94",
                 "\x86\x84\x94\r\n"},
        // A max_len beyond what the string can hold: keys that cannot be
        // stored are not echoed either.
        LineCase{"NeverBeyondCapacity", "", "abcdef\r", 4, 10, false, "abcd", "abcd\r\n"}),
    CaseName());

TEST_F(DoorInput, ClearZeroesTheWholeString) {
  CountedString s = CountedString::WithMax(20);
  s = "hejsan svejsan";
  sim::TypeKeys("\r");
  EXPECT_EQ(sim::Run([&] { InputLine(s, 20, 20, true); }), -1);
  EXPECT_EQ(s.Length(), 0);
  // Bytes 0 to 20 are 21 bytes, one more than the 20 characters the string can hold. The old text
  // had 14 characters, so setting just the length to zero would leave them behind.
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(s.Data()[i], 0) << "byte " << i;
}

TEST_F(DoorInput, TypedBellIsStoredSentButNotShownLocally) {
  CountedString s = CountedString::WithMax(255);
  // Moves the cursor away from the corner, so that an unmoved cursor can be told from one that was
  // reset.
  DoorGotoXY(10, 5);
  // Recording starts again so that what the cursor move sent is not counted with the echo.
  door_stream::Start();
  const pc::Cell before = pc::Video.At(10, 5);
  sim::TypeKeys("\x07", kSecond);
  // Look at the screen before the next key moves the cursor on.
  sim::At(2 * kSecond, [] {
    EXPECT_EQ(pc::Video.X(), 10);
    EXPECT_EQ(pc::Video.Y(), 5);
  });
  sim::TypeKeys("\r", 3 * kSecond);
  EXPECT_EQ(sim::Run([&] { InputLine(s, 255, 255, false); }), -1);
  EXPECT_EQ(s.Str(), "\x07");
  EXPECT_EQ(door_stream::Bytes(), "\x07\r\n");
  EXPECT_EQ(pc::Video.At(10, 5).ch, before.ch);
  EXPECT_EQ(pc::Video.At(10, 5).attr, before.attr);
  EXPECT_EQ(sim::Beeps(), 0);
}

TEST_F(DoorInput, EchoReachesTheLocalScreen) {
  CountedString s = CountedString::WithMax(255);
  sim::TypeKeys("hi\r", kSecond);
  EXPECT_EQ(sim::Run([&] { InputLine(s, 255, 255, false); }), -1);
  EXPECT_EQ(pc::Video.At(1, 1).ch, 'h');
  EXPECT_EQ(pc::Video.At(2, 1).ch, 'i');
  // Enter moves the local cursor to the start of the next row, just as the CR LF does for the
  // caller.
  EXPECT_EQ(pc::Video.Y(), 2);
  EXPECT_EQ(pc::Video.X(), 1);
}

TEST_F(DoorInput, SilenceInsideLineEndsTheDoor) {
  CountedString s = CountedString::WithMax(255);
  sim::TypeKeys("ab", kSecond);
  // The exit code 0 shows that the door ended inside InputLine, before the line was finished.
  EXPECT_EQ(sim::Run([&] { InputLine(s, 255, 255, false); }), 0);
  EXPECT_EQ(door_stream::Bytes(), "ab\x07\x07\x07\x07");
  // The limit counts from the last key, not from the start of the line.
  EXPECT_GE(EmittedUs(2), kSecond + 180 * kSecond - kTickUs);
}

// --- Host detection -----------------------------------------------------

struct HostCase {
  const char* name;
  int dos_version;
  bool desqview;
  bool windows;
  // The value expected in HostKind: in these cases 0 is plain DOS, 1 OS/2, 2 Windows and 3
  // DESQview.
  uint8_t kind;
  // Which idle call the waiting loop makes: 'D' DosIdle, 'V' DesqviewPause,
  // 'R' ReleaseTimeSlice.
  char idle;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

// Not built on DoorInput, whose SetUp already calls DoorInit: the simulated host must be in place
// before the detection runs.
class HostDetection : public testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override { FreshMachine(); }
};

TEST_P(HostDetection, PicksTheIdleCall) {
  const HostCase& c = GetParam();
  sim::SetDosVersion(c.dos_version);
  sim::SetDesqview(c.desqview);
  sim::SetWindows(c.windows);
  DoorInit();
  EXPECT_EQ(HostKindForTest(), c.kind);
  // Under any multitasker the screen goes through the BIOS.
  EXPECT_EQ(sim::BypassBios(), c.kind == 0);

  sim::TypeKeys("k", kSecond);
  EXPECT_EQ(sim::Run([] { GetKey(); }), -1);
  const sim::IdleCounts idles = sim::Idles();
  const int total = idles.dos_idle + idles.desqview_pause + idles.release_time_slice;
  EXPECT_GT(total, 10);
  const int chosen = c.idle == 'D'   ? idles.dos_idle
                     : c.idle == 'V' ? idles.desqview_pause
                                     : idles.release_time_slice;
  EXPECT_EQ(chosen, total);
}

// The order of precedence is OS/2, DESQview, Windows. A DOS version of 20 or more counts as OS/2
// even when the other two answer as well, while 19 is still plain DOS.
INSTANTIATE_TEST_SUITE_P(Hosts, HostDetection,
                         testing::Values(HostCase{"PlainDos", 6, false, false, 0, 'D'},
                                         HostCase{"DosNineteen", 19, false, false, 0, 'D'},
                                         HostCase{"Os2", 20, false, false, 1, 'R'},
                                         HostCase{"Os2Warp", 30, false, false, 1, 'R'},
                                         HostCase{"Desqview", 6, true, false, 3, 'V'},
                                         HostCase{"Windows", 7, false, true, 2, 'R'},
                                         HostCase{"Os2OverTheOthers", 20, true, true, 1, 'R'},
                                         HostCase{"DesqviewOverWindows", 6, true, true, 3, 'V'}),
                         CaseName());

TEST(HostDetectionAgain, DetectionStartsFromPlainDos) {
  FreshMachine();
  sim::SetDesqview(true);
  DetectHost();
  EXPECT_EQ(HostKindForTest(), 3);
  sim::SetDesqview(false);
  DetectHost();
  EXPECT_EQ(HostKindForTest(), 0);
}

// --- The caller's line ---------------------------------------------------

void OldComHandler() {}

// A remote caller on COM1, with the port already open. The handler and interrupt mask from before
// the opening are remembered, so each test that ends the door can check that they are back.
class CallerLine : public DoorInput {
 protected:
  void SetUp() override {
    DoorInput::SetUp();
    // Interrupt 0x0C belongs to IRQ 4, the usual one for COM1. A handler of the test's own makes
    // the restored vector recognisable.
    SetVector(0x0C, OldComHandler);
    // Has to be read before OpenPort, which may change the mask.
    old_mask_ = pc::PicMask();
    line_ = &sim::AttachLine(1);
    ASSERT_TRUE(OpenPort(1, 2400));
    // The base SetUp leaves the door in local mode, where the line would be ignored.
    LocalMode = false;
  }

  // The port is handed back: closed, the old handler and mask in place.
  void ExpectPortRestored() {
    EXPECT_FALSE(PortIsOpen);
    EXPECT_EQ(GetVector(0x0C), &OldComHandler);
    EXPECT_EQ(pc::PicMask(), old_mask_);
  }

  sim::ScriptedLine* line_ = nullptr;
  uint8_t old_mask_ = 0;
};

TEST_F(CallerLine, CallersKeysArriveAndEchoGoesBack) {
  line_->Arrive("hej\r", kSecond);
  CountedString s = CountedString::WithMax(255);
  EXPECT_EQ(sim::Run([&] { InputLine(s, 255, 255, false); }), -1);
  EXPECT_EQ(s.Str(), "hej");
  EXPECT_EQ(line_->SentText(), "hej\r\n");
  EXPECT_EQ(pc::Video.At(1, 1).ch, 'h');
}

TEST_F(CallerLine, LocalKeyComesFirstInTheSameTurn) {
  line_->Arrive("R", kSecond);
  sim::TypeKeys("L", kSecond + 100 * sim::kUsPerMs);
  std::string got;
  EXPECT_EQ(sim::Run([&] {
              // "R" arrived 100 ms before "L", but both are waiting when GetKey first looks. The
              // keyboard is read first, so the result is "LR" and not the order of arrival.
              sim::AdvanceTo(2 * kSecond);  // both wait when the loop first looks
              got += static_cast<char>(GetKey());
              got += static_cast<char>(GetKey());
            }),
            -1);
  EXPECT_EQ(got, "LR");
}

TEST_F(CallerLine, ReceivedZeroIsNoKeyAndDoesNotRestartTheLimit) {
  // The explicit length is needed because "\0" alone would make an empty string. Had the zero at
  // 170 seconds restarted the limit, the warning would be due at 350 and the "x" at 200 would come
  // without bells.
  line_->Arrive(std::string("\0", 1), 170 * kSecond);
  line_->Arrive("x", 200 * kSecond);
  uint8_t key = 0;
  EXPECT_EQ(sim::Run([&] { key = GetKey(); }), -1);
  EXPECT_EQ(key, 'x');
  ASSERT_EQ(door_stream::Bytes(), "\x07\x07\x07");
  EXPECT_LT(EmittedUs(0), 181 * kSecond);
}

TEST_F(CallerLine, LostCarrierEndsWithOneBellAndGivesThePortBack) {
  line_->SetDcd(false, 10 * kSecond);
  EXPECT_EQ(sim::Run([] { GetKey(); }), 0);
  // A single bell, unlike the three of the inactivity warning, which is not due for another 170
  // seconds.
  EXPECT_EQ(door_stream::Bytes(), "\x07");
  EXPECT_GE(sim::NowUs(), 10 * kSecond);
  EXPECT_LT(sim::NowUs(), 10 * kSecond + 2 * kTickUs);
  ExpectPortRestored();
}

TEST_F(CallerLine, InactivityEndGivesThePortBack) {
  EXPECT_EQ(sim::Run([] { GetKey(); }), 0);
  // Checked on the line itself, so the bells, the last one included, went out before the port was
  // closed.
  EXPECT_EQ(line_->SentText(), "\x07\x07\x07\x07");
  ExpectPortRestored();
}

TEST_F(CallerLine, CtrlBreakAtTheConsoleGivesThePortBack) {
  sim::PressCtrlBreak(5 * kSecond);
  // Ctrl-Break ends the door with 255, which tells it from the 0 of a lost carrier or silence; the
  // port has to be handed back on this way out too.
  EXPECT_EQ(sim::Run([] { GetKey(); }), 255);
  ExpectPortRestored();
}

// In local mode the caller's port is never touched, even with a line on it
// that shows no carrier and has bytes waiting.
TEST_F(DoorInput, LocalModeNeverLooksAtThePort) {
  sim::ScriptedLine& line = sim::AttachLine(1);
  line.SetDcd(false);
  line.Arrive("r", kSecond);
  sim::TypeKeys("l", 2 * kSecond);
  // Logging starts after the set-up, so an empty log speaks for the wait in GetKey alone.
  sim::LogPorts(true);
  uint8_t key = 0;
  EXPECT_EQ(sim::Run([&] { key = GetKey(); }), -1);
  EXPECT_EQ(key, 'l');
  EXPECT_TRUE(sim::PortLog().empty());
  EXPECT_FALSE(line.Made());
}

}  // namespace
