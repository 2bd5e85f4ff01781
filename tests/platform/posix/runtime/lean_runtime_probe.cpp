// lean_runtime_probe WAY: takes one way into the lean runtime and should
// never return from it. The library's own calls are taken where a program
// would make them (a bitset too wide for to_ulong, string::at past the end,
// stoi on a word); the helpers no lean code reaches without a part of the
// library that would bring exceptions back (iostreams, futures, regex) are
// called as the library's templates call them. Linked as the lean program
// is, the probe also proves that using every helper at once links without a
// clash and without the exception runtime.
#include <bitset>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <regex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

extern "C" void __cxa_throw_bad_array_new_length();

namespace {

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

// Sizes and objects the compiler cannot see through.
volatile std::size_t huge = static_cast<std::size_t>(-1) / 2;
volatile std::size_t past = 5;
Base* volatile base = nullptr;

struct Way {
  const char* name;
  void (*take)();
};

const std::string kLong(2000, 'x');

const Way kWays[] = {
    {"bitset_to_ulong",
     [] {
       std::bitset<100> bits;
       bits.set(80);
       std::printf("%lu\n", bits.to_ulong());
     }},
    {"string_at",
     [] {
       std::string text("abc");
       std::printf("%c\n", text.at(past));
     }},
    {"vector_at",
     [] {
       std::vector<int> v(2);
       std::printf("%d\n", v.at(past + 2));
     }},
    {"vector_reserve",
     [] {
       std::vector<int> v;
       v.reserve(v.max_size() + past);
     }},
    {"stoi_word", [] { std::printf("%d\n", std::stoi("dog")); }},
    {"stoi_range", [] { std::printf("%d\n", std::stoi("99999999999")); }},
    {"operator_new", [] { std::printf("%p\n", ::operator new(huge)); }},
    {"new_array", [] { std::printf("%p\n", static_cast<void*>(new char[huge])); }},
    {"empty_function",
     [] {
       std::function<void()> nothing;
       nothing();
     }},
    {"dynamic_cast",
     [] {
       Base plain;
       base = &plain;
       std::printf("%p\n", static_cast<void*>(&dynamic_cast<Derived&>(*base)));
     }},
    {"typeid_null", [] { std::printf("%s\n", typeid(*base).name()); }},
    {"bad_exception", [] { std::__throw_bad_exception(); }},
    {"bad_alloc", [] { std::__throw_bad_alloc(); }},
    {"bad_array_new_length", [] { std::__throw_bad_array_new_length(); }},
    {"bad_cast", [] { std::__throw_bad_cast(); }},
    {"bad_typeid", [] { std::__throw_bad_typeid(); }},
    {"logic_error", [] { std::__throw_logic_error("basic_string: construction from null"); }},
    {"domain_error", [] { std::__throw_domain_error("domain"); }},
    {"invalid_argument", [] { std::__throw_invalid_argument("bitset::_M_copy_from_ptr"); }},
    {"length_error", [] { std::__throw_length_error("basic_string::_M_create"); }},
    {"out_of_range", [] { std::__throw_out_of_range("bitset::set"); }},
    {"out_of_range_fmt",
     [] {
       std::__throw_out_of_range_fmt("%s: __pos (which is %zu) > this->size() (which is %zu)",
                                     "basic_string::substr", std::size_t{9}, std::size_t{4});
     }},
    {"out_of_range_fmt_long", [] { std::__throw_out_of_range_fmt("%s", kLong.c_str()); }},
    {"runtime_error", [] { std::__throw_runtime_error("runtime"); }},
    {"range_error", [] { std::__throw_range_error("wstring_convert::from_bytes"); }},
    {"overflow_error", [] { std::__throw_overflow_error("_Base_bitset::_M_do_to_ullong"); }},
    {"underflow_error", [] { std::__throw_underflow_error("underflow"); }},
    {"ios_failure", [] { std::__throw_ios_failure("basic_ios::clear"); }},
    {"ios_failure_errno", [] { std::__throw_ios_failure("basic_filebuf::underflow", EIO); }},
    {"system_error", [] { std::__throw_system_error(ENOENT); }},
    {"future_error", [] { std::__throw_future_error(4); }},
    {"future_error_unknown", [] { std::__throw_future_error(99); }},
    {"bad_function_call", [] { std::__throw_bad_function_call(); }},
    {"regex_error", [] { std::__throw_regex_error(std::regex_constants::error_paren); }},
    {"regex_error_null", [] { std::__throw_regex_error(std::regex_constants::_S_null); }},
    {"cxa_bad_array_new_length", [] { __cxa_throw_bad_array_new_length(); }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lean_runtime_probe WAY\n");
    return 2;
  }
  for (const Way& way : kWays) {
    if (std::string_view(argv[1]) == way.name) {
      way.take();
      std::fprintf(stderr, "lean_runtime_probe: %s returned\n", way.name);
      return 1;
    }
  }
  std::fprintf(stderr, "lean_runtime_probe: no way %s\n", argv[1]);
  return 2;
}
