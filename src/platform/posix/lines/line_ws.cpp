#include "platform/posix/lines/line_ws.h"

#include <dlfcn.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <nettle/version.h>
#include <wslay/wslay.h>

#include <algorithm>

#include "platform/posix/lines/line_telnet.h"
#include "platform/posix/lines/line_utf8.h"

namespace posix {
namespace {

// The packaged libraries of the ABIs that the headers describe. Both are
// loaded when the first WebSocket line opens: nettle linked in would run
// its CPU dispatch at every start and map its SHA-2 and AES code in each
// door, WebSocket line or not.
constexpr char kWslayLibrary[] = "libwslay.so.1";
static_assert(NETTLE_VERSION_MAJOR == 3 && NETTLE_VERSION_MINOR >= 6,
              "libnettle.so.8 is nettle 3.6 and later");
constexpr char kNettleLibrary[] = "libnettle.so.8";
const char* wslay_library = kWslayLibrary;
const char* nettle_library = kNettleLibrary;

// Every function of the libraries the frames and the handshake call.
// clang-format off
#define VUFFEL_WSLAY_FUNCTIONS(X)                                                               \
  X(wslay_event_context_server_init) X(wslay_event_context_free)                                \
  X(wslay_event_config_set_no_buffering) X(wslay_event_config_set_max_recv_msg_length)          \
  X(wslay_event_recv) X(wslay_event_send) X(wslay_event_queue_msg) X(wslay_event_queue_close)    \
  X(wslay_event_set_error) X(wslay_event_get_read_enabled) X(wslay_event_get_close_received)     \
  X(wslay_event_get_close_sent) X(wslay_event_get_status_code_received)                         \
  X(wslay_event_get_status_code_sent)
#define VUFFEL_NETTLE_FUNCTIONS(X)                                                              \
  X(nettle_sha1_init) X(nettle_sha1_update) X(nettle_sha1_digest)                               \
  X(nettle_base64_decode_init) X(nettle_base64_decode_update) X(nettle_base64_decode_final)     \
  X(nettle_base64_encode_raw)
// clang-format on

struct WsLibraries {
#define VUFFEL_WS_MEMBER(name) decltype(&::name) name = nullptr;
  VUFFEL_WSLAY_FUNCTIONS(VUFFEL_WS_MEMBER)
  VUFFEL_NETTLE_FUNCTIONS(VUFFEL_WS_MEMBER)
#undef VUFFEL_WS_MEMBER
};

const WsLibraries* api = nullptr;

// Opens one library; nullptr with the loader's reason.
void* Open(const char* soname, std::string& error) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = std::string(soname) + " (for WebSocket lines) could not be loaded";
    if (why != nullptr) error += std::string(": ") + why;
  }
  return library;
}

template <typename T>
bool Find(void* library, const char* soname, const char* name, T& into, std::string& error) {
  into = reinterpret_cast<T>(dlsym(library, name));
  if (into == nullptr) error = std::string(soname) + ": no " + name;
  return into != nullptr;
}

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

std::string WsAcceptKey(std::string_view key) {
  sha1_ctx ctx;
  api->nettle_sha1_init(&ctx);
  api->nettle_sha1_update(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  api->nettle_sha1_update(&ctx, sizeof kGuid - 1, reinterpret_cast<const uint8_t*>(kGuid));
  uint8_t digest[SHA1_DIGEST_SIZE];
  api->nettle_sha1_digest(&ctx, sizeof digest, digest);
  char encoded[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
  api->nettle_base64_encode_raw(encoded, sizeof digest, digest);
  return std::string(encoded, sizeof encoded);
}

bool WsKeyValid(std::string_view key) {
  if (key.size() != 24) return false;
  base64_decode_ctx ctx;
  api->nettle_base64_decode_init(&ctx);
  uint8_t out[BASE64_DECODE_LENGTH(24)];
  size_t length = sizeof out;
  return api->nettle_base64_decode_update(&ctx, &length, out, key.size(), key.data()) == 1 &&
         api->nettle_base64_decode_final(&ctx) == 1 && length == 16;
}

bool WsLoadLibrary(std::string& error) {
  if (api != nullptr) return true;
  void* wslay = Open(wslay_library, error);
  if (wslay == nullptr) return false;
  WsLibraries w;
  bool ok = true;
#define VUFFEL_WSLAY_FIND(name) ok = ok && Find(wslay, wslay_library, #name, w.name, error);
  VUFFEL_WSLAY_FUNCTIONS(VUFFEL_WSLAY_FIND)
#undef VUFFEL_WSLAY_FIND
  void* nettle = ok ? Open(nettle_library, error) : nullptr;
  ok = ok && nettle != nullptr;
#define VUFFEL_NETTLE_FIND(name) ok = ok && Find(nettle, nettle_library, #name, w.name, error);
  VUFFEL_NETTLE_FUNCTIONS(VUFFEL_NETTLE_FIND)
#undef VUFFEL_NETTLE_FIND
  if (!ok) {
    if (nettle != nullptr) dlclose(nettle);
    dlclose(wslay);
    return false;
  }
  api = new WsLibraries(w);
  return true;
}

void WsSetLibraries(const char* wslay_soname, const char* nettle_soname) {
  wslay_library = wslay_soname;
  nettle_library = nettle_soname;
  delete api;
  api = nullptr;
}

WsFrames::WsFrames(WsSubprotocol subprotocol) : subprotocol_(subprotocol) {
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = &WsFrames::Recv;
  callbacks.send_callback = &WsFrames::Send;
  callbacks.on_frame_recv_start_callback =
      [](wslay_event_context*, const wslay_event_on_frame_recv_start_arg* arg, void* self) {
        static_cast<WsFrames*>(self)->data_frame_ = arg->opcode == WSLAY_TEXT_FRAME ||
                                                    arg->opcode == WSLAY_BINARY_FRAME ||
                                                    arg->opcode == WSLAY_CONTINUATION_FRAME;
      };
  // Payload passes as it comes: the frames are never buffered whole, so a
  // fragmented message is joined by passing its frames' payloads in order.
  callbacks.on_frame_recv_chunk_callback =
      [](wslay_event_context*, const wslay_event_on_frame_recv_chunk_arg* arg, void* self) {
        auto* frames = static_cast<WsFrames*>(self);
        if (frames->data_frame_ && frames->data_ != nullptr)
          frames->data_->append(reinterpret_cast<const char*>(arg->data), arg->data_length);
      };
  if (api == nullptr || api->wslay_event_context_server_init(&ctx_, &callbacks, this) != 0) {
    ctx_ = nullptr;
    ended_ = true;
    return;
  }
  api->wslay_event_config_set_no_buffering(ctx_, 1);
  // Without buffering, the bound applies to each frame.
  api->wslay_event_config_set_max_recv_msg_length(ctx_, kWsMaxFrame);
}

WsFrames::~WsFrames() {
  if (ctx_ != nullptr) api->wslay_event_context_free(ctx_);
}

ssize_t WsFrames::Recv(wslay_event_context* ctx, uint8_t* buf, size_t len, int, void* self) {
  auto* frames = static_cast<WsFrames*>(self);
  if (frames->in_left_ == 0) {
    api->wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    return -1;
  }
  size_t n = std::min(len, frames->in_left_);
  std::copy_n(frames->in_, n, buf);
  frames->in_ += n;
  frames->in_left_ -= n;
  return static_cast<ssize_t>(n);
}

ssize_t WsFrames::Send(wslay_event_context*, const uint8_t* data, size_t len, int, void* self) {
  auto* frames = static_cast<WsFrames*>(self);
  frames->wire_->append(reinterpret_cast<const char*>(data), len);
  return static_cast<ssize_t>(len);
}

void WsFrames::Pump(std::string& wire) {
  wire_ = &wire;
  if (api->wslay_event_send(ctx_) != 0) ended_ = true;
  wire_ = nullptr;
  if (api->wslay_event_get_close_sent(ctx_)) {
    close_sent_ = api->wslay_event_get_status_code_sent(ctx_);
    ended_ = true;
  }
  if (api->wslay_event_get_close_received(ctx_)) {
    close_received_ = api->wslay_event_get_status_code_received(ctx_);
    ended_ = true;
  }
  if (!api->wslay_event_get_read_enabled(ctx_)) ended_ = true;
}

uint16_t WsFrames::CheckHeaders(const char* bytes, size_t n, size_t& header_at) {
  header_at = 0;
  for (size_t i = 0; i < n;) {
    if (payload_left_ > 0) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(payload_left_, n - i));
      i += k;
      payload_left_ -= k;
      continue;
    }
    if (header_got_ == 0) header_at = i;
    header_[header_got_++] = static_cast<uint8_t>(bytes[i++]);
    const uint8_t opcode = header_[0] & 0x0F;
    const bool fin = (header_[0] & 0x80) != 0;
    const bool control = opcode >= 8;
    if (header_got_ == 1) {
      if ((header_[0] & 0x70) != 0) return kWsCloseProtocol;  // no extension was agreed
      if (opcode != 0 && opcode != 1 && opcode != 2 && opcode != 8 && opcode != 9 && opcode != 10)
        return kWsCloseProtocol;
      if (control && !fin) return kWsCloseProtocol;  // control frames are never fragmented
      if (opcode == 0 && !in_message_) return kWsCloseProtocol;
      if ((opcode == 1 || opcode == 2) && in_message_) return kWsCloseProtocol;
      continue;
    }
    const uint8_t length7 = header_[1] & 0x7F;
    const size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    if (header_got_ == 2) {
      if ((header_[1] & 0x80) == 0) return kWsCloseProtocol;  // a client always masks
      if (control && (length7 > 125 || (opcode == 8 && length7 == 1))) return kWsCloseProtocol;
    }
    if (header_got_ == 3 && length7 == 127 && (header_[2] & 0x80) != 0)
      return kWsCloseProtocol;  // the length's top bit is never set
    if (header_got_ == 2 + extended) {
      uint64_t length = length7;
      if (extended > 0) {
        length = 0;
        for (size_t b = 2; b < 2 + extended; ++b) length = (length << 8) | header_[b];
        // A length is sent in its shortest form.
        if ((length7 == 126 && length < 126) || (length7 == 127 && length <= 0xFFFF))
          return kWsCloseProtocol;
      }
      if (length > kWsMaxFrame) return kWsCloseTooBig;
      payload_left_ = length;
    }
    if (header_got_ == 2 + extended + 4) {
      if (!control) in_message_ = !fin;
      header_got_ = 0;
    }
  }
  return 0;
}

void WsFrames::FromWire(const char* bytes, size_t n, std::string& data, std::string& wire) {
  if (ctx_ == nullptr || ended_) return;
  // A header that breaks the protocol or announces too much ends the call
  // at the header: the frames before it are taken, it and what follows
  // are not.
  size_t take = n;
  const uint16_t fault = CheckHeaders(bytes, n, take);
  if (fault == 0) take = n;
  in_ = bytes;
  in_left_ = take;
  data_ = &data;
  if (take > 0 && api->wslay_event_recv(ctx_) != 0) ended_ = true;
  data_ = nullptr;
  in_ = nullptr;
  in_left_ = 0;
  if (fault != 0 && !ended_ && !api->wslay_event_get_close_received(ctx_))
    api->wslay_event_queue_close(ctx_, fault, nullptr, 0);
  if (fault != 0) ended_ = true;
  Pump(wire);
}

void WsFrames::ToWire(std::string_view data, std::string& wire) {
  if (ctx_ == nullptr || ended_ || data.empty()) return;
  wslay_event_msg msg{};
  msg.opcode = subprotocol_ == WsSubprotocol::kPlain ? WSLAY_TEXT_FRAME : WSLAY_BINARY_FRAME;
  msg.msg = reinterpret_cast<const uint8_t*>(data.data());
  msg.msg_length = data.size();
  if (api->wslay_event_queue_msg(ctx_, &msg) != 0) return;
  Pump(wire);
}

void WsFrames::Close(uint16_t code, std::string& wire) {
  if (ctx_ == nullptr || api->wslay_event_get_close_sent(ctx_)) return;
  if (api->wslay_event_queue_close(ctx_, code, nullptr, 0) == 0) Pump(wire);
}

namespace {

// The door's bytes held at most before they go out as a frame without
// waiting for the next flush: the line's own out-buffer bound.
constexpr size_t kFrameAt = 1024;

class WebSocketFraming final : public FramingStage {
 public:
  explicit WebSocketFraming(const LineCoding& coding)
      : frames_(coding.ws_upgraded.value_or(WsSubprotocol::kBinary)),
        upgraded_(coding.ws_upgraded.has_value()),
        text_(coding.ws_upgraded == WsSubprotocol::kPlain && !coding.utf8) {
    if (coding.ws_upgraded == WsSubprotocol::kTelnet) {
      LineCoding inner = coding;
      inner.framing = FramingKind::kTelnet;
      telnet_ = OpenTelnet(inner);
    }
  }

  void Start(std::string& wire) override {
    if (!telnet_) return;
    std::string offer;
    telnet_->Start(offer);
    frames_.ToWire(offer, wire);
  }

  void Decode(std::string_view in, int64_t now_us, std::string& data, std::string& wire) override {
    if (!upgraded_) return;
    payload_.clear();
    frames_.FromWire(in.data(), in.size(), payload_, wire);
    if (telnet_) {
      std::string answers;
      telnet_->Decode(payload_, now_us, data, answers);
      frames_.ToWire(answers, wire);
    } else if (text_) {
      for (char c : payload_) utf8_in_.Feed(static_cast<uint8_t>(c), data);
    } else {
      data += payload_;
    }
  }

  void Encode(uint8_t c, std::string& wire) override {
    if (telnet_) {
      telnet_->Encode(c, held_);
    } else if (text_) {
      Utf8Encode(c, held_);
    } else {
      held_ += static_cast<char>(c);
    }
    if (held_.size() >= kFrameAt) SendHeld(wire);
  }

  void Flush(int64_t now_us, bool all, std::string& wire) override {
    if (telnet_) telnet_->Flush(now_us, all, held_);
    SendHeld(wire);
    if (all && upgraded_) frames_.Close(kWsCloseNormal, wire);
  }

  size_t HeldOut() const override { return held_.size() + (telnet_ ? telnet_->HeldOut() : 0); }
  bool Ended() const override { return !upgraded_ || frames_.Ended(); }

 private:
  void SendHeld(std::string& wire) {
    if (upgraded_) frames_.ToWire(held_, wire);
    held_.clear();
  }

  WsFrames frames_;
  bool upgraded_;
  // Text frames on a line whose coding is code page 437 (its opener makes
  // a plain caller's line UTF-8, so that this is only for a stage opened
  // without one).
  bool text_;
  std::unique_ptr<FramingStage> telnet_;
  Utf8Decoder utf8_in_;
  std::string payload_;
  std::string held_;
};

}  // namespace

std::unique_ptr<FramingStage> OpenWebSocket(const LineCoding& coding) {
  return std::make_unique<WebSocketFraming>(coding);
}

}  // namespace posix
