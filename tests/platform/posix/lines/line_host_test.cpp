#include "platform/posix/lines/line_host.h"

#include "platform/posix/host_calls.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/lines/line_open.h"
#include "platform/posix/lines/line_tty.h"
#include "platform/posix/recording_pins.h"
#include "platform/posix/socket_pair_line.h"

namespace posix {
namespace {

using namespace std::string_literals;

// The caller's end of a line: a socket pair, the door's end handed over as
// an inherited descriptor.
class SocketLine : public testing::Test {
 protected:
  void SetUp() override {
    HostLinesReset();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void TearDown() override {
    line_.reset();
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
    HostLinesReset();
  }
  void Open(const char* text) {
    std::string error;
    auto setting = ParseLineSetting(text, error);
    ASSERT_TRUE(setting) << error;
    setting->fd = fds_[0];
    line_ = OpenLine(*setting, error, nullptr);
    ASSERT_TRUE(line_) << error;
  }
  void CallerSends(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string CallerReceives() {
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{fds_[1], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return got;
      ssize_t n = read(fds_[1], buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  // Polls as the UART does, sleeping on the wake descriptor as an idle
  // wait would, until `want` bytes came; the turns are bounded.
  void PollUntil(size_t want) {
    for (int turn = 0; turn < 1000 && pins_.received.size() < want; ++turn) {
      line_->Poll(pins_);
      if (pins_.received.size() >= want) break;
      pollfd p[2] = {{line_->WakeFd(), POLLIN, 0}, {fds_[0], POLLIN, 0}};
      poll(p, 2, 1000);
    }
  }
  void CallerHangsUp() {
    close(fds_[1]);
    fds_[1] = -1;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<HostLine> line_;
  RecordingPins pins_;
};

TEST_F(SocketLine, BytesArriveOneAPollWithEnterAsOneCr) {
  Open("fd:0");
  CallerSends("ab\r\ncd\r\0e"s);
  line_->Poll(pins_);
  EXPECT_EQ(pins_.received, "a");  // the UART holds one byte at a time
  PollUntil(7);
  EXPECT_EQ(pins_.received, "ab\rcd\re");
  EXPECT_TRUE(pins_.status.dcd);
  EXPECT_TRUE(pins_.status.cts);
}

TEST_F(SocketLine, HangUpDropsCarrierAfterTheLastBytes) {
  Open("fd:0");
  CallerSends("EXIT\r");
  CallerHangsUp();
  line_->Poll(pins_);
  EXPECT_TRUE(pins_.status.dcd);  // what was sent before the hang-up comes first
  PollUntil(5);
  line_->Poll(pins_);
  EXPECT_EQ(pins_.received, "EXIT\r");
  EXPECT_FALSE(pins_.status.dcd);
  EXPECT_FALSE(line_->WantsInput());
  line_->Transmit('x');  // nobody hears it, nothing breaks
  EXPECT_TRUE(line_->TransmitReady());
}

TEST_F(SocketLine, CutCarrierDropsDcdAtOnce) {
  Open("fd:0");
  line_->Poll(pins_);
  EXPECT_TRUE(pins_.status.dcd);
  LinesCutCarrier();
  line_->Poll(pins_);
  EXPECT_FALSE(pins_.status.dcd);
}

TEST_F(SocketLine, TelnetOffersAtFirstWaitAndAnswers) {
  Open("fd:0,telnet");
  line_->Flush();
  EXPECT_EQ(CallerReceives(), "\xFF\xFB\x01\xFF\xFB\x03");
  CallerSends("\xFF\xFD\x01\xFF\xFD\x18hi");
  PollUntil(2);
  EXPECT_EQ(pins_.received, "hi");
  line_->Flush();
  EXPECT_EQ(CallerReceives(), "\xFF\xFC\x18");
}

TEST_F(SocketLine, SentBytesReachTheCallerEncoded) {
  const struct {
    const char* text;
    std::string door;
    std::string caller;
  } cases[] = {
      {"fd:0", "a\xFF\r\n\x84\r", "a\xFF\r\n\x84\r"},
      {"fd:0,telnet", "a\xFF\r\n\rb",
       "\xFF\xFB\x01\xFF\xFB\x03"
       "a\xFF\xFF\r\n\r\0b"s},
      {"fd:0,utf8", "\x84\x1B[m", "\xC3\xA4\x1B[m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    Open(c.text);
    for (char b : c.door) line_->Transmit(static_cast<uint8_t>(b));
    line_->Flush();
    EXPECT_EQ(CallerReceives(), c.caller);
  }
}

// Every wait flushes the line first, and a waiting door serves a settled
// line again only when something moved it: a flush with nothing to send
// must be no change, or every idle wake-up would serve the line.
TEST_F(SocketLine, AFlushWithNothingToSendIsNoChange) {
  for (const char* text : {"fd:0", "fd:0,telnet"}) {
    SCOPED_TRACE(text);
    TearDown();
    SetUp();
    Open(text);
    line_->Flush();  // telnet's offers
    CallerReceives();
    line_->Poll(pins_);
    ASSERT_TRUE(line_->Settled());
    const uint64_t settled = line_->Changes();
    for (int i = 0; i < 3; ++i) line_->Flush();
    EXPECT_EQ(line_->Changes(), settled);
    line_->Transmit('a');
    const uint64_t sent = line_->Changes();
    EXPECT_NE(sent, settled);
    line_->Flush();
    EXPECT_NE(line_->Changes(), sent) << "the write of what was sent";
    EXPECT_EQ(CallerReceives(), "a");
  }
}

// The start of a UTF-8 sequence at the end of what came waits for its rest
// only briefly: with nothing more from the caller, the line's polls let it
// go as the code-page-437 byte it is, and the line is not quiet meanwhile.
TEST_F(SocketLine, AHeldSequenceStartGoesOnWithoutAnotherRead) {
  Open("fd:0");
  CallerSends("\xC3\xA5\xC3");
  PollUntil(1);
  EXPECT_EQ(pins_.received, "\x86");
  line_->Poll(pins_);
  EXPECT_EQ(pins_.received, "\x86") << "the rest may still come";
  EXPECT_FALSE(line_->Quiet());
  usleep(150'000);
  PollUntil(2);
  EXPECT_EQ(pins_.received, "\x86\xC3");
  EXPECT_TRUE(line_->Quiet());
}

TEST_F(SocketLine, CallerWhoNeverStopsSendingKeepsTheQueueSmall) {
  Open("fd:0");
  // One byte a microsecond, so that many bytes pass in little time.
  line_->SetLineSettings({10'000'000, 8, 'N', 1});
  std::string sent;
  for (int i = 0; sent.size() < 100'000; ++i) sent += static_cast<char>('a' + i % 26);
  size_t written = 0;
  size_t largest = 0;
  for (int turn = 0; turn < 2'000'000 && pins_.received.size() < sent.size(); ++turn) {
    // The caller stays well ahead of the UART: the queue never runs empty.
    if (written < sent.size() && written - pins_.received.size() < 16'384) {
      CallerSends(sent.substr(written, 8192));
      written = std::min(sent.size(), written + 8192);
    }
    line_->Poll(pins_);
    largest = std::max(largest, line_->RxQueueBytes());
  }
  EXPECT_EQ(pins_.received, sent);
  EXPECT_LE(largest, 2 * kRxCap + 1024) << "the queue grew with what was delivered";
}

// A telnet caller asking for options the door refuses, read after read,
// and reading nothing: the answers fill the out-buffer, and then the line
// stops reading, so that the caller is held back in the kernel and the
// door's memory does not follow what it sends.
TEST_F(SocketLine, NegotiationFloodFromACallerWhoNeverReadsIsHeldBack) {
  Open("fd:0,telnet");
  int small = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(fds_[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK), 0);
  std::string ask;
  for (int i = 0; i < 50; ++i) ask += "\xFF\xFD\x05\xFF\xFB\x05";  // DO 5, WILL 5
  size_t largest = 0;
  size_t sent = 0;
  bool held_back = false;
  for (int turn = 0; turn < 200'000 && !held_back; ++turn) {
    ssize_t n = write(fds_[1], ask.data(), ask.size());
    if (n > 0) sent += static_cast<size_t>(n);
    line_->Poll(pins_);
    line_->Flush();
    largest = std::max(largest, line_->Pending());
    held_back = n < 0 && errno == EAGAIN && !line_->WantsInput();
  }
  ASSERT_TRUE(held_back) << "after " << sent << " bytes";
  EXPECT_EQ(pins_.received, "");
  EXPECT_GE(line_->Pending(), kTxCap);
  EXPECT_LE(largest, kTxCap + 1024) << "the answers grew past the bound";
  // The line stays held back: it reads nothing more while nothing is taken.
  for (int turn = 0; turn < 100; ++turn) {
    line_->Poll(pins_);
    line_->Flush();
  }
  EXPECT_FALSE(line_->WantsInput());
  EXPECT_LE(line_->Pending(), largest);
  EXPECT_TRUE(pins_.status.dcd) << "a stalled peer is lost only after its bound";
}

TEST_F(SocketLine, SlowCallerKeepsTransmitBusyWithoutBlocking) {
  Open("fd:0");
  int small = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  size_t sent = 0;
  while (line_->TransmitReady() && sent < 10'000'000) {
    line_->Transmit('x');
    ++sent;
  }
  ASSERT_FALSE(line_->TransmitReady());
  std::string got;
  for (int turn = 0; turn < 10000 && got.size() < sent; ++turn) {
    got += CallerReceives();
    line_->Flush();
  }
  EXPECT_EQ(got, std::string(sent, 'x'));
  EXPECT_TRUE(line_->TransmitReady());
}

// Each write of the door's is one packet at the caller's end, so that a
// test sees how the door cut its output.
class TelnetLineEnds : public testing::Test {
 protected:
  static HostLineSetup Telnet() {
    HostLineSetup setup;
    setup.coding.framing = FramingKind::kTelnet;
    setup.coding.hold_us = 20'000;
    return setup;
  }
  void SetUp() override {
    ASSERT_TRUE(pair_.Ok());
    line_->Flush();
    Packets();  // the telnet offer
  }
  void Send(const std::string& door) {
    for (char c : door) line_->Transmit(static_cast<uint8_t>(c));
  }
  std::vector<std::string> Packets() {
    std::vector<std::string> got;
    char buf[8192];
    ssize_t n;
    while ((n = recv(pair_.Caller(), buf, sizeof buf, 0)) > 0) got.emplace_back(buf, n);
    return got;
  }
  SocketPairLine pair_{SOCK_SEQPACKET, Telnet()};
  HostLine* line_ = &pair_.Line();
};

TEST_F(TelnetLineEnds, ALineEndIsCrLfAndABurstOneWrite) {
  Send("Hejsan hej!\r\n\r\n\x1b[0;37m");
  EXPECT_TRUE(Packets().empty()) << "written before the wait";
  line_->Flush();
  EXPECT_EQ(Packets(), std::vector<std::string>{"Hejsan hej!\r\n\r\n\x1b[0;37m"});
}

TEST_F(TelnetLineEnds, ACrFollowedBySomethingElseIsCrNul) {
  Send("a\rb\r\r\n\xff");
  line_->Flush();
  EXPECT_EQ(Packets(), std::vector<std::string>{"a\r\0b\r\0\r\n\xff\xff"s});
}

TEST_F(TelnetLineEnds, AFullCollectionNeverCutsALineEnd) {
  // The CR falls on the last byte the collection takes.
  Send(std::string(kTxCap - 1, 'x') + "\r\n" + "y");
  line_->Flush();
  std::string all;
  for (const std::string& p : Packets()) all += p;
  EXPECT_EQ(all, std::string(kTxCap - 1, 'x') + "\r\ny");
}

TEST_F(TelnetLineEnds, AWaitBetweenCrAndLfKeepsTheLineEnd) {
  // XOFF from the caller can hold the door between the two.
  Send("a\r");
  line_->Flush();
  EXPECT_FALSE(line_->Quiet()) << "a held CR must be seen to";
  Send("\n");
  line_->Flush();
  EXPECT_EQ(Packets(), (std::vector<std::string>{"a", "\r\n"}));
  EXPECT_TRUE(line_->Quiet());
}

TEST_F(TelnetLineEnds, ACrLeftAloneGoesAsCrNulAfterItsHold) {
  Send("a\r");
  line_->Flush();
  usleep(25'000);  // longer than the hold the line was set up with
  line_->Flush();
  EXPECT_EQ(Packets(), (std::vector<std::string>{"a", "\r\0"s}));
  EXPECT_TRUE(line_->Quiet());
}

// Pins that take a byte only when told to, as a UART whose program has not
// read the last one yet.
class SlowPins : public RecordingPins {
 public:
  bool ReceiverFull() const override { return full; }
  void Receive(uint8_t c) override {
    RecordingPins::Receive(c);
    at_us.push_back(MonotonicUs());
  }
  bool full = false;
  std::vector<int64_t> at_us;
};

TEST_F(SocketLine, BytesNeverComeBeforeTheirCharacterTime) {
  Open("fd:0");
  line_->SetLineSettings({19200, 8, 'N', 1});  // 521 us a character
  const std::string paste(200, 'p');
  int64_t sent_us = MonotonicUs();
  CallerSends(paste);
  SlowPins pins;
  for (int turn = 0; turn < 100000 && pins.received.size() < paste.size(); ++turn) {
    line_->Poll(pins);
    pollfd p{line_->WakeFd(), POLLIN, 0};
    poll(&p, 1, 100);
  }
  ASSERT_EQ(pins.received, paste);
  // Byte i falls due i character times after the paste came; one that came
  // late lets the next ones catch up, never by more than the catch-up.
  for (size_t i = 1; i < pins.at_us.size(); ++i) {
    int64_t line_us = static_cast<int64_t>(i) * 521;
    ASSERT_GE(pins.at_us[i] - sent_us, line_us) << "byte " << i;
    ASSERT_GE(pins.at_us[i] - pins.at_us[0], line_us - kRxCatchUpUs) << "byte " << i;
  }
}

// The line's time, stopped where the test puts it: a test that slept
// instead could be held past the catch-up by a busy machine.
int64_t stopped_clock_us = 0;
int64_t StoppedClock() {
  return stopped_clock_us;
}

TEST_F(SocketLine, ALateProgramGetsTheBytesThatFellDueOneAtATime) {
  Open("fd:0");
  // The line's wake-up is a timer on the real clock, armed for the time its
  // own clock gives: with that clock a second behind the real one, every
  // wake-up the line arms is due at once, so whether one is armed shows the
  // moment it is, however fast or slow the test runs.
  stopped_clock_us = MonotonicUs() - 1'000'000;
  line_->SetClock(StoppedClock);
  line_->SetLineSettings({115200, 8, 'N', 1});  // 87 us a character
  CallerSends("abcdefghij");
  SlowPins pins;
  line_->Poll(pins);
  ASSERT_EQ(pins.received, "a");
  line_->Poll(pins);
  EXPECT_EQ(pins.received, "a") << "the next byte before its character time";
  // The program is late: every byte has fallen due, within the catch-up.
  stopped_clock_us += 9 * 87 + kRxCatchUpUs / 2;
  pins.full = true;  // ... but it has not read the last one yet
  for (int i = 0; i < 10; ++i) line_->Poll(pins);
  EXPECT_EQ(pins.received, "a") << "a byte the UART still held was overrun";
  // The wake-up for the next byte fires once, and no more while the
  // program has the last one to read.
  pollfd wake{line_->WakeFd(), POLLIN, 0};
  uint64_t expirations = 0;
  ASSERT_EQ(poll(&wake, 1, 0), 1) << "no wake-up for the byte that fell due";
  ASSERT_EQ(read(wake.fd, &expirations, sizeof expirations), 8);
  line_->Poll(pins);
  EXPECT_EQ(poll(&wake, 1, 0), 0) << "a wait would keep waking for nothing";
  // Each byte as soon as the one before it was read, not a character time
  // later: the line keeps its rate however late the program came.
  for (int i = 0; i < 9; ++i) {
    pins.full = false;
    line_->Poll(pins);
    pins.full = true;
  }
  EXPECT_EQ(pins.received, "abcdefghij");
}

TEST_F(SocketLine, ACallerFarAheadIsHeldBackInTheKernel) {
  Open("fd:0");
  line_->SetLineSettings({300, 8, 'N', 1});
  int flags = fcntl(fds_[1], F_GETFL);
  ASSERT_EQ(fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK), 0);
  // The caller pastes far more than the line takes in its time.
  std::string chunk(4096, 'z');
  size_t sent = 0;
  for (int turn = 0; turn < 10000; ++turn) {
    ssize_t n = write(fds_[1], chunk.data(), chunk.size());
    if (n > 0) sent += static_cast<size_t>(n);
    line_->Poll(pins_);
    if (n < 0 && errno == EAGAIN && !line_->WantsInput()) break;
  }
  // The line read what its queue takes and no more; the rest waits in the
  // kernel, and the caller's own writes block: nothing is lost, and the
  // door holds at most one queue of the caller's bytes.
  EXPECT_FALSE(line_->WantsInput());
  EXPECT_LE(line_->RxQueueBytes(), kRxCap + 1024);
  int unread = 0;
  ASSERT_EQ(ioctl(fds_[0], FIONREAD, &unread), 0);
  EXPECT_GT(unread, 0);
  EXPECT_EQ(line_->RxQueueBytes() + static_cast<size_t>(unread), sent);
}

TEST_F(SocketLine, DescriptorFlagsComeBackWhenTheLineGoes) {
  int before = fcntl(fds_[0], F_GETFL);
  ASSERT_EQ(before & O_NONBLOCK, 0);
  Open("fd:0");
  EXPECT_NE(fcntl(fds_[0], F_GETFL) & O_NONBLOCK, 0);
  line_.reset();
  EXPECT_EQ(fcntl(fds_[0], F_GETFL), before);
  EXPECT_NE(fcntl(fds_[0], F_GETFD), -1);  // inherited: not closed
}

// Standard input and output handed over as one pty or socket are two
// descriptors of one open file, and its flags are shared: the flags kept
// for the second must be the ones from before the first was changed.
TEST_F(SocketLine, OneOpenFileUnderTwoDescriptorsComesBackBlocking) {
  const int before = fcntl(fds_[0], F_GETFL);
  ASSERT_EQ(before & O_NONBLOCK, 0);
  const int other = dup(fds_[0]);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(FdSetNonBlocking({fds_[0], other}));
  EXPECT_NE(fcntl(other, F_GETFL) & O_NONBLOCK, 0);
  FdRestore(fds_[0]);
  FdRestore(other);
  EXPECT_EQ(fcntl(fds_[0], F_GETFL), before);
  ASSERT_TRUE(FdSetNonBlocking({fds_[0], other}));
  FdRestoreAll();  // as a crash or signal handler puts them back
  EXPECT_EQ(fcntl(other, F_GETFL), before);
  FdRestore(fds_[0]);  // forgotten, for the descriptors' next use
  FdRestore(other);
  close(other);
}

// A host's TCP socket handed over (fd:N, or standard input and output)
// goes on carrying the host's own output after the door: Nagle's algorithm
// is off while the door has it, for each key, and as the host had it after
// the line or the exit procedure.
TEST(OpenLine, AHandedOverTcpSocketGetsItsNoDelayBack) {
  for (bool by_exit : {false, true}) {
    SCOPED_TRACE(by_exit ? "exit procedure" : "line let go");
    HostLinesReset();
    std::string error;
    int listener = ListenSocket("127.0.0.1", 0, nullptr, error);
    ASSERT_GE(listener, 0) << error;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int host = accept(listener, nullptr, nullptr);
    ASSERT_GE(host, 0);
    close(listener);
    const auto no_delay = [host] {
      int on = -1;
      socklen_t size = sizeof on;
      return getsockopt(host, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 ? on : -1;
    };
    ASSERT_EQ(no_delay(), 0);
    auto setting = ParseLineSetting(("fd:" + std::to_string(host)).c_str(), error);
    ASSERT_TRUE(setting) << error;
    auto line = OpenLine(*setting, error, nullptr);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(no_delay(), 1);
    if (by_exit) {
      LinesAtExit();
    } else {
      line.reset();
    }
    EXPECT_EQ(no_delay(), 0);
    line.reset();
    HostLinesReset();
    close(caller);
    close(host);
  }
}

TEST(OpenLine, LinesThatCannotOpenSayWhy) {
  std::string listen_error;
  int in_use = ListenSocket("127.0.0.1", 0, nullptr, listen_error);
  ASSERT_GE(in_use, 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(in_use, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string busy = "listen:" + std::to_string(ntohs(addr.sin_port));
  // Handles that are no connection: a file, a directory.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::string in_file = "fd:" + std::to_string(fileno(file));
  const std::string in_dir = "fd:" + std::to_string(dir);
  const char* const texts[] = {"/nonexistent/ttyS9", "/dev/null",     "fd:987",
                               busy.c_str(),         in_file.c_str(), in_dir.c_str()};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string error;
    auto setting = ParseLineSetting(text, error);
    ASSERT_TRUE(setting);
    EXPECT_EQ(OpenLine(*setting, error, [] { return false; }), nullptr);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(std::ftell(file), 0) << "the file was written";
  std::fclose(file);
  close(dir);
  close(in_use);
}

// A host that starts the door with standard input closed: the number goes
// to /dev/null, not to the next descriptor the door opens (its own pipe,
// which the stdio line would read as the caller), and the stdio line says
// it was not open. In a child, whose descriptors the test may close.
TEST(OpenLine, StdioClosedAtTheStartIsNoLine) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDIN_FILENO);
    GuardStandardFds();
    int bits = 0;
    if (fcntl(STDIN_FILENO, F_GETFD) < 0) bits |= 1;
    if (!StandardFdWasClosed(STDIN_FILENO) || StandardFdWasClosed(STDOUT_FILENO)) bits |= 2;
    int fds[2];
    if (pipe(fds) != 0 || fds[0] < 3) bits |= 4;
    std::string error;
    auto setting = ParseLineSetting("stdio", error);
    if (!setting || OpenLine(*setting, error, nullptr) != nullptr ||
        error != "descriptor 0: not open when the door started")
      bits |= 8;
    _exit(bits);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not reopened, 2: not remembered, 4: a new "
                                       "descriptor took its number, 8: the line opened";
}

// listen: on a host's name looks it up as connect: does, a wait that is
// given up ending the lookup; the name found, the door listens on it.
TEST(OpenLine, ListenLooksItsNameUpWithinABound) {
  std::string error;
  EXPECT_EQ(ListenSocket(
                "localhost", 0, [] { return false; }, error),
            -1);
  EXPECT_EQ(error, "localhost: gave up looking the name up");
  int asked = 0;
  int listener = ListenSocket(
      "localhost", 0, [&] { return ++asked > 0; }, error);
  ASSERT_GE(listener, 0) << error;
  EXPECT_GE(asked, 1) << "the name went to the bounded lookup";
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_TRUE(addr.ss_family == AF_INET || addr.ss_family == AF_INET6);
  close(listener);
}

// A listen: setting on a port that was free a moment ago, and its address.
std::optional<LineSetting> FreeListenSetting(sockaddr_in& addr) {
  std::string error;
  int probe = ListenSocket("127.0.0.1", 0, nullptr, error);
  if (probe < 0) return std::nullopt;
  socklen_t len = sizeof addr;
  const bool named = getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(probe);  // a free port, as far as anyone knows
  if (!named) return std::nullopt;
  return ParseLineSetting(("listen:" + std::to_string(ntohs(addr.sin_port))).c_str(), error);
}

// A listen: line takes one caller. Once it is taken, it holds no listener:
// a caller who dials the port meanwhile is refused rather than left
// waiting, and the door a host starts next on the same port can listen
// there while the first one's call goes on.
TEST(OpenLine, ListenTakesOneCaller) {
  HostLinesReset();
  std::string error;
  sockaddr_in addr{};
  auto setting = FreeListenSetting(addr);
  ASSERT_TRUE(setting);
  int caller = -1;
  int waits = 0;
  auto line = OpenLine(*setting, error, [&] {
    if (++waits == 2) {  // the caller dials while the door waits
      caller = socket(AF_INET, SOCK_STREAM, 0);
      connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    return waits < 100;
  });
  ASSERT_TRUE(line) << error;
  int late = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(late, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(late);
  int next_door = ListenSocket("127.0.0.1", ntohs(addr.sin_port), nullptr, error);
  EXPECT_GE(next_door, 0) << error;
  if (next_door >= 0) close(next_door);
  line->Flush();
  char buf[16];
  ASSERT_EQ(read(caller, buf, sizeof buf), 6);  // the telnet offer
  RecordingPins pins;
  line->Poll(pins);
  EXPECT_TRUE(pins.status.dcd);
  close(caller);
  for (int turn = 0; turn < 100 && pins.status.dcd; ++turn) {
    pollfd p{line->InFd(), POLLIN, 0};
    poll(&p, 1, 100);
    line->Poll(pins);
  }
  EXPECT_FALSE(pins.status.dcd);
}

// A pty as a device path: raw while open, its settings back afterwards,
// and without modem lines the carrier follows the other side.
class PtyDevice : public testing::Test {
 protected:
  void SetUp() override {
    HostLinesReset();
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    std::string error;
    auto setting = ParseLineSetting(name, error);
    ASSERT_TRUE(setting) << error;
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    line_ = OpenLine(*setting, error, nullptr);
    ASSERT_TRUE(line_) << error;
  }
  void TearDown() override {
    line_.reset();
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void PollWhile(const std::function<bool()>& more) {
    for (int turn = 0; turn < 100 && more(); ++turn) {
      line_->Poll(pins_);
      pollfd p[2] = {{line_->WakeFd(), POLLIN, 0}, {line_->InFd(), POLLIN, 0}};
      poll(p, 2, 100);
    }
    line_->Poll(pins_);
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
  std::unique_ptr<HostLine> line_;
  RecordingPins pins_;
};

TEST_F(PtyDevice, RawWhileOpenAndAsFoundAfterwards) {
  ASSERT_NE(before_.c_lflag & ECHO, 0u);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  line_->SetLineSettings({19200, 8, 'N', 1});
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B19200));
  line_.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before_));
}

TEST_F(PtyDevice, CarrierFollowsTheOtherSide) {
  ASSERT_EQ(write(master_, "k\r\n", 3), 3);
  PollWhile([&] { return pins_.received.size() < 2; });
  EXPECT_EQ(pins_.received, "k\r");
  EXPECT_TRUE(pins_.status.cts);
  EXPECT_TRUE(pins_.status.dcd);
  line_->Transmit('\x84');
  line_->Flush();
  char got = 0;
  ASSERT_EQ(read(master_, &got, 1), 1);
  EXPECT_EQ(got, '\x84');
  close(master_);
  master_ = -1;
  PollWhile([&] { return pins_.status.dcd; });
  EXPECT_FALSE(pins_.status.dcd);
}

// A BBS hands its pty over in line mode with echo on: an inherited terminal
// is raw while the door runs, and as it was found on every way out, the
// exit procedure included (it runs while the line still stands).
TEST(InheritedTty, RawWhileOpenAndAsFoundAfterTheLineOrTheExit) {
  for (bool by_exit : {false, true}) {
    SCOPED_TRACE(by_exit ? "exit procedure" : "line let go");
    HostLinesReset();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & (ECHO | ICANON), 0u);
    int flags_before = fcntl(slave, F_GETFL);
    std::string error;
    auto setting = ParseLineSetting(("fd:" + std::to_string(slave)).c_str(), error);
    ASSERT_TRUE(setting) << error;
    auto line = OpenLine(*setting, error, nullptr);
    ASSERT_TRUE(line) << error;
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    if (by_exit) {
      LinesAtExit();
    } else {
      line.reset();
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(fcntl(slave, F_GETFL), flags_before);
    line.reset();
    HostLinesReset();
    close(master);
    close(slave);
  }
}

}  // namespace
}  // namespace posix
