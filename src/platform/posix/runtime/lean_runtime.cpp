// What the C++ library needs from the program when the program is built
// without exceptions and with the library linked in (the lean build of
// src/CMakeLists.txt): memory from malloc, and the calls that the library's
// templates make where they would throw. Nothing in the program catches an
// exception, so each of those ends it as an uncaught exception would, with
// the reason on standard error and SIGABRT (the crash handler gives the
// sysop's terminal back). Defining them here keeps the library's exception
// runtime, its unwinder and its demangler out of the program: about 60 KiB
// of code that every node's process would otherwise map.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

[[noreturn]] void Fail(const char* what) {
  // write(2) rather than stdio: memory may be what ran out.
  const char prefix[] = "vuffel: ";
  ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
  ignored = write(STDERR_FILENO, what, std::strlen(what));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  std::abort();
}

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) Fail("out of memory");
  return p;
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

// The library's own entry points for -fno-exceptions code (bits/functexcept.h).
namespace std {
void __throw_bad_alloc() {
  Fail("out of memory");
}
void __throw_bad_array_new_length() {
  Fail("bad array new length");
}
void __throw_bad_function_call() {
  Fail("bad function call");
}
void __throw_length_error(const char* what) {
  Fail(what);
}
void __throw_logic_error(const char* what) {
  Fail(what);
}
void __throw_out_of_range(const char* what) {
  Fail(what);
}
void __throw_out_of_range_fmt(const char* what, ...) {
  Fail(what);
}
void __throw_invalid_argument(const char* what) {
  Fail(what);
}
}  // namespace std
