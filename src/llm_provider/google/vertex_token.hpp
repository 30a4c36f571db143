// Vertex AI access tokens: `gcloud auth print-access-token`, run only when
// the cached token is missing or 45 minutes old, so that a run of requests
// costs one gcloud start per token.
//
// One cache per process (vertex_token_cache()), behind one mutex held across
// the age test, the whole gcloud run and the store: concurrent Vertex
// requests wait for the one run and share its token. The run is bounded by
// its ChildLimits (120 s, then its process group is killed), so a hung gcloud
// stalls the other Vertex requests for that long at most.
//
// Failure texts (the adapter puts its prefix in front):
//   "could not run gcloud for Vertex credentials: {os error}"
//   "gcloud auth print-access-token failed: {stderr, trimmed}"
//   "gcloud auth print-access-token did not finish within {n} seconds"
//   "gcloud auth print-access-token printed more than {n} bytes"
//   "gcloud returned an empty Vertex access token"
// A failure leaves the cache as it was. The token itself is never put in a
// text of ours.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "lib/child_process.hpp"

namespace an::llm {

// A token is used while it is younger than this.
inline constexpr std::chrono::seconds kVertexTokenMaxAge{2700};

struct VertexTokenHooks {
  // Runs `gcloud auth print-access-token` within `limits`.
  std::function<ChildResult(const ChildLimits&)> run_gcloud;
  std::function<std::chrono::steady_clock::time_point()> now;
  ChildLimits limits;
};

// The real gcloud on PATH with the production limits, and the steady clock.
VertexTokenHooks default_vertex_token_hooks();

class VertexTokenCache {
 public:
  explicit VertexTokenCache(VertexTokenHooks hooks);

  // The cached token while young enough, else a fresh one from gcloud.
  std::expected<std::string, std::string> token();
  // Drops the cached token when it is still `rejected` (a token the service
  // refused); a newer token fetched meanwhile by another request stays.
  void forget(const std::string& rejected);

 private:
  VertexTokenHooks hooks_;
  std::mutex mutex_;
  std::optional<std::string> token_;
  std::chrono::steady_clock::time_point fetched_{};
};

// The process-wide cache, built on first use.
VertexTokenCache& vertex_token_cache();

}  // namespace an::llm
