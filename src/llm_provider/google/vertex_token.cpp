/*
 * Fetches and caches one Vertex access token. token() returns the cached token while it is younger
 * than kVertexTokenMaxAge; otherwise it runs gcloud through the hooks, turns each child failure
 * into its text, and stores the non-empty trimmed output with the time of the fetch. forget()
 * clears the cache only while it still holds the refused token. The hooks let tests replace the
 * clock and the gcloud run.
 */
#include "llm_provider/google/vertex_token.hpp"

#include <fmt/format.h>

#include "lib/unicode.hpp"

namespace an::llm {

namespace {

std::string decoded_trimmed(const std::string& bytes) {
  // Output is decoded as lossy UTF-8 and trimmed of surrounding Unicode space, so a trailing
  // newline from gcloud never becomes part of the token.
  return std::string(trim_unicode_space(utf8_lossy(bytes)));
}

}  // namespace

VertexTokenHooks default_vertex_token_hooks() {
  VertexTokenHooks h;
  h.run_gcloud = [](const ChildLimits& limits) {
    return run_captured("gcloud", {"auth", "print-access-token"}, limits);
  };
  h.now = [] { return std::chrono::steady_clock::now(); };
  return h;
}

VertexTokenCache::VertexTokenCache(VertexTokenHooks hooks) : hooks_(std::move(hooks)) {}

std::expected<std::string, std::string> VertexTokenCache::token() {
  std::lock_guard lock(mutex_);
  if (token_) {
    auto now = hooks_.now();
    // A clock that reads earlier than the fetch cannot tell the age: the
    // token is taken as fresh.
    if (now < fetched_ || std::chrono::duration_cast<std::chrono::seconds>(now - fetched_) < kVertexTokenMaxAge)
      return *token_;
  }
  ChildResult run = hooks_.run_gcloud(hooks_.limits);
  if (!run) {
    switch (run.error().kind) {
      case ChildFailure::Start:
        return std::unexpected("could not run gcloud for Vertex credentials: " + run.error().text);
      case ChildFailure::TimedOut:
        return std::unexpected(fmt::format("gcloud auth print-access-token did not finish within {:g} seconds",
                                           std::chrono::duration<double>(hooks_.limits.time_limit).count()));
      case ChildFailure::OutputTooLarge:
        return std::unexpected(
            fmt::format("gcloud auth print-access-token printed more than {} bytes", hooks_.limits.max_stdout));
    }
  }
  // A run that finished but did not succeed reports its trimmed stderr, and the cache keeps its
  // previous state.
  if (!run->success()) return std::unexpected("gcloud auth print-access-token failed: " + decoded_trimmed(run->err));
  std::string token = decoded_trimmed(run->out);
  if (token.empty()) return std::unexpected(std::string("gcloud returned an empty Vertex access token"));
  token_ = token;
  // The time is read after the run, so the age counts from when the token arrived.
  fetched_ = hooks_.now();
  return token;
}

void VertexTokenCache::forget(const std::string& rejected) {
  std::lock_guard lock(mutex_);
  // The comparison keeps a newer token that another request fetched after the refused one was
  // handed out.
  if (token_ && *token_ == rejected) token_.reset();
}

VertexTokenCache& vertex_token_cache() {
  // A function-local static, built once on the first call; C++ makes that first construction
  // thread-safe.
  static VertexTokenCache cache(default_vertex_token_hooks());
  return cache;
}

}  // namespace an::llm
