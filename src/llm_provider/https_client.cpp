#include "llm_provider/https_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "lib/files.hpp"
#include "lib/unicode.hpp"
#include "llm_provider/gzip_body.hpp"

namespace an::llm {

namespace {

using Clock = std::chrono::steady_clock;

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

// A header name shown in an error text: printable ASCII as it is, anything
// else escaped, so that a broken name cannot break the text around it.
std::string shown_name(std::string_view n) {
  std::string out;
  for (char c : n) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u <= 0x7e && c != '\\') out += c;
    else out += fmt::format("\\x{:02x}", u);
  }
  return out;
}

// ---------------------------------------------------------------- trust store

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Every "CERTIFICATE" block of a PEM text, each parsed on its own so that one
// broken block does not hide the ones after it.
void add_pem_certificates(X509_STORE* store, std::string_view text, std::size_t& count) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t pos = 0;
  while (true) {
    std::size_t b = text.find(kBegin, pos);
    if (b == std::string_view::npos) break;
    std::size_t e = text.find(kEnd, b + kBegin.size());
    if (e == std::string_view::npos) break;
    std::size_t stop = e + kEnd.size();
    std::string_view block = text.substr(b, stop - b);
    pos = stop;
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (!bio) continue;
    X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), &X509_free);
    BIO_free(bio);
    if (cert && X509_STORE_add_cert(store, cert.get()) == 1) ++count;
  }
  ERR_clear_error();
}

// Only regular files: a FIFO or device among the roots would block the read.
std::optional<std::string> read_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return read_file(p);
}

void add_pem_file(X509_STORE* store, const std::filesystem::path& p, std::size_t& count) {
  if (auto text = read_regular_file(p)) add_pem_certificates(store, *text, count);
}

// Linux has no per-domain trust settings; the system's CA bundle plays their
// part. The first bundle found is the one the distribution maintains.
void add_system_roots(X509_STORE* store, std::size_t& count) {
  static constexpr std::array kBundles = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",  // openSUSE
      "/etc/ssl/cert.pem",
  };
  for (const char* b : kBundles) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(b, ec)) {
      add_pem_file(store, b, count);
      return;
    }
  }
}

void add_environment_roots(X509_STORE* store, std::size_t& count) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  if (!file && !dirs) {
    add_system_roots(store, count);
    return;
  }
  if (file && *file) add_pem_file(store, file, count);
  if (dirs) {
    std::string_view all(dirs);
    std::size_t start = 0;
    while (start <= all.size()) {
      std::size_t colon = all.find(':', start);
      std::string_view dir = all.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::directory_iterator it(std::string(dir), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
          std::error_code fec;
          if (std::filesystem::is_regular_file(it->path(), fec)) add_pem_file(store, it->path(), count);
        }
      }
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
}

// ---------------------------------------------------------------- curl glue

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string default_user_agent() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return fmt::format("libcurl/{}", v && v->version ? v->version : "0");
}

struct UrlParts {
  std::string scheme, host, port;
  std::string origin() const { return scheme + "://" + ascii_lowered(host) + ":" + port; }
};

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

}  // namespace

// ---------------------------------------------------------------- public helpers

std::string redact_url(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  // The authority ends where curl ends it: a backslash is an ordinary
  // character of a user name or password there.
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) {
    // A URL curl cannot read may owe that to a password with an unescaped
    // "/", "?" or "#": everything up to its last "@" goes.
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
      return std::string(url);
    at = url.substr(start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
  }
  std::string out(url.substr(0, start));
  out.append(url.substr(start + at + 1));
  return out;
}

// ---------------------------------------------------------------- the client

struct HttpsClient::Impl {
  HttpLimits limits;
  X509_STORE* store = nullptr;
  std::size_t roots = 0;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::string user_agent;

  ~Impl() {
    if (share) curl_share_cleanup(share);
    if (store) X509_STORE_free(store);
  }

  static void lock_cb(CURL*, curl_lock_data d, curl_lock_access, void* p) {
    static_cast<Impl*>(p)->locks[static_cast<std::size_t>(d)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data d, void* p) {
    static_cast<Impl*>(p)->locks[static_cast<std::size_t>(d)].unlock();
  }

  // Each new TLS connection gets the one trust store built for the client.
  static CURLcode ssl_ctx_cb(CURL*, void* ctx, void* p) {
    auto* self = static_cast<Impl*>(p);
    auto* ssl_ctx = static_cast<SSL_CTX*>(ctx);
    X509_STORE_up_ref(self->store);
    SSL_CTX_set_cert_store(ssl_ctx, self->store);
    return CURLE_OK;
  }

  PostResult send(const std::string& url, const HeaderList& headers, std::string body, const RequestContext& ctx);
};

namespace {

struct Transfer {
  const HttpLimits* limits = nullptr;
  std::string body;
  bool too_large = false;
  bool timed_out = false;
  bool timed_out_writing = false;
  bool connected = false;
  bool headers_done = false;  // the header block of a final answer ended
  long status = 0;
  curl_off_t upload_size = 0;
  curl_off_t last_dl = -1, last_ul = -1;
  Clock::time_point last_progress = Clock::now();

  void touch() { last_progress = Clock::now(); }

  // The body is decoded here rather than by curl, whose gzip reader takes
  // data that stops early, or lacks its checksum trailer, for a whole body.
  std::unique_ptr<GzipDecoder> gzip;  // the answer is gzip-encoded
  std::string broken;                  // why the body cannot be decoded

  static size_t on_write(char* data, size_t size, size_t nmemb, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t n = size * nmemb;
    t->touch();
    if (!t->broken.empty()) return 0;
    if (t->gzip) {
      switch (t->gzip->feed(std::string_view(data, n), t->body, t->limits->max_body)) {
        case GzipDecoder::Step::Ok: return n;
        case GzipDecoder::Step::TooLarge: t->too_large = true; return 0;
        case GzipDecoder::Step::Broken: t->broken = "broken gzip data: " + t->gzip->error(); return 0;
      }
    }
    if (t->body.size() + n > t->limits->max_body) {
      t->too_large = true;
      return 0;
    }
    t->body.append(data, n);
    return n;
  }

  // After the whole body: the gzip data must have ended at a member's end.
  void finish_body() {
    if (gzip && broken.empty() && !gzip->finish()) broken = "broken gzip data: " + gzip->error();
  }

  void on_content_encoding(std::string_view value) {
    // Only gzip is offered; "identity" is no encoding at all.
    std::string codings;
    for (std::size_t start = 0; start <= value.size();) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string_view::npos) comma = value.size();
      std::string token = ascii_lowered(trim_unicode_space(value.substr(start, comma - start)));
      start = comma + 1;
      if (token.empty() || token == "identity") continue;
      if ((token == "gzip" || token == "x-gzip") && !gzip && codings.empty()) {
        gzip = std::make_unique<GzipDecoder>();
        continue;
      }
      codings = token;
    }
    if (!codings.empty()) broken = fmt::format("unsupported content encoding \"{}\"", shown_name(codings));
  }

  static size_t on_header(char* data, size_t size, size_t nmemb, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t n = size * nmemb;
    t->touch();
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new status line: a 1xx answer may come before the final one.
      t->headers_done = false;
      t->gzip.reset();
      t->broken.clear();
      std::size_t sp = line.find(' ');
      t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
      if (t->status >= 200) t->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                             ascii_iequal(line.substr(0, colon), "content-encoding")) {
      t->on_content_encoding(line.substr(colon + 1));
    }
    return n;
  }

  static int on_prereq(void* p, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(p);
    t->connected = true;
    t->touch();
    return CURL_PREREQFUNC_OK;
  }

  static int on_socket(void* p, curl_socket_t fd, curlsocktype purpose) {
    auto* t = static_cast<Transfer*>(p);
    int size = t->limits->send_buffer;
    if (purpose == CURLSOCKTYPE_IPCXN && size > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return CURL_SOCKOPT_OK;
  }

  static int on_progress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(p);
    if (!t->connected) return 0;  // the connect limit is curl's own
    auto now = Clock::now();
    if (dlnow != t->last_dl || ulnow != t->last_ul) {
      t->last_dl = dlnow;
      t->last_ul = ulnow;
      t->last_progress = now;
      return 0;
    }
    bool writing = ulnow < t->upload_size && t->status == 0;
    auto limit = writing ? t->limits->write : t->limits->read;
    if (now - t->last_progress > limit) {
      t->timed_out = true;
      t->timed_out_writing = writing;
      return 1;
    }
    return 0;
  }
};

RequestFailure transport_error(const std::string& url, TransportReason reason, std::string_view detail,
                               std::string_view cause) {
  std::string out = redact_url(url);
  out += ": ";
  out += transport_reason_text(reason);
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  if (!cause.empty() && cause != detail) {
    out += ": ";
    out += cause;
  }
  return transport_failure(reason, std::move(out));
}

RequestFailure stopped_error(const std::string& url) {
  return stopped_failure(redact_url(url) + ": " + std::string(transport_reason_text(TransportReason::NetworkError)) +
                         ": stopped");
}

TransportReason reason_of(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT: return TransportReason::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return TransportReason::UnknownScheme;
    case CURLE_COULDNT_RESOLVE_HOST: return TransportReason::DnsFailed;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return TransportReason::ConnectionFailed;
    case CURLE_TOO_MANY_REDIRECTS: return TransportReason::TooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY: return TransportReason::BadStatus;
    default: return TransportReason::NetworkError;
  }
}

constexpr long kPoolSize = 100;

bool is_credential_header(std::string_view name) {
  return ascii_iequal(name, "authorization") || ascii_iequal(name, "x-api-key") || ascii_iequal(name, "x-goog-api-key");
}

// Headers are checked before anything goes out; the value is never shown.
std::optional<RequestFailure> refused_header(const std::string& url, const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name))
      return transport_error(url, TransportReason::BadHeader,
                             fmt::format("invalid header name \"{}\"", shown_name(name)), "");
    if (!valid_header_value(value))
      return transport_error(url, TransportReason::BadHeader, fmt::format("invalid value for header \"{}\"", name),
                             "");
  }
  return std::nullopt;
}

using HeaderListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct HeaderLines {
  HeaderListPtr list{nullptr, &curl_slist_free_all};
  bool has_user_agent = false;
};

// The header lines of one hop. A hop to another origin carries no
// credential; a request turned into a GET carries no body headers.
HeaderLines header_lines(const HeaderList& headers, bool post, bool cross_origin) {
  curl_slist* list = nullptr;
  bool has_ua = false, has_accept_enc = false, has_ctype = false, has_expect = false;
  for (const auto& [name, value] : headers) {
    if (cross_origin && is_credential_header(name)) continue;
    if (!post && (ascii_iequal(name, "content-type") || ascii_iequal(name, "content-length"))) continue;
    has_ua |= ascii_iequal(name, "user-agent");
    has_accept_enc |= ascii_iequal(name, "accept-encoding") || ascii_iequal(name, "range");
    has_ctype |= ascii_iequal(name, "content-type");
    has_expect |= ascii_iequal(name, "expect");
    // "Name:" would tell curl to drop its own header; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (post && !has_ctype) list = curl_slist_append(list, "Content-Type:");
  if (!has_expect) list = curl_slist_append(list, "Expect:");
  if (!has_accept_enc) list = curl_slist_append(list, "Accept-Encoding: gzip");
  return HeaderLines{HeaderListPtr(list, &curl_slist_free_all), has_ua};
}

// One hop's URL, read and checked: only http and https, and a host.
struct Hop {
  CurlUrl url;
  UrlParts parts;
  std::string password;  // decoded; blanked out of every cause text
};

std::optional<RequestFailure> read_hop(const std::string& url, Hop& hop) {
  CURLUcode uc = curl_url_set(hop.url.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (uc != CURLUE_OK) return transport_error(url, TransportReason::BadUrl, curl_url_strerror(uc), "");
  hop.parts.scheme = ascii_lowered(hop.url.get(CURLUPART_SCHEME).value_or(""));
  if (hop.parts.scheme != "http" && hop.parts.scheme != "https")
    return transport_error(url, TransportReason::UnknownScheme, hop.parts.scheme, "");
  hop.parts.host = hop.url.get(CURLUPART_HOST).value_or("");
  hop.parts.port = hop.url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (hop.parts.host.empty()) return transport_error(url, TransportReason::BadUrl, "no host", "");
  hop.password = hop.url.get(CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
  return std::nullopt;
}

// What a redirect answer leads to, with the reason beside each case.
struct RedirectStep {
  enum class Action { Answer, Follow, Refuse } action = Action::Answer;
  std::string target;
  bool keep_method = false;
  std::optional<RequestFailure> refusal;
};

RedirectStep redirect_policy(long status, const char* location, int hop, std::string_view scheme,
                             const std::string& url, const HttpLimits& limits) {
  // Only these statuses send the client elsewhere; every other status is
  // the answer, whatever it says.
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return {};
  // A redirect status without a target cannot be followed: it is the answer.
  if (!location || !*location) return {};
  RedirectStep step;
  step.action = RedirectStep::Action::Refuse;
  // A loop, or a chain longer than a provider ever needs.
  if (hop >= limits.max_redirects) {
    step.refusal = transport_error(url, TransportReason::TooManyRedirects,
                                   fmt::format("more than {} redirects", limits.max_redirects), "");
    return step;
  }
  std::string target(location);
  CurlUrl next;
  if (curl_url_set(next.h, CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    // The key and the conversation would go out in clear text.
    if (scheme == "https" && ascii_lowered(next.get(CURLUPART_SCHEME).value_or("")) == "http") {
      step.refusal = transport_error(url, TransportReason::NetworkError, "redirect refused",
                                     fmt::format("{} would leave https for plain http", redact_url(target)));
      return step;
    }
  }
  // 307 and 308 repeat the request as it was; the older codes turn a POST
  // into a GET without a body, as every client does.
  step.action = RedirectStep::Action::Follow;
  step.keep_method = status == 307 || status == 308;
  step.target = std::move(target);
  return step;
}

// A transfer that ended before the header block of a final answer.
RequestFailure no_answer_failure(const std::string& url, CURLcode rc, const Transfer& t, const HttpLimits& limits,
                                 std::string_view cause) {
  if (t.timed_out)
    return transport_error(url, TransportReason::TimedOut, "timed out",
                           fmt::format("no progress for {} ms while {}",
                                       (t.timed_out_writing ? limits.write : limits.read).count(),
                                       t.timed_out_writing ? "sending the request" : "waiting for the answer"));
  TransportReason reason = reason_of(rc);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) reason = TransportReason::BadStatus;  // the scheme was checked before
  if (rc == CURLE_WEIRD_SERVER_REPLY && t.status > 0) reason = TransportReason::BadHeader;
  return transport_error(url, reason, curl_easy_strerror(rc), cause);
}

// A body that could not be read whole, under a status below 400.
RequestFailure body_failure(const std::string& url, CURLcode rc, const Transfer& t, const HttpLimits& limits,
                            std::string_view cause) {
  if (!t.broken.empty()) return transport_error(url, TransportReason::NetworkError, t.broken, "");
  if (t.too_large)
    return transport_error(url, TransportReason::NetworkError, "answer too large",
                           fmt::format("the body exceeds {} bytes", limits.max_body));
  if (t.timed_out)
    return transport_error(url, TransportReason::TimedOut, "timed out",
                           fmt::format("no progress for {} ms while reading the answer", limits.read.count()));
  return transport_error(url, TransportReason::NetworkError, curl_easy_strerror(rc), cause);
}

// Runs one transfer to its end, asking the context's stop probe before it
// starts and every kStopPollInterval while it runs, and ending it at the
// context's deadline. A multi handle rather than curl_easy_perform, whose
// own wait lasts up to a second between looks.
struct Performed {
  CURLcode rc = CURLE_OK;
  bool stopped = false;
  bool past_deadline = false;
};

Performed perform(CURL* h, const RequestContext& ctx) {
  if (ctx.stop_seen()) return {CURLE_OK, true};
  if (Clock::now() >= ctx.deadline) return {CURLE_OK, false, true};
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return {CURLE_OUT_OF_MEMORY, false};
  // The pool limit is the multi handle's: without it a multi keeps four
  // idle connections per transfer and closes the rest of the shared pool.
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kPoolSize);
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return {CURLE_OUT_OF_MEMORY, false};
  Performed out;
  auto next_look = Clock::now() + kStopPollInterval;
  for (;;) {
    const auto now = Clock::now();
    if (now >= ctx.deadline) {
      out.past_deadline = true;
      break;
    }
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      out.rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) out.rc = msg->data.result;
      break;
    }
    if (ctx.stop && now >= next_look) {
      if (ctx.stop_seen()) {
        out.stopped = true;
        break;
      }
      next_look = Clock::now() + kStopPollInterval;
    }
    auto wait = kStopPollInterval;
    if (ctx.deadline - now < wait) wait = std::chrono::ceil<std::chrono::milliseconds>(ctx.deadline - now);
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // Removing a transfer that still runs closes its connection: a stopped
  // request leaves nothing half-read in the pool.
  curl_multi_remove_handle(multi.get(), h);
  return out;
}

// Every option of one hop's transfer.
void set_up_easy(HttpsClient::Impl& impl, CURL* h, CURLU* url, curl_slist* headers, bool has_user_agent, bool post,
                 const std::string& body, Transfer& t, char* errbuf) {
  const HttpLimits& limits = impl.limits;
  curl_easy_setopt(h, CURLOPT_CURLU, url);
  curl_easy_setopt(h, CURLOPT_SHARE, impl.share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // The pool is shared by every request; curl's default of 5 counts the
  // connections in use too, so a few concurrent requests would close each
  // other's idle connections after every answer.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kPoolSize);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &HttpsClient::Impl::ssl_ctx_cb);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &impl);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!has_user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, impl.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    t.upload_size = static_cast<curl_off_t>(body.size());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (limits.send_buffer > 0) {
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
}

}  // namespace

PostResult HttpsClient::Impl::send(const std::string& original_url, const HeaderList& headers, std::string body,
                                   const RequestContext& ctx) {
  if (auto refused = refused_header(original_url, headers)) return std::unexpected(std::move(*refused));

  std::string url = original_url;
  bool post = true;
  std::optional<std::string> first_origin;
  bool cross_origin = false;

  for (int hop_count = 0;; ++hop_count) {
    Hop hop;
    if (auto bad = read_hop(url, hop)) return std::unexpected(std::move(*bad));
    if (!first_origin) first_origin = hop.parts.origin();
    else if (hop.parts.origin() != *first_origin) cross_origin = true;

    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(transport_error(url, TransportReason::NetworkError, "out of memory", ""));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(h, &curl_easy_cleanup);
    Transfer t;
    t.limits = &limits;
    char errbuf[CURL_ERROR_SIZE] = {0};
    HeaderLines lines = header_lines(headers, post, cross_origin);
    set_up_easy(*this, h, hop.url.h, lines.list.get(), lines.has_user_agent, post, body, t, errbuf);

    Performed done = perform(h, ctx);
    if (done.stopped) return std::unexpected(stopped_error(url));
    if (done.past_deadline)
      return std::unexpected(transport_error(url, TransportReason::TimedOut, "timed out", "the deadline passed"));
    CURLcode rc = done.rc;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The cause text comes from curl or the TLS library; a password of the
    // URL has no business there either.
    const std::string cause = without_any_secret(errbuf, hop.password);

    if (rc != CURLE_OK && !(t.headers_done && status > 0))
      return std::unexpected(no_answer_failure(url, rc, t, limits, cause));

    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    RedirectStep next = redirect_policy(status, location, hop_count, hop.parts.scheme, url, limits);
    if (next.action == RedirectStep::Action::Refuse) return std::unexpected(std::move(*next.refusal));
    if (next.action == RedirectStep::Action::Follow) {
      if (!next.keep_method) {
        post = false;
        body.clear();
      }
      url = std::move(next.target);
      continue;
    }

    if (rc == CURLE_OK) t.finish_body();
    if (rc != CURLE_OK || t.too_large || !t.broken.empty()) {
      if (status >= 400) return HttpAnswer{"", static_cast<std::uint16_t>(status)};
      return std::unexpected(body_failure(url, rc, t, limits, cause));
    }
    return HttpAnswer{utf8_lossy(t.body), static_cast<std::uint16_t>(status)};
  }
}

HttpsClient::HttpsClient(HttpLimits limits, const TrustSources& trust) : impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->limits = limits;
  impl_->user_agent = default_user_agent();
  impl_->store = X509_STORE_new();
  if (trust.builtin) add_pem_certificates(impl_->store, builtin_roots_pem(), impl_->roots);
  if (trust.from_environment) add_environment_roots(impl_->store, impl_->roots);
  for (const auto& f : trust.extra_pem_files) add_pem_file(impl_->store, f, impl_->roots);
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpsClient::~HttpsClient() = default;

PostResult HttpsClient::post_json(const std::string& url, const HeaderList& headers, const Json& body,
                                   const RequestContext& ctx) {
  return impl_->send(url, headers, to_json_text(body), ctx);
}

PostResult HttpsClient::post_text(const std::string& url, const HeaderList& headers, std::string body,
                                   const RequestContext& ctx) {
  return impl_->send(url, headers, std::move(body), ctx);
}

std::size_t HttpsClient::trusted_root_count() const { return impl_->roots; }
const HttpLimits& HttpsClient::limits() const { return impl_->limits; }

std::unique_ptr<HttpsClient> build_https_client() { return std::make_unique<HttpsClient>(); }

HttpsClient& shared_https_client() {
  // Never destroyed: requests may still run on other threads at exit.
  static HttpsClient* client = build_https_client().release();
  return *client;
}

PostResult post_json(const std::string& url, const HeaderList& headers, const Json& body, const RequestContext& ctx) {
  return shared_https_client().post_json(url, headers, body, ctx);
}

PostResult post_json_text(const std::string& url, const HeaderList& headers, std::string body,
                          const RequestContext& ctx) {
  return shared_https_client().post_text(url, headers, std::move(body), ctx);
}

}  // namespace an::llm
