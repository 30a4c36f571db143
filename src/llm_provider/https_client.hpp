// The one HTTPS client every provider request goes through, and its JSON POST.
// Built once per process on first use and shared by every manager, so that
// kept-alive connections to a provider are reused from one request to the next.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/stop.hpp"
#include "llm_provider/failure.hpp"

namespace an::llm {

// The limits of a client. The defaults are the production ones; tests build
// clients of their own with small values.
struct HttpLimits {
  std::chrono::milliseconds connect{15'000};
  // Time without any progress while waiting for or reading the answer.
  std::chrono::milliseconds read{180'000};
  // Time without any progress while sending the request body.
  std::chrono::milliseconds write{60'000};
  std::size_t max_body = 10u * 1024u * 1024u;  // decoded answer bytes
  int max_redirects = 5;
  // Kernel send buffer of each connection; 0 keeps the kernel's own sizing.
  // Bytes the kernel still takes count as progress, so a peer that stops
  // reading is only noticed once this buffer is full: tests use a small one.
  int send_buffer = 0;
};

struct HttpAnswer {
  std::string body;  // valid UTF-8 (invalid input sequences replaced by U+FFFD)
  std::uint16_t status = 0;
};

// What the caller of one request hands it beside the request: the stop it
// honours and the deadline it ends at. It travels as an argument from the
// retry logic through dispatch and the provider's adapter to the client, so
// that what a request honours is plain from every signature on the way and
// a send made inside another one has exactly the context it is given. The
// probe is borrowed for the call.
struct RequestContext {
  StopProbe* stop = nullptr;  // none: the request is never stopped
  // Past it the request ends as timed out ("... the deadline passed"); the
  // default is none.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  // Whether the work must end now: the probe said stop, or failed (that
  // failure is the caller's own, and the caller takes it back from the probe
  // it made).
  bool stop_seen() const {
    auto stop = stop_requested(this->stop);
    return !stop || *stop;
  }
};

// An answer with a status line, whatever the status; or the failure of a
// request that got no usable answer (Transport, or Stopped).
using PostResult = std::expected<HttpAnswer, RequestFailure>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where the trusted roots come from. `from_environment` reads SSL_CERT_FILE /
// SSL_CERT_DIR, else the system's CA bundle; the built-in roots are always in.
struct TrustSources {
  bool builtin = true;
  bool from_environment = true;
  std::vector<std::string> extra_pem_files;  // tests only
};

class HttpsClient {
 public:
  explicit HttpsClient(HttpLimits limits = {}, const TrustSources& trust = {});
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // POSTs the compact JSON text of `body`. Safe to call from several threads.
  // The context's stop probe, if any, is asked every kStopPollInterval while
  // the request runs (and once before it starts).
  PostResult post_json(const std::string& url, const HeaderList& headers, const Json& body,
                       const RequestContext& ctx = {});
  // The same with a body text already serialised.
  PostResult post_text(const std::string& url, const HeaderList& headers, std::string body,
                       const RequestContext& ctx = {});

  std::size_t trusted_root_count() const;
  const HttpLimits& limits() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// How often a running request asks its stop probe.
inline constexpr std::chrono::milliseconds kStopPollInterval{100};

// The process-wide client, built by the first caller (concurrent first callers
// wait for that one build).
HttpsClient& shared_https_client();
std::unique_ptr<HttpsClient> build_https_client();

// post_json on the shared client.
PostResult post_json(const std::string& url, const HeaderList& headers, const Json& body, const RequestContext& ctx);
// post_text on the shared client: a JSON body already written as text.
PostResult post_json_text(const std::string& url, const HeaderList& headers, std::string body,
                          const RequestContext& ctx);

// Helpers kept visible for the unit tests.
// The URL with any user name and password taken out of its authority.
std::string redact_url(std::string_view url);
// The PEM certificates of the roots built into the binary.
std::string_view builtin_roots_pem();

}  // namespace an::llm
