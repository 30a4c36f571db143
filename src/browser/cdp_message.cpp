#include "browser/cdp_message.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <utf8proc.h>

#include "browser/cdp_connection.hpp"
#include "browser/settle_rules.hpp"
#include "lib/number_text.hpp"
#include "lib/unicode.hpp"

namespace an::browser {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// Bit 7 of each byte of the result is set where `x` holds byte `b`; the
// lowest set bit is exact (borrows only reach the bytes above a match).
inline std::uint64_t bytes_equal(std::uint64_t x, unsigned char b) {
  const std::uint64_t y = x ^ (0x0101010101010101ull * b);
  return (y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull;
}

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian: byte k is bits 8k..8k+7
}

// `i` at an opening quote; the index just past the closing quote, or npos.
// Large replies are mostly short strings and numbers, so the scans below
// look at eight bytes at a time.
std::size_t skip_string(std::string_view t, std::size_t i) {
  const char* p = t.data();
  const std::size_t n = t.size();
  ++i;
  for (;;) {
    while (i + 8 <= n) {
      const std::uint64_t v = load8(p + i);
      const std::uint64_t m = bytes_equal(v, '"') | bytes_equal(v, '\\');
      if (m) {
        i += static_cast<std::size_t>(__builtin_ctzll(m)) / 8;
        break;
      }
      i += 8;
    }
    while (i < n && p[i] != '"' && p[i] != '\\') ++i;
    if (i >= n) return std::string_view::npos;
    if (p[i] == '"') return i + 1;
    i += 2;  // an escape: the escaped byte is never the end
    if (i > n) return std::string_view::npos;
  }
}

// `i` at the first byte of a value; the index just past it, or npos.
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  char c = t[i];
  if (c == '"') return skip_string(t, i);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    const char* p = t.data();
    const std::size_t n = t.size();
    while (i < n) {
      while (i + 8 <= n) {
        const std::uint64_t v = load8(p + i);
        const std::uint64_t m = bytes_equal(v, '"') | bytes_equal(v, '{') | bytes_equal(v, '[') |
                                bytes_equal(v, '}') | bytes_equal(v, ']');
        if (m) {
          i += static_cast<std::size_t>(__builtin_ctzll(m)) / 8;
          break;
        }
        i += 8;
      }
      if (i >= n) break;
      switch (p[i]) {
        case '"':
          i = skip_string(t, i);
          if (i == std::string_view::npos) return i;
          break;
        case '{':
        case '[':
          ++depth;
          ++i;
          break;
        case '}':
        case ']':
          ++i;
          if (--depth == 0) return i;
          break;
        default:
          ++i;
      }
    }
    return std::string_view::npos;
  }
  std::size_t j = i;
  while (j < t.size() && !is_ws(t[j]) && t[j] != ',' && t[j] != '}' && t[j] != ']') ++j;
  return j == i ? std::string_view::npos : j;
}

// The text of a JSON string token (with its quotes), unescaped.
std::optional<std::string> string_token(std::string_view token) {
  std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  std::string copy(token);
  auto v = parse_message(copy);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A JSON number token that is a whole number fitting 64 bits.
std::optional<std::uint64_t> unsigned_token(std::string_view token) {
  return parse_decimal_u64(token, {.leading_zeros = false});
}


// A large reply as the browser writes it, {"id":N,"result":{...}} with an
// optional ,"sessionId":"..." at the end, read from both ends so that the
// result (tens of megabytes for a DOM snapshot) is not walked here; its
// parser checks it. Anything else goes the long way.
bool read_large_reply_head(std::string_view t, MessageHead& head) {
  constexpr std::string_view kOpen = "{\"id\":";
  constexpr std::string_view kResult = ",\"result\":{";
  constexpr std::string_view kSession = ",\"sessionId\":\"";
  if (!t.starts_with(kOpen) || !t.ends_with('}')) return false;
  std::size_t i = kOpen.size(), d = i;
  while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
  auto id = unsigned_token(t.substr(i, d - i));
  if (!id || t.substr(d, kResult.size()) != kResult) return false;
  const std::size_t body = d + kResult.size() - 1;  // the result's "{"
  std::size_t j = t.size() - 2;
  std::optional<std::string> session;
  if (t[j] == '"') {
    std::size_t k = j;
    while (k > body && t[k - 1] != '"' && t[k - 1] != '\\') --k;
    if (k <= body + kSession.size() || t[k - 1] != '"' || t[k - 2] == '\\') return false;
    // k is the first byte of the session id; its quote ends kSession.
    if (t.substr(k - kSession.size(), kSession.size()) != kSession) return false;
    session = std::string(t.substr(k, j - k));
    j = k - kSession.size() - 1;
  }
  if (j <= body || t[j] != '}') return false;
  head.id = id;
  head.has_result = true;
  head.session_id = std::move(session);
  return true;
}

}  // namespace

bool read_message_head(std::string_view t, MessageHead& head) {
  head = MessageHead{};
  if (t.size() > (std::size_t{64} << 10) && read_large_reply_head(t, head)) return true;
  head = MessageHead{};
  std::size_t i = skip_ws(t, 0);
  if (i >= t.size() || t[i] != '{') return false;
  i = skip_ws(t, i + 1);
  if (i < t.size() && t[i] == '}') return skip_ws(t, i + 1) == t.size();
  for (;;) {
    if (i >= t.size() || t[i] != '"') return false;
    std::size_t key_end = skip_string(t, i);
    if (key_end == std::string_view::npos) return false;
    // Keys are plain words in practice; only an escaped one needs decoding.
    std::string_view key_token = t.substr(i + 1, key_end - i - 2);
    std::optional<std::string> decoded;
    if (key_token.find('\\') != std::string_view::npos) {
      decoded = string_token(t.substr(i, key_end - i));
      if (!decoded) return false;
      key_token = *decoded;
    }
    const std::string_view key = key_token;
    i = skip_ws(t, key_end);
    if (i >= t.size() || t[i] != ':') return false;
    i = skip_ws(t, i + 1);
    std::size_t value_end = skip_value(t, i);
    if (value_end == std::string_view::npos) return false;
    std::string_view value = t.substr(i, value_end - i);
    if (key == "method") {
      head.has_method = true;
      head.method = value.front() == '"' ? string_token(value) : std::nullopt;
    } else if (key == "id") {
      head.id = unsigned_token(value);
    } else if (key == "sessionId") {
      head.session_id = value.front() == '"' ? string_token(value) : std::nullopt;
    } else if (key == "error") {
      head.has_error = true;
    } else if (key == "result") {
      head.has_result = true;
    }
    i = skip_ws(t, value_end);
    if (i < t.size() && t[i] == ',') {
      i = skip_ws(t, i + 1);
      continue;
    }
    if (i < t.size() && t[i] == '}') return skip_ws(t, i + 1) == t.size();
    return false;
  }
}

std::optional<Json> parse_message(std::string& text) {
  Json v = parse_json(text);
  if (!v.is_discarded()) return v;
  if (repair_lone_surrogates(text) == 0) return std::nullopt;
  v = parse_json(text);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string envelope_text(std::uint64_t id, std::string_view method, const Json& params,
                          std::optional<std::string_view> session_id) {
  std::string out = "{\"id\":";
  out += std::to_string(id);
  out += ",\"method\":";
  append_json_string(out, method);
  out += ",\"params\":";
  append_json_text(out, params);
  if (session_id) {
    out += ",\"sessionId\":";
    append_json_string(out, *session_id);
  }
  out += '}';
  return out;
}

bool is_buffered_event(std::string_view m) {
  // The frame loading pair ends a history move that fires no load event (a
  // page restored from the back-forward cache, a fragment, an iframe).
  // The parse event and the network events feed the wait before a scan.
  return m == "Page.loadEventFired" || m == "Page.domContentEventFired" || m == "Page.frameNavigated" ||
         m == "Page.frameStartedLoading" || m == "Page.frameStoppedLoading" || is_wait_event(m) ||
         m == "Target.attachedToTarget";
}

bool is_routed_event(std::string_view m) {
  return is_buffered_event(m) || m == "Inspector.targetCrashed" || m == "Target.detachedFromTarget" ||
         m == "Page.javascriptDialogOpening";
}

bool event_matches(const Json& event, std::string_view method, std::optional<std::string_view> session_id) {
  if (!event.is_object()) return false;
  auto m = event.find("method");
  if (m == event.end() || !m->is_string() || m->get_ref<const std::string&>() != method) return false;
  if (!session_id) return true;
  auto s = event.find("sessionId");
  return s != event.end() && s->is_string() && s->get_ref<const std::string&>() == *session_id;
}

Result<WsTarget> parse_ws_url(std::string_view url) {
  if (url.size() < 5 || url.substr(0, 5) != "ws://") return failf(ErrorKind::Scanner, "unexpected ws url: {}", url);
  std::string_view rest = url.substr(5);
  std::size_t slash = rest.find('/');
  WsTarget out;
  out.host_port = std::string(rest.substr(0, slash));
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view hp = out.host_port;
  std::string_view host = hp, port_text;
  bool has_port = false;
  if (auto colon = hp.rfind(':'); colon != std::string_view::npos) {
    host = hp.substr(0, colon);
    port_text = hp.substr(colon + 1);
    has_port = true;
  }
  if (has_port) {
    std::string_view digits = port_text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    unsigned long v = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      if (c < '0' || c > '9' || (v = v * 10 + static_cast<unsigned long>(c - '0')) > 65535) {
        ok = false;
        break;
      }
    }
    if (!ok) return failf(ErrorKind::Scanner, "bad ws port in {}", url);
    out.port = static_cast<std::uint16_t>(v);
  }
  // A literal address only (no name is ever resolved), and only the local
  // machine: this socket drives the user's browser.
  std::string literal(host);
  unsigned char bytes[16];
  bool loopback = false;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
    if (::inet_pton(AF_INET6, literal.c_str(), bytes) != 1) return failf(ErrorKind::Scanner, "bad ws host in {}", url);
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    loopback = std::memcmp(bytes, one, 16) == 0 || (std::memcmp(bytes, mapped, 12) == 0 && bytes[12] == 127);
  } else {
    if (::inet_pton(AF_INET, literal.c_str(), bytes) != 1) return failf(ErrorKind::Scanner, "bad ws host in {}", url);
    loopback = bytes[0] == 127;
  }
  if (!loopback) return failf(ErrorKind::Scanner, "bad ws host in {}", url);
  out.address = literal;
  return out;
}

bool is_white_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029) return true;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace an::browser
