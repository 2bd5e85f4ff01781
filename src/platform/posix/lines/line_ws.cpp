#include "platform/posix/lines/line_ws.h"

#include <dlfcn.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <nettle/version.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cctype>
#include <optional>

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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The comma-separated tokens of a header's value, trimmed, empty ones left out.
std::vector<std::string> Tokens(std::string_view value) {
  std::vector<std::string> out;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view token = Trim(value.substr(0, comma));
    if (!token.empty()) out.emplace_back(token);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

bool HasToken(std::string_view value, std::string_view token) {
  for (const std::string& t : Tokens(value))
    if (Lower(t) == token) return true;
  return false;
}

// A request's head taken apart: the request line and the headers that
// matter, names lower-cased, repeated ones joined with commas.
struct Request {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  const std::string* Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return &v;
    return nullptr;
  }
};

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// False for a head that is not HTTP.
bool ParseRequest(std::string_view head, Request& request) {
  size_t eol = head.find('\n');
  std::string_view line = Trim(head.substr(0, eol));
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), IsTokenChar) ||
      request.target.empty() || request.version.rfind("HTTP/1.", 0) != 0)
    return false;
  head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
  while (!head.empty()) {
    eol = head.find('\n');
    line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the head's end
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    std::string key = Lower(name);
    std::string value(Trim(line.substr(colon + 1)));
    bool joined = false;
    for (auto& [n, v] : request.headers) {
      if (n == key) {
        v += ", " + value;
        joined = true;
      }
    }
    if (!joined) request.headers.emplace_back(key, value);
  }
  return true;
}

// Whether the key is the base64 of 16 bytes, as clients make it.
bool ValidKey(const std::string& key) {
  if (key.size() != 24) return false;
  base64_decode_ctx ctx;
  api->nettle_base64_decode_init(&ctx);
  uint8_t out[BASE64_DECODE_LENGTH(24)];
  size_t length = sizeof out;
  return api->nettle_base64_decode_update(&ctx, &length, out, key.size(), key.data()) == 1 &&
         api->nettle_base64_decode_final(&ctx) == 1 && length == 16;
}

// Where the request says its page came from, as an Origin header writes it.
bool SameOrigin(const std::string& origin, const std::string* host) {
  if (host == nullptr) return false;
  std::string o = Lower(origin);
  std::string h = Lower(*host);
  return o == "http://" + h || o == "https://" + h;
}

bool OriginAllowed(const std::string& origin, const WsPolicy& policy) {
  std::string o = Lower(origin);
  for (const std::string& allowed : policy.origins) {
    if (allowed == "*") return true;
    std::string a = Lower(allowed);
    while (!a.empty() && a.back() == '/') a.pop_back();
    if (a == o) return true;
  }
  return false;
}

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

WsHandshake::Result WsHandshake::Feed(const char* bytes, size_t n) {
  if (result_ != Result::kMore) return result_;
  size_t old = head_.size();
  head_.append(bytes, n);
  // A client that is no browser (a telnet client, a scanner) shows it in
  // its first bytes: a request starts with a method's letters.
  for (size_t i = 0; i < head_.size() && i < 16; ++i) {
    char c = head_[i];
    if (c == ' ' && i > 0) break;
    if (!IsTokenChar(c)) return Refuse(400, "not an HTTP request");
  }
  // The head ends at its first empty line; search from just before what
  // came now, so that an end split across reads is found.
  size_t from = old >= 3 ? old - 3 : 0;
  size_t end = head_.find("\r\n\r\n", from);
  size_t end_length = 4;
  size_t lf_end = head_.find("\n\n", from);
  if (lf_end != std::string::npos && (end == std::string::npos || lf_end < end)) {
    end = lf_end;
    end_length = 2;
  }
  if (end == std::string::npos) {
    if (head_.size() > kWsMaxRequest) return Refuse(400, "request too long");
    return Result::kMore;
  }
  if (end + end_length > kWsMaxRequest) return Refuse(400, "request too long");
  rest_ = head_.substr(end + end_length);
  head_.resize(end + end_length);
  return Decide();
}

WsHandshake::Result WsHandshake::Refuse(int status, const std::string& reason,
                                        const std::string& extra_headers) {
  static constexpr std::pair<int, const char*> kReasons[] = {
      {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}};
  const char* phrase = "Error";
  for (const auto& [code, text] : kReasons)
    if (code == status) phrase = text;
  std::string body = reason + "\n";
  response_ = "HTTP/1.1 " + std::to_string(status) + " " + phrase +
              "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" +
              body;
  status_ = status;
  rest_.clear();
  result_ = Result::kServed;
  return result_;
}

WsHandshake::Result WsHandshake::Serve(const WsPageFile& file) {
  response_ = "HTTP/1.1 200 OK\r\nContent-Type: " + file.type +
              "\r\nContent-Length: " + std::to_string(file.body.size()) +
              "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
              "Connection: close\r\n\r\n";
  response_ += file.body;
  status_ = 200;
  rest_.clear();  // the connection closes after the file
  result_ = Result::kServed;
  return result_;
}

WsHandshake::Result WsHandshake::Decide() {
  Request request;
  if (!ParseRequest(head_, request)) return Refuse(400, "not an HTTP request");
  if (request.method != "GET") return Refuse(405, "only GET is served", "Allow: GET\r\n");
  const std::string* upgrade = request.Header("upgrade");
  if (upgrade == nullptr || !HasToken(*upgrade, "websocket")) {
    // A request for the page; its query (the page reads it) does not name
    // another file.
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    for (const WsPageFile& file : policy_.page)
      if (file.path == path) return Serve(file);
    if (path == "/" && !policy_.page_missing.empty()) return Refuse(404, policy_.page_missing);
    return Refuse(404, "no such page");
  }
  if (request.version == "HTTP/1.0") return Refuse(400, "a WebSocket upgrade needs HTTP/1.1");
  const std::string* connection = request.Header("connection");
  if (connection == nullptr || !HasToken(*connection, "upgrade"))
    return Refuse(400, "a WebSocket upgrade needs Connection: Upgrade");
  const std::string* version = request.Header("sec-websocket-version");
  if (version == nullptr || *version != "13")
    return Refuse(400, "only WebSocket version 13 is spoken", "Sec-WebSocket-Version: 13\r\n");
  const std::string* key = request.Header("sec-websocket-key");
  if (key == nullptr || !ValidKey(*key)) return Refuse(400, "no valid Sec-WebSocket-Key");
  const std::string* origin = request.Header("origin");
  if (origin != nullptr && !SameOrigin(*origin, request.Header("host")) &&
      !OriginAllowed(*origin, policy_))
    return Refuse(403, "pages from " + *origin + " may not open this line");
  std::string chosen;
  if (const std::string* offered = request.Header("sec-websocket-protocol")) {
    static constexpr std::pair<const char*, WsSubprotocol> kKnown[] = {
        {"binary", WsSubprotocol::kBinary},
        {"telnet", WsSubprotocol::kTelnet},
        {"plain", WsSubprotocol::kPlain}};
    for (const std::string& p : Tokens(*offered)) {
      for (const auto& [name, kind] : kKnown) {
        if (chosen.empty() && p == name) {
          chosen = name;
          subprotocol_ = kind;
        }
      }
    }
    if (chosen.empty())
      return Refuse(400,
                    "no subprotocol this line speaks (binary, telnet, plain) among: " + *offered);
  }
  response_ =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      WsAcceptKey(*key) + "\r\n";
  if (!chosen.empty()) response_ += "Sec-WebSocket-Protocol: " + chosen + "\r\n";
  response_ += "\r\n";
  status_ = 101;
  result_ = Result::kUpgrade;
  return result_;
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

void WsFrames::FromWire(const char* bytes, size_t n, std::string& data, std::string& wire) {
  if (ctx_ == nullptr || ended_) return;
  in_ = bytes;
  in_left_ = n;
  data_ = &data;
  if (api->wslay_event_recv(ctx_) != 0) ended_ = true;
  data_ = nullptr;
  in_ = nullptr;
  in_left_ = 0;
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

struct HandedOver {
  WsSubprotocol subprotocol = WsSubprotocol::kBinary;
  std::string rest;
};
std::optional<HandedOver> handed_over;

class WebSocketFraming final : public FramingStage {
 public:
  WebSocketFraming(const LineCoding& coding, HandedOver caller)
      : frames_(caller.subprotocol),
        text_(caller.subprotocol == WsSubprotocol::kPlain && !coding.utf8),
        rest_(std::move(caller.rest)) {
    if (caller.subprotocol == WsSubprotocol::kTelnet) {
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
    if (!rest_.empty()) {
      std::string first;
      first.swap(rest_);
      Decode(first, now_us, data, wire);
    }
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
    if (all) frames_.Close(kWsCloseNormal, wire);
  }

  size_t HeldOut() const override { return held_.size() + (telnet_ ? telnet_->HeldOut() : 0); }
  bool HoldsInput() const override { return !rest_.empty(); }
  bool Ended() const override { return frames_.Ended(); }

 private:
  void SendHeld(std::string& wire) {
    frames_.ToWire(held_, wire);
    held_.clear();
  }

  WsFrames frames_;
  // Text frames on a line whose coding is code page 437 (its opener makes
  // a plain caller's line UTF-8, so that this is only for a stage opened
  // without one).
  bool text_;
  std::string rest_;
  std::unique_ptr<FramingStage> telnet_;
  Utf8Decoder utf8_in_;
  std::string payload_;
  std::string held_;
};

}  // namespace

void WsHandOver(WsSubprotocol subprotocol, std::string rest) {
  handed_over = HandedOver{subprotocol, std::move(rest)};
}

std::unique_ptr<FramingStage> OpenWebSocket(const LineCoding& coding) {
  std::string error;
  WsLoadLibrary(error);  // the opener loaded it; without it the call ends at once
  HandedOver caller = handed_over.value_or(HandedOver{});
  handed_over.reset();
  return std::make_unique<WebSocketFraming>(coding, std::move(caller));
}

}  // namespace posix
