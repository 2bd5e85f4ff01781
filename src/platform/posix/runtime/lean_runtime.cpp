// What the C++ library needs from the program when the program is built
// without exceptions and with the library linked in (the lean build of
// src/CMakeLists.txt): memory from malloc, and the calls that the library's
// templates and the compiler make where they would throw. Nothing in the
// program catches an exception, so each of those ends it as an uncaught
// exception would: the exception's type and what() on standard error, then
// SIGABRT (the crash handler gives the sysop's terminal back). Defining them
// here keeps the library's exception runtime, its unwinder and its demangler
// out of the program: about 60 KiB of code that every node's process would
// otherwise map.
//
// Every helper of a library object is defined, never a few of them: the
// linker takes an archive member whole, so one helper left to the library
// would bring its member in and clash with the others defined here.
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <regex>

namespace {

// Appends text to a line being built, cutting it at the line's end.
void Append(char* line, std::size_t size, std::size_t& used, const char* text) {
  std::size_t n = std::strlen(text);
  if (n > size - 1 - used) n = size - 1 - used;
  std::memcpy(line + used, text, n);
  used += n;
  line[used] = '\0';
}

// "vuffel: TYPE: WHAT" (or "vuffel: TYPE" without a what) as one write(2),
// not stdio: memory may be what ran out.
[[noreturn]] void Fail(const char* type, const char* what = nullptr) {
  char line[1024];
  std::size_t used = 0;
  line[0] = '\0';
  Append(line, sizeof line - 1, used, "vuffel: ");
  Append(line, sizeof line - 1, used, type);
  if (what != nullptr) {
    Append(line, sizeof line - 1, used, ": ");
    Append(line, sizeof line - 1, used, what);
  }
  line[used++] = '\n';
  ssize_t ignored = write(STDERR_FILENO, line, used);
  (void)ignored;
  std::abort();
}

// The message and an errno's text, as std::system_error's what() has them.
[[noreturn]] void FailWithError(const char* type, const char* what, int error) {
  char line[768];
  std::snprintf(line, sizeof line, "%s: %s", what, std::strerror(error));
  Fail(type, line);
}

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) Fail("std::bad_alloc", "out of memory");
  return p;
}

const char* FutureErrorText(int code) {
  switch (static_cast<std::future_errc>(code)) {
    case std::future_errc::future_already_retrieved:
      return "Future already retrieved";
    case std::future_errc::promise_already_satisfied:
      return "Promise already satisfied";
    case std::future_errc::no_state:
      return "No associated state";
    case std::future_errc::broken_promise:
      return "Broken promise";
  }
  return "Unknown error";
}

const char* RegexErrorText(std::regex_constants::error_type code) {
  namespace rc = std::regex_constants;
  switch (code) {
    case rc::error_collate:
      return "Invalid collating element in regular expression";
    case rc::error_ctype:
      return "Invalid character class in regular expression";
    case rc::error_escape:
      return "Invalid escape in regular expression";
    case rc::error_backref:
      return "Invalid back reference in regular expression";
    case rc::error_brack:
      return "Mismatched '[' and ']' in regular expression";
    case rc::error_paren:
      return "Mismatched '(' and ')' in regular expression";
    case rc::error_brace:
      return "Mismatched '{' and '}' in regular expression";
    case rc::error_badbrace:
      return "Invalid range in '{}' in regular expression";
    case rc::error_range:
      return "Invalid character range in regular expression";
    case rc::error_space:
      return "Insufficient memory to compile regular expression";
    case rc::error_badrepeat:
      return "Invalid '?', '*', or '+' in regular expression";
    case rc::error_complexity:
      return "Complexity of regex match exceeded implementation limits";
    case rc::error_stack:
      return "Insufficient memory to determine regex match";
    case rc::_S_null:
      return "Unexpected null character in regular expression";
    case rc::_S_grammar:
      return "Conflicting regex grammar options";
    default:
      return "regex error";
  }
}

}  // namespace

void* operator new(std::size_t n) {
  return Allocate(n);
}
void* operator new[](std::size_t n) {
  return Allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

// The library's entry points for -fno-exceptions code (bits/functexcept.h,
// bits/regex_error.h), each with the what() of the exception it would throw.
namespace std {
void __throw_bad_exception() {
  Fail("std::bad_exception");
}
void __throw_bad_alloc() {
  Fail("std::bad_alloc", "out of memory");
}
void __throw_bad_array_new_length() {
  Fail("std::bad_array_new_length");
}
void __throw_bad_cast() {
  Fail("std::bad_cast");
}
void __throw_bad_typeid() {
  Fail("std::bad_typeid");
}
void __throw_logic_error(const char* what) {
  Fail("std::logic_error", what);
}
void __throw_domain_error(const char* what) {
  Fail("std::domain_error", what);
}
void __throw_invalid_argument(const char* what) {
  Fail("std::invalid_argument", what);
}
void __throw_length_error(const char* what) {
  Fail("std::length_error", what);
}
void __throw_out_of_range(const char* what) {
  Fail("std::out_of_range", what);
}
// The library formats these with %s and %zu only, as printf does.
void __throw_out_of_range_fmt(const char* format, ...) {
  char what[768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  Fail("std::out_of_range", what);
}
void __throw_runtime_error(const char* what) {
  Fail("std::runtime_error", what);
}
void __throw_range_error(const char* what) {
  Fail("std::range_error", what);
}
void __throw_overflow_error(const char* what) {
  Fail("std::overflow_error", what);
}
void __throw_underflow_error(const char* what) {
  Fail("std::underflow_error", what);
}
void __throw_ios_failure(const char* what) {
  char line[768];
  std::snprintf(line, sizeof line, "%s: iostream error", what);
  Fail("std::ios_base::failure", line);
}
void __throw_ios_failure(const char* what, int error) {
  FailWithError("std::ios_base::failure", what, error);
}
void __throw_system_error(int error) {
  Fail("std::system_error", std::strerror(error));
}
void __throw_future_error(int code) {
  Fail("std::future_error", FutureErrorText(code));
}
void __throw_bad_function_call() {
  Fail("std::bad_function_call");
}
void __throw_regex_error(regex_constants::error_type code) {
  Fail("std::regex_error", RegexErrorText(code));
}
}  // namespace std

// What the compiler itself calls: a failed dynamic_cast to a reference,
// typeid of a null pointer, a new[] whose length does not fit.
extern "C" {
void __cxa_bad_cast() {
  Fail("std::bad_cast");
}
void __cxa_bad_typeid() {
  Fail("std::bad_typeid");
}
void __cxa_throw_bad_array_new_length() {
  Fail("std::bad_array_new_length");
}
}
