#include "platform/posix/host_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

class HostIo : public ::testing::Test {
 protected:
  // Each test starts on a fresh PC (fresh_pc.cpp).
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // A watch that reads what arrives, as a line would.
  void WatchReads() {
    WatchFd(fds_[0], POLLIN, [this](short) {
      char buf[64];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) got_.append(buf, static_cast<size_t>(n));
    });
  }
  int fds_[2] = {-1, -1};
  std::string got_;
};

TEST_F(HostIo, ServiceRunsTheCallbackOfAReadyDescriptorOnly) {
  WatchReads();
  EXPECT_FALSE(ServiceFds(0));
  EXPECT_EQ(got_, "");
  Send("\x13");
  EXPECT_TRUE(ServiceFds(1000));
  EXPECT_EQ(got_, "\x13");
  UnwatchFd(fds_[0]);
  Send("x");
  ServiceFds(0);
  EXPECT_EQ(got_, "\x13");
}

// The set of descriptors a wait polls follows every change of the watches,
// also one made by a callback during a wait.
TEST_F(HostIo, WatchesChangedBetweenWaitsArePolled) {
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  fcntl(other[0], F_SETFL, O_NONBLOCK);
  std::string other_got;
  WatchFd(fds_[0], POLLIN, [&](short) {
    char c;
    while (read(fds_[0], &c, 1) == 1) got_ += c;
    // Handing over to the other descriptor from inside the wait.
    UnwatchFd(fds_[0]);
    WatchFd(other[0], POLLIN, [&](short) {
      char d;
      while (read(other[0], &d, 1) == 1) other_got += d;
    });
  });
  EXPECT_FALSE(ServiceFds(0));
  Send("a");
  ASSERT_EQ(write(other[1], "b", 1), 1);
  EXPECT_TRUE(ServiceFds(1000));
  EXPECT_EQ(got_, "a");
  EXPECT_EQ(other_got, "");
  EXPECT_TRUE(ServiceFds(1000));
  EXPECT_EQ(other_got, "b");
  Send("c");  // no longer watched
  EXPECT_FALSE(ServiceFds(0));
  EXPECT_EQ(got_, "a");
  UnwatchFd(other[0]);
  close(other[0]);
  close(other[1]);
}

// A callback runs at every wait that finds its descriptor ready, however
// often; one that watches its own descriptor anew leaves the new callback in
// place, and one that waits again does not run inside its own wait.
TEST_F(HostIo, ACallbackStaysWatchedAcrossItsOwnRuns) {
  struct Case {
    const char* what;
    bool replace;  // the first run watches the descriptor with a new callback
  };
  for (const Case& c : {Case{"keeps itself", false}, Case{"replaces itself", true}}) {
    SCOPED_TRACE(c.what);
    std::string first, second;
    int depth = 0, deepest = 0;
    auto reader = [this](std::string* into) {
      char buf[16];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) into->append(buf, static_cast<size_t>(n));
    };
    WatchFd(fds_[0], POLLIN, [&, c](short) {
      deepest = std::max(deepest, ++depth);
      ServiceFds(0);  // still ready: its own wait must not run it again
      reader(&first);
      if (c.replace) WatchFd(fds_[0], POLLIN, [&](short) { reader(&second); });
      --depth;
    });
    for (const char* key : {"a", "b", "c"}) {
      Send(key);
      EXPECT_TRUE(ServiceFds(1000));
    }
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(first, c.replace ? "a" : "abc");
    EXPECT_EQ(second, c.replace ? "bc" : "");
    UnwatchFd(fds_[0]);
  }
}

// A look that follows a wait at once may leave what came since to the next
// wait; nothing is lost, and a loop that only looks still gets it.
TEST_F(HostIo, ALookAfterAWaitLosesNothing) {
  WatchReads();
  EXPECT_FALSE(ServiceFds(0));
  Send("k");
  ServiceUntil(0, false);
  ServiceFds(0);
  EXPECT_EQ(got_, "k");
  Send("l");
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    ServiceUntil(0, false);
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while (got_ == "k" && now.tv_sec - start.tv_sec < 2);
  EXPECT_EQ(got_, "kl");
}

// The alarm that ends a timed wait on time is no news afterwards: the next
// wait finds nothing ready.
TEST_F(HostIo, ATimedWaitLeavesNothingReady) {
  WatchReads();
  WaitMs(1);
  EXPECT_FALSE(ServiceFds(0));
  Send("m");
  WaitMs(1);
  EXPECT_EQ(got_, "m");
  EXPECT_FALSE(ServiceFds(0));
}

// A byte that arrives while the program waits (an XOFF while the dog
// types) is serviced during the wait, not after it.
TEST_F(HostIo, WaitMsServicesTheLinesWhileItWaits) {
  WatchReads();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    usleep(20000);
    ssize_t n = write(fds_[1], "\x13", 1);
    _exit(n == 1 ? 0 : 1);
  }
  WaitMs(300);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got_, "\x13");
}

int64_t MonotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

TEST_F(HostIo, WaitMsWaitsAtLeastItsTime) {
  for (int ms : {0, 1, 30}) {
    SCOPED_TRACE(ms);
    TimedWaitReset();  // a wait of its own, following none
    int64_t from = MonotonicUs();
    WaitMs(ms);
    EXPECT_GE(MonotonicUs() - from, ms * 1000LL);
  }
}

// Waits one after another, as the dog types, take their sum from the first
// call: counting each from when the last one was due takes none of them
// short of it.
TEST_F(HostIo, WaitsInARowTakeTheirSum) {
  TimedWaitReset();
  int64_t from = MonotonicUs();
  for (int ms : {30, 1, 0, 30, 20}) WaitMs(ms);
  EXPECT_GE(MonotonicUs() - from, 81 * 1000LL);
}

TEST_F(HostIo, IdleReturnsWhenALineByteArrives) {
  WatchReads();
  Send("k");
  DosIdle();
  EXPECT_EQ(got_, "k");
}

// A hangup is only noted until a wait: a look at the descriptors (the key
// poll between two waits) leaves it for the next one.
TEST_F(HostIo, AHangupWaitsForTheNextWait) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    int calls = 0;
    SetHangupHandler([&calls] { ++calls; });
    InstallSignalHandlers();
    raise(sig);
    EXPECT_TRUE(HangupRequested());
    ServiceUntil(0, false);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(HangupRequested());
    HostIoReset();
    EXPECT_FALSE(HangupRequested());
  }
}

// SIGWINCH and SIGCONT end a long wait at once and go to the resize
// handler there, whether they came while the wait polled or just before it
// began (then they waited, blocked, for the poll).
TEST_F(HostIo, AResizeSignalEndsAWaitAtOnce) {
  struct Case {
    int sig;
    bool during_the_wait;
  };
  for (const Case& c :
       {Case{SIGWINCH, false}, Case{SIGWINCH, true}, Case{SIGCONT, false}, Case{SIGCONT, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "signal " << c.sig << (c.during_the_wait ? " during" : " before"));
    int resizes = 0, hangups = 0;
    SetResizeHandler([&resizes] { ++resizes; });
    SetHangupHandler([&hangups] { ++hangups; });
    InstallSignalHandlers();
    std::thread sender;
    if (c.during_the_wait) {
      sender = std::thread([sig = c.sig] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), sig);  // to the process, as a host sends it
      });
    } else {
      raise(c.sig);
    }
    const int64_t start = MonotonicNs();
    EXPECT_TRUE(ServiceFds(5000));
    const int64_t took_ms = (MonotonicNs() - start) / 1000000;
    if (sender.joinable()) sender.join();
    EXPECT_LT(took_ms, 1000);
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(hangups, 0);
    ServiceFds(0);
    EXPECT_EQ(resizes, 1);
  }
}

void SayRestored() {
  const char msg[] = "port restored\n";
  ssize_t n = write(STDERR_FILENO, msg, sizeof msg - 1);
  (void)n;
}

void SayLineCut() {
  const char msg[] = "line cut\n";
  ssize_t n = write(STDERR_FILENO, msg, sizeof msg - 1);
  (void)n;
}

using HostIoDeathTest = HostIo;

// The host's order to stop ends the program in the wait that takes it,
// however long that wait was to be (the dog types in waits of 150 and 300
// ms): SIGHUP and SIGTERM with 0 after the line is cut, SIGINT as
// Ctrl-Break with 255; the exit procedures run either way. A wait that ran
// out instead says so and ends with 7.
TEST_F(HostIoDeathTest, AStopOrderEndsTheProgramInTheWaitThatTakesIt) {
  struct Case {
    int sig;
    bool during_the_wait;
    bool idle;  // an idle call rather than WaitMs
    int code;
    const char* says;
  };
  const char* hung_up = "^line cut\nport restored\n$";
  const char* broken = "^port restored\n$";
  for (const Case& c :
       {Case{SIGHUP, false, false, 0, hung_up}, Case{SIGHUP, true, false, 0, hung_up},
        Case{SIGTERM, false, false, 0, hung_up}, Case{SIGTERM, true, false, 0, hung_up},
        Case{SIGTERM, true, true, 0, hung_up}, Case{SIGINT, false, false, 255, broken},
        Case{SIGINT, true, false, 255, broken}, Case{SIGINT, true, true, 255, broken}}) {
    SCOPED_TRACE(testing::Message()
                 << "signal " << c.sig << (c.during_the_wait ? " during" : " before")
                 << (c.idle ? " an idle call" : " a wait"));
    EXPECT_EXIT(
        {
          ConsoleGoHeadless();
          SetHangupHandler(SayLineCut);
          InstallSignalHandlers();
          AddExitProc(SayRestored);
          std::thread sender;
          if (c.during_the_wait) {
            sender = std::thread([sig = c.sig] {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              kill(getpid(), sig);
            });
            sender.detach();
          } else {
            raise(c.sig);
          }
          const int64_t until = MonotonicNs() + 10'000'000'000;
          while (MonotonicNs() < until) c.idle ? DosIdle() : WaitMs(10000);
          const char msg[] = "waited out\n";
          ssize_t n = write(STDERR_FILENO, msg, sizeof msg - 1);
          (void)n;
          std::_Exit(7);
        },
        ::testing::ExitedWithCode(c.code), c.says);
  }
}

// While the exit procedures run, their own waits take no order: the program
// ends with the code it was ending with.
TEST_F(HostIoDeathTest, AStopOrderDuringTheExitProceduresChangesNothing) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          ConsoleGoHeadless();
          SetHangupHandler(SayLineCut);
          InstallSignalHandlers();
          AddExitProc(SayRestored);
          static int sent;
          sent = sig;
          AddExitProc([] {
            raise(sent);
            WaitMs(20);
          });
          ExitProgram(3);
        },
        ::testing::ExitedWithCode(3), "^port restored\n$");
  }
}

// With no hangup handler, a hangup ends the program with exit code 0,
// after the exit procedures.
TEST_F(HostIoDeathTest, UnhandledHangupRunsExitProcsThenZero) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          ConsoleGoHeadless();
          InstallSignalHandlers();
          AddExitProc(SayRestored);
          raise(sig);
          WaitMs(5000);
        },
        ::testing::ExitedWithCode(0), "port restored");
  }
}

TEST_F(HostIoDeathTest, SigintIsCtrlBreak) {
  EXPECT_EXIT(
      {
        ConsoleGoHeadless();
        InstallSignalHandlers();
        AddExitProc(SayRestored);
        raise(SIGINT);
        ConsoleKeyPressed();
      },
      ::testing::ExitedWithCode(255), "port restored");
}

void SayCrashRestored() {
  const char msg[] = "line restored\n";
  ssize_t n = write(STDERR_FILENO, msg, sizeof msg - 1);
  (void)n;
}

TEST_F(HostIoDeathTest, CrashSignalRunsTheCrashRestoresThenDies) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          InstallSignalHandlers();
          AddCrashRestore(SayCrashRestored);
          raise(sig);
        },
        ::testing::KilledBySignal(sig), "line restored");
  }
}

// Headless, a fatal-error report goes to standard error as UTF-8; other
// ways out leave standard error alone.
TEST_F(HostIoDeathTest, HeadlessFatalReportGoesToStandardError) {
  auto show = [] {
    ConsoleGoHeadless();
    ConsoleClear();
    for (char c : std::string("-GURU-MEDiTATiON\r\n\r\nDOOR.SYS saknas p\x86 node 1"))
      ConsoleWrite(static_cast<uint8_t>(c));
  };
  EXPECT_EXIT(
      {
        show();
        ExitProgram(99);
      },
      ::testing::ExitedWithCode(99), "-GURU-MEDiTATiON\nDOOR.SYS saknas p\xC3\xA5 node 1\n");
  EXPECT_EXIT(
      {
        show();
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace posix
