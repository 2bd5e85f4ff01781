#include "platform/posix/key_decode.h"

#include <curses.h>

#include "platform/pc/cp437.h"

namespace posix {
namespace {

struct FunctionKey {
  int curses;
  LocalKey key;
};

LocalKey Byte(uint8_t b) {
  return {LocalKey::kByte, b};
}
LocalKey Scan(uint8_t s) {
  return {LocalKey::kExtended, s};
}

const FunctionKey kFunctionKeys[] = {
    {KEY_F(1), Scan(59)}, {KEY_F(2), Scan(60)},  {KEY_F(3), Scan(61)},     {KEY_F(4), Scan(62)},
    {KEY_F(5), Scan(63)}, {KEY_F(6), Scan(64)},  {KEY_F(7), Scan(65)},     {KEY_F(8), Scan(66)},
    {KEY_F(9), Scan(67)}, {KEY_F(10), Scan(68)}, {KEY_F(11), Scan(133)},   {KEY_F(12), Scan(134)},
    {KEY_UP, Scan(72)},   {KEY_DOWN, Scan(80)},  {KEY_LEFT, Scan(75)},     {KEY_RIGHT, Scan(77)},
    {KEY_HOME, Scan(71)}, {KEY_END, Scan(79)},   {KEY_PPAGE, Scan(73)},    {KEY_NPAGE, Scan(81)},
    {KEY_IC, Scan(82)},   {KEY_DC, Scan(83)},    {KEY_BACKSPACE, Byte(8)}, {KEY_ENTER, Byte(13)},
    {KEY_A1, Scan(71)},   {KEY_A3, Scan(73)},    {KEY_C1, Scan(79)},       {KEY_C3, Scan(81)},
};

}  // namespace

LocalKey DecodeKey(bool is_function_key, uint32_t code) {
  if (is_function_key) {
    for (const FunctionKey& f : kFunctionKeys)
      if (static_cast<uint32_t>(f.curses) == code) return f.key;
    return {};
  }
  switch (code) {
    case 3:  // Ctrl-C at the sysop's keyboard is Ctrl-Break
      return {LocalKey::kBreak, 0};
    case 10:
    case 13:
      return Byte(13);
    case 127:
      return Byte(8);
    default:
      break;
  }
  // A byte 0 would read as the start of an extended key.
  if (code == 0) return {};
  if (code < 32) return Byte(static_cast<uint8_t>(code));
  int b = pc::UnicodeToCp437(static_cast<char32_t>(code));
  if (b <= 0) return {};
  return Byte(static_cast<uint8_t>(b));
}

}  // namespace posix
