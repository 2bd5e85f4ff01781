#include "platform/posix/line_codec.h"

namespace posix {

void LineCodec::Start(std::string& wire) {
  if (telnet_) telnet_in_.Offer(wire);
}

void LineCodec::FromWire(const char* bytes, size_t n, std::string& uart, std::string& wire) {
  data_.clear();
  if (telnet_) {
    for (size_t i = 0; i < n; ++i) telnet_in_.Feed(static_cast<uint8_t>(bytes[i]), data_, wire);
  } else {
    data_.assign(bytes, n);
  }
  text_.clear();
  if (utf8_) {
    for (char c : data_) utf8_in_.Feed(static_cast<uint8_t>(c), text_);
  } else {
    text_.swap(data_);
  }
  // The telnet decoder already drops the LF or NUL of Enter; filtering its
  // output again would also eat a real LF after a CR LF.
  for (char c : text_) {
    if (telnet_ || cr_filter_.Pass(static_cast<uint8_t>(c))) uart += c;
  }
}

void LineCodec::ToWire(uint8_t c, std::string& wire) {
  if (!utf8_ || c < 0x80) {
    if (telnet_) {
      telnet_out_.Put(c, wire);
    } else {
      wire += static_cast<char>(c);
    }
    return;
  }
  std::string glyph;
  Utf8Encode(c, glyph);
  if (!telnet_) {
    wire += glyph;
    return;
  }
  // Through the encoder all the same: a CR it holds goes out first.
  for (char g : glyph) telnet_out_.Put(static_cast<uint8_t>(g), wire);
}

void LineCodec::Flush(std::string& wire) {
  if (telnet_) telnet_out_.Flush(wire);
}

}  // namespace posix
