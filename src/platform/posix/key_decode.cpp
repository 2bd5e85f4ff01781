#include "platform/posix/key_decode.h"

#include <curses.h>

#include <cwchar>

#include "platform/pc/cp437.h"

namespace posix {
namespace {

struct FunctionKey {
  int curses;
  LocalKey key;
};

constexpr LocalKey Byte(uint8_t b) {
  return {LocalKey::kByte, b};
}
constexpr LocalKey Scan(uint8_t s) {
  return {LocalKey::kExtended, s};
}

constexpr FunctionKey kFunctionKeys[] = {
    {KEY_F(1), Scan(59)}, {KEY_F(2), Scan(60)},  {KEY_F(3), Scan(61)},     {KEY_F(4), Scan(62)},
    {KEY_F(5), Scan(63)}, {KEY_F(6), Scan(64)},  {KEY_F(7), Scan(65)},     {KEY_F(8), Scan(66)},
    {KEY_F(9), Scan(67)}, {KEY_F(10), Scan(68)}, {KEY_F(11), Scan(133)},   {KEY_F(12), Scan(134)},
    {KEY_UP, Scan(72)},   {KEY_DOWN, Scan(80)},  {KEY_LEFT, Scan(75)},     {KEY_RIGHT, Scan(77)},
    {KEY_HOME, Scan(71)}, {KEY_END, Scan(79)},   {KEY_PPAGE, Scan(73)},    {KEY_NPAGE, Scan(81)},
    {KEY_IC, Scan(82)},   {KEY_DC, Scan(83)},    {KEY_BACKSPACE, Byte(8)}, {KEY_ENTER, Byte(13)},
    {KEY_A1, Scan(71)},   {KEY_A3, Scan(73)},    {KEY_C1, Scan(79)},       {KEY_C3, Scan(81)},
};

// The key a final byte names after ESC [ (also after ESC O, where it
// stands alone); 0 for none.
int FinalKey(uint8_t final) {
  switch (final) {
    case 'A':
      return KEY_UP;
    case 'B':
      return KEY_DOWN;
    case 'C':
      return KEY_RIGHT;
    case 'D':
      return KEY_LEFT;
    case 'H':
      return KEY_HOME;
    case 'F':
      return KEY_END;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return KEY_F(1 + (final - 'P'));
    default:
      return 0;
  }
}

// ESC [ n ~: the editing and function keys of the VT220 and xterm.
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return KEY_HOME;
    case 2:
      return KEY_IC;
    case 3:
      return KEY_DC;
    case 4:
    case 8:
      return KEY_END;
    case 5:
      return KEY_PPAGE;
    case 6:
      return KEY_NPAGE;
    default:
      break;
  }
  if (n >= 11 && n <= 15) return KEY_F(n - 10);
  if (n >= 17 && n <= 21) return KEY_F(n - 11);
  if (n == 23 || n == 24) return KEY_F(n - 12);
  return 0;
}

void Push(LocalKey k, std::vector<LocalKey>& keys) {
  if (k.kind != LocalKey::kNone) keys.push_back(k);
}

}  // namespace

LocalKey AltKey(uint32_t letter) {
  // The scan codes of the letter keys, row by row as they lie on the PC's
  // keyboard: Q..P from 16, A..L from 30, Z..M from 44.
  static constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                              49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (letter >= 'a' && letter <= 'z') return Scan(kLetterScan[letter - 'a']);
  if (letter >= 'A' && letter <= 'Z') return Scan(kLetterScan[letter - 'A']);
  return {};
}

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

void VtKeyDecoder::Feed(uint8_t c, std::vector<LocalKey>& keys) {
  switch (state_) {
    case State::kText:
      if (c == 27) {
        state_ = State::kEsc;
      } else {
        Text(c, keys);
      }
      return;
    case State::kEsc:
      if (c == '[' || c == 'O') {
        state_ = c == '[' ? State::kCsi : State::kSs3;
        params_len_ = 0;
        linux_function_ = false;
        return;
      }
      state_ = State::kText;
      if (LocalKey alt = AltKey(c); alt.kind != LocalKey::kNone) {
        Push(alt, keys);
        return;
      }
      // ESC and another key (Alt held, or typed apart): both as typed.
      Push(Byte(27), keys);
      Feed(c, keys);
      return;
    case State::kSs3:
      state_ = State::kText;
      if (c == 'M') {
        Push(DecodeKey(true, KEY_ENTER), keys);
      } else if (c >= 0x40 && c <= 0x7E) {
        if (int key = FinalKey(c)) Push(DecodeKey(true, static_cast<uint32_t>(key)), keys);
      } else {
        Text(c, keys);  // not a key's sequence: the byte stands for itself
      }
      return;
    case State::kCsi:
      if (c == '[' && params_len_ == 0 && !linux_function_) {
        linux_function_ = true;
        return;
      }
      if (c >= 0x20 && c <= 0x3F) {
        if (params_len_ < sizeof params_) params_[params_len_] = static_cast<char>(c);
        ++params_len_;  // past the end: no key, but the sequence is still eaten
        return;
      }
      state_ = State::kText;
      if (c >= 0x40 && c <= 0x7E) {
        Final(c, keys);
      } else {
        Text(c, keys);  // a control byte breaks the sequence off
      }
      return;
  }
}

void VtKeyDecoder::Final(uint8_t c, std::vector<LocalKey>& keys) {
  if (params_len_ > sizeof params_) return;
  int key = 0;
  if (linux_function_) {
    if (params_len_ == 0 && c >= 'A' && c <= 'E') key = KEY_F(1 + (c - 'A'));
  } else if (c == '~') {
    // The first parameter names the key; a modifier may follow after ';'.
    int n = 0;
    size_t i = 0;
    for (; i < params_len_ && params_[i] >= '0' && params_[i] <= '9' && n < 1000; ++i)
      n = n * 10 + (params_[i] - '0');
    if (i == params_len_ || params_[i] == ';') key = TildeKey(n);
  } else {
    key = FinalKey(c);  // ESC [ A, or ESC [ 1 ; 5 A with a modifier
  }
  if (key != 0) Push(DecodeKey(true, static_cast<uint32_t>(key)), keys);
}

void VtKeyDecoder::Flush(std::vector<LocalKey>& keys) {
  State was = state_;
  state_ = State::kText;
  if (was == State::kText) return;
  Push(Byte(27), keys);
  if (was == State::kEsc) return;
  Text(was == State::kSs3 ? 'O' : '[', keys);
  if (linux_function_) Text('[', keys);
  for (size_t i = 0; i < params_len_ && i < sizeof params_; ++i)
    Text(static_cast<uint8_t>(params_[i]), keys);
}

void VtKeyDecoder::Text(uint8_t c, std::vector<LocalKey>& keys) {
  std::string bytes;
  if (c < 0x80) {
    if (utf8_) text_.Feed(c, bytes);  // ends a character broken off
    Push(DecodeKey(false, c), keys);
    return;
  }
  if (!utf8_) {
    std::wint_t wc = std::btowc(c);
    int b = wc == WEOF ? -1 : pc::UnicodeToCp437(static_cast<char32_t>(wc));
    if (b > 0) Push(Byte(static_cast<uint8_t>(b)), keys);
    return;
  }
  // A glyph typed, not a control key: bytes 1..31 and 127 from here are
  // the glyphs of the control range.
  text_.Feed(c, bytes);
  for (char b : bytes) Push(Byte(static_cast<uint8_t>(b)), keys);
}

}  // namespace posix
