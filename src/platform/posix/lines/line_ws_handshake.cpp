#include "platform/posix/lines/line_ws_handshake.h"

#include <algorithm>
#include <cctype>

#include "platform/posix/lines/line_ws.h"

namespace posix {
namespace {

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

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A request's head taken apart: the request line and the headers, names
// lower-cased, repeated ones joined with commas. A value keeps what follows
// it on its line (only the space after the colon goes), so that a header
// read exactly sees it.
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

// False for a head that is not HTTP: a request line of exactly a method, a
// target and HTTP/DIGIT.DIGIT, one space apart.
bool ParseRequest(std::string_view head, Request& request) {
  size_t eol = head.find('\n');
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  const std::string& v = request.version;
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), IsTokenChar) ||
      request.target.empty() || v.size() != 8 || v.rfind("HTTP/", 0) != 0 || !IsDigit(v[5]) ||
      v[6] != '.' || !IsDigit(v[7]))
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
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    bool joined = false;
    for (auto& [n, v] : request.headers) {
      if (n == key) {
        v += ", " + std::string(value);
        joined = true;
      }
    }
    if (!joined) request.headers.emplace_back(key, std::string(value));
  }
  return true;
}

int DefaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

}  // namespace

std::optional<WsOrigin> WsParseOrigin(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == 0 || sep == std::string_view::npos) return std::nullopt;
  WsOrigin o;
  o.scheme = Lower(text.substr(0, sep));
  if (!std::isalpha(static_cast<unsigned char>(o.scheme[0])) ||
      !std::all_of(o.scheme.begin(), o.scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    if (!std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return std::nullopt;
    rest.remove_prefix(close + 1);
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    rest.remove_prefix(host.size());
    if (!std::all_of(host.begin(), host.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
        }))
      return std::nullopt;
  }
  if (host.empty() || host == "[]") return std::nullopt;
  o.host = Lower(host);
  o.port = DefaultPort(o.scheme);
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;  // a path, a user, a query
    rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 5 || rest.front() == '0' ||
        !std::all_of(rest.begin(), rest.end(), IsDigit))
      return std::nullopt;
    int port = 0;
    for (char c : rest) port = port * 10 + (c - '0');
    if (port > 65535) return std::nullopt;
    o.port = port;
  }
  return o;
}

bool WsParseOriginList(std::string_view text, WsOriginRule& rule, std::string& error) {
  rule = WsOriginRule{};
  while (!text.empty()) {
    size_t end = text.find_first_of(", \t");
    std::string_view entry = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (entry.empty()) continue;
    // A sysop may copy an origin with the slash a browser's address bar
    // shows after it.
    std::string_view bare = entry;
    if (bare.size() > 1 && bare.back() == '/' && bare.find("://") != std::string_view::npos &&
        bare.find('/', bare.find("://") + 3) == bare.size() - 1)
      bare.remove_suffix(1);
    if (bare == "*") {
      rule.any = true;
    } else if (Lower(bare) == "null") {
      rule.null = true;
    } else if (std::optional<WsOrigin> o = WsParseOrigin(bare)) {
      rule.allowed.push_back(*o);
    } else {
      error = "\"" + std::string(entry) + "\" is no origin (scheme://host[:port], * or null)";
      return false;
    }
  }
  return true;
}

bool WsOriginAllowed(const std::string* origin, const std::vector<WsOrigin>& door,
                     const WsOriginRule& rule) {
  if (origin == nullptr) return true;
  if (rule.any) return true;
  if (*origin == "null") return rule.null;
  std::optional<WsOrigin> o = WsParseOrigin(*origin);
  if (!o) return false;
  return std::find(door.begin(), door.end(), *o) != door.end() ||
         std::find(rule.allowed.begin(), rule.allowed.end(), *o) != rule.allowed.end();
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
  static constexpr std::pair<int, const char*> kReasons[] = {{400, "Bad Request"},
                                                             {403, "Forbidden"},
                                                             {404, "Not Found"},
                                                             {405, "Method Not Allowed"},
                                                             {505, "HTTP Version Not Supported"}};
  const char* phrase = "Error";
  for (const auto& [code, text] : kReasons)
    if (code == status) phrase = text;
  std::string body = reason + "\n";
  response_ = "HTTP/1.1 " + std::to_string(status) + " " + phrase +
              "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n";
  if (!head_only_) response_ += body;  // a HEAD is answered with the headers alone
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
  if (!head_only_) response_ += file.body;
  status_ = 200;
  rest_.clear();  // the connection closes after the file
  result_ = Result::kServed;
  return result_;
}

WsHandshake::Result WsHandshake::Decide() {
  Request request;
  if (!ParseRequest(head_, request)) return Refuse(400, "not an HTTP request");
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
    return Refuse(505, "only HTTP/1.1 is spoken");
  head_only_ = request.method == "HEAD";
  if (request.method != "GET" && !head_only_)
    return Refuse(405, "only GET and HEAD are served", "Allow: GET, HEAD\r\n");
  const std::string* upgrade = request.Header("upgrade");
  if (head_only_ || upgrade == nullptr || !HasToken(*upgrade, "websocket")) {
    // A request for the page; its query (the page reads it) does not name
    // another file.
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    for (const WsPageFile& file : policy_.page)
      if (file.path == path) return Serve(file);
    if (path == "/" && !policy_.page_missing.empty()) return Refuse(404, policy_.page_missing);
    return Refuse(404, "no such page");
  }
  if (request.version != "HTTP/1.1") return Refuse(400, "a WebSocket upgrade needs HTTP/1.1");
  const std::string* connection = request.Header("connection");
  if (connection == nullptr || !HasToken(*connection, "upgrade"))
    return Refuse(400, "a WebSocket upgrade needs Connection: Upgrade");
  const std::string* version = request.Header("sec-websocket-version");
  if (version == nullptr || *version != "13")
    return Refuse(400, "only WebSocket version 13 is spoken", "Sec-WebSocket-Version: 13\r\n");
  const std::string* key = request.Header("sec-websocket-key");
  if (key == nullptr || !WsKeyValid(*key)) return Refuse(400, "no valid Sec-WebSocket-Key");
  const std::string* origin = request.Header("origin");
  if (!WsOriginAllowed(origin, door_, policy_.origins))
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

}  // namespace posix
