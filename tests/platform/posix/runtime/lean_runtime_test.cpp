// Each way into the lean program's runtime ends the probe as an uncaught
// exception would: one line on standard error naming the exception and its
// what(), formatted where the library formats it, nothing on standard
// output, and death by SIGABRT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace {

struct Ending {
  std::string out;
  std::string err;
  int status = 0;
  bool ended = false;
};

// Runs the probe on WAY, without a core file, and reads both its outputs
// until it ends. A probe that takes longer than a start and an abort can
// take (2 s) is killed and counts as not ended.
Ending RunProbe(const std::string& way) {
  Ending ending;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return ending;
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execl(LEAN_RUNTIME_PROBE, LEAN_RUNTIME_PROBE, way.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&ending.out, &ending.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  waitpid(pid, &ending.status, 0);
  ending.ended = open == 0;
  return ending;
}

struct WayCase {
  const char* name;    // the probe's way
  std::string report;  // standard error, whole
};

void PrintTo(const WayCase& c, std::ostream* os) {
  *os << c.name;
}

class LeanRuntime : public testing::TestWithParam<WayCase> {};

TEST_P(LeanRuntime, ReportsTheExceptionAndAborts) {
  const WayCase& c = GetParam();
  const Ending ending = RunProbe(c.name);
  ASSERT_TRUE(ending.ended) << c.name << ": the probe did not end within 2 s";
  EXPECT_EQ(ending.err, c.report);
  EXPECT_EQ(ending.out, "") << "nothing is printed after the runtime ends the program";
  ASSERT_TRUE(WIFSIGNALED(ending.status)) << c.name << ": exit status " << ending.status;
  EXPECT_EQ(WTERMSIG(ending.status), SIGABRT);
}

const std::string kOut = "vuffel: std::out_of_range: ";

INSTANTIATE_TEST_SUITE_P(
    Ways, LeanRuntime,
    testing::Values(
        // The library's calls as a program makes them.
        WayCase{"bitset_to_ulong", "vuffel: std::overflow_error: _Base_bitset::_M_do_to_ulong\n"},
        WayCase{"string_at",
                kOut + "basic_string::at: __n (which is 5) >= this->size() (which is 3)\n"},
        WayCase{"vector_at",
                kOut + "vector::_M_range_check: __n (which is 7) >= this->size() (which is 2)\n"},
        WayCase{"vector_reserve", "vuffel: std::length_error: vector::reserve\n"},
        WayCase{"stoi_word", "vuffel: std::invalid_argument: stoi\n"},
        WayCase{"stoi_range", kOut + "stoi\n"},
        WayCase{"operator_new", "vuffel: std::bad_alloc: out of memory\n"},
        WayCase{"new_array", "vuffel: std::bad_alloc: out of memory\n"},
        WayCase{"empty_function", "vuffel: std::bad_function_call\n"},
        WayCase{"dynamic_cast", "vuffel: std::bad_cast\n"},
        WayCase{"typeid_null", "vuffel: std::bad_typeid\n"},
        // Every helper as the library's templates call it.
        WayCase{"bad_exception", "vuffel: std::bad_exception\n"},
        WayCase{"bad_alloc", "vuffel: std::bad_alloc: out of memory\n"},
        WayCase{"bad_array_new_length", "vuffel: std::bad_array_new_length\n"},
        WayCase{"bad_cast", "vuffel: std::bad_cast\n"},
        WayCase{"bad_typeid", "vuffel: std::bad_typeid\n"},
        WayCase{"logic_error", "vuffel: std::logic_error: basic_string: construction from null\n"},
        WayCase{"domain_error", "vuffel: std::domain_error: domain\n"},
        WayCase{"invalid_argument", "vuffel: std::invalid_argument: bitset::_M_copy_from_ptr\n"},
        WayCase{"length_error", "vuffel: std::length_error: basic_string::_M_create\n"},
        WayCase{"out_of_range", kOut + "bitset::set\n"},
        WayCase{"out_of_range_fmt",
                kOut + "basic_string::substr: __pos (which is 9) > this->size() (which is 4)\n"},
        // A formatted message is cut at 767 characters, the line kept whole.
        WayCase{"out_of_range_fmt_long", kOut + std::string(767, 'x') + "\n"},
        WayCase{"runtime_error", "vuffel: std::runtime_error: runtime\n"},
        WayCase{"range_error", "vuffel: std::range_error: wstring_convert::from_bytes\n"},
        WayCase{"overflow_error", "vuffel: std::overflow_error: _Base_bitset::_M_do_to_ullong\n"},
        WayCase{"underflow_error", "vuffel: std::underflow_error: underflow\n"},
        WayCase{"ios_failure",
                "vuffel: std::ios_base::failure: basic_ios::clear: iostream error\n"},
        WayCase{"ios_failure_errno",
                "vuffel: std::ios_base::failure: basic_filebuf::underflow: Input/output error\n"},
        WayCase{"system_error", "vuffel: std::system_error: No such file or directory\n"},
        WayCase{"future_error", "vuffel: std::future_error: Broken promise\n"},
        WayCase{"future_error_unknown", "vuffel: std::future_error: Unknown error\n"},
        WayCase{"bad_function_call", "vuffel: std::bad_function_call\n"},
        WayCase{"regex_error",
                "vuffel: std::regex_error: Mismatched '(' and ')' in regular expression\n"},
        WayCase{"regex_error_null",
                "vuffel: std::regex_error: Unexpected null character in regular expression\n"},
        WayCase{"cxa_bad_array_new_length", "vuffel: std::bad_array_new_length\n"}),
    CaseName());

}  // namespace
