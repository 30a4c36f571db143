/*
 * Sends one model request with up to kSendAttempts attempts through hooks that can replace
 * dispatch, pause, console, terminal check and clock. Each attempt first checks for a stop, then
 * reads the live model fields under `live_mutex`. A model change, such as the fallback's
 * apply_model_info, is therefore seen by the next attempt. A success records timing and usage
 * under the same lock and is shaped into a text or a reply object. send_with_fallback wraps this:
 * after a failure that is not a stop, and only in CLI agent mode with a fallback model set, it
 * runs one more round on that model and then restores the primary.
 */
#include <unistd.h>

#include <limits>
#include <variant>
#include <thread>

#include <fmt/format.h>

#include "lib/console.hpp"
#include "llm_provider/exchange.hpp"
#include "llm_provider/llm_manager.hpp"
#include "lib/unicode.hpp"
#include "llm_provider/manager.hpp"

namespace an::llm {

namespace {

// Must agree with the "Retrying in 1 second" console line.
constexpr std::chrono::milliseconds kRetryPause{1000};
// A stop during the pause between attempts is seen within this.
constexpr std::chrono::milliseconds kPauseSlice{100};

// Integer reading of a usage value: 0 unless it is truthy and reads as one.
std::int64_t reading(const Json& v) {
  // A falsy value reads 0, and so does one that parse_lenient_i64 cannot read.
  if (!an::is_truthy(v)) return 0;
  return parse_lenient_i64(v).value_or(0);
}

// A missing or non-object `usage` reads as empty, so every count becomes 0.
const Json& usage_of(const Json& answer) {
  static const Json empty = Json::object();
  const Json* u = member(answer, "usage");
  return u && u->is_object() ? *u : empty;
}

std::int64_t cached_count(const Json& usage) {
  // The `cache_read_input_tokens` count wins only when it is non-zero. Otherwise
  // `prompt_tokens_details.cached_tokens` is used, which parse_responses_output also fills.
  if (const Json* c = member(usage, "cache_read_input_tokens")) {
    std::int64_t n = reading(*c);
    if (n != 0) return n;
  }
  if (const Json* d = member(usage, "prompt_tokens_details"); d && d->is_object())
    if (const Json* c = member(*d, "cached_tokens")) return reading(*c);
  return 0;
}

// Token counts come from the provider: sums of hostile values stop at the
// ends of the range instead of overflowing.
std::int64_t add_counts(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Overflow can only go upward when b is positive, so the sum clamps to the top; for example max
  // + 1 gives max. Otherwise it clamps to the bottom.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::string_view client_key(const ProviderClient& client) {
  return std::visit(
      [](const auto& p) -> std::string_view {
        // The Google payload's optional key reads empty when absent. The other payloads return
        // their key as is, as a view into the client.
        if constexpr (requires { p.api_key.value(); }) return p.api_key ? std::string_view(*p.api_key) : "";
        else return p.api_key;
      },
      client.payload);
}

const Json* answer_message(const Json& answer) {
  const Json* choices = member(answer, "choices");
  // Answers are read in chat-completion shape. No choices, or an empty list, gives null, which the
  // caller treats as a failed attempt.
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = (*choices)[0];
  return member(first, "message");
}

Json shape_reply(const LLMManager& m, const Json& message) {
  const Json* content = member(message, "content");
  // In text mode the reply is the bare content string, and non-string content is rendered with
  // display_value.
  if (!m.native_tools) {
    if (content && content->is_string()) return *content;
    return display_value(content ? *content : Json(nullptr));
  }
  Json reply = Json::object();
  // In native mode each key gets a default: a falsy text becomes "", missing calls an empty list,
  // and missing meta an empty object.
  reply["text"] = content && an::is_truthy(*content) ? *content : Json("");
  const Json* calls = member(message, "tool_calls");
  reply["tool_calls"] = calls ? *calls : Json::array();
  const Json* meta = member(message, "provider_meta");
  reply["provider_meta"] = meta ? *meta : Json::object();
  return reply;
}

// The pause between attempts: whole without a stop probe, else in slices
// with a look at the probe after each.
void pause_between_attempts(const RequestContext& ctx, const SendHooks& hooks) {
  // Without a stop probe the whole second is slept at once. With one, the second is slept in
  // slices of up to 100 ms, ten at most, and the loop ends as soon as a stop is seen.
  if (!ctx.stop) {
    hooks.pause(kRetryPause);
    return;
  }
  for (auto left = kRetryPause; left.count() > 0 && !ctx.stop_seen(); left -= kPauseSlice)
    hooks.pause(std::min(left, kPauseSlice));
}

bool carries_provider_meta(const Json& messages) {
  // Only the key's presence counts, whatever its value.
  if (!messages.is_array()) return false;
  for (const auto& msg : messages)
    if (msg.is_object() && msg.contains("provider_meta")) return true;
  return false;
}

RequestFailure stopped_before_sending() { return stopped_failure("request stopped before it was sent"); }

}  // namespace

const SendHooks& default_send_hooks() {
  // Built once on first use. The terminal check looks at standard output only.
  static const SendHooks hooks{
      .dispatch = &send_provider_request,
      .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .print = &print_line,
      .is_terminal = [] { return ::isatty(STDOUT_FILENO) == 1; },
      .now = [] { return std::chrono::steady_clock::now(); },
  };
  return hooks;
}

Json usage_summary(const Json& answer) {
  const Json& u = usage_of(answer);
  // The Responses name wins whenever it is present, even at 0, over the chat name.
  auto count = [&](const char* primary, const char* secondary) -> std::int64_t {
    if (const Json* v = member(u, primary)) return reading(*v);
    if (const Json* v = member(u, secondary)) return reading(*v);
    return 0;
  };
  std::int64_t in = count("input_tokens", "prompt_tokens");
  std::int64_t out = count("output_tokens", "completion_tokens");
  std::int64_t total = 0;
  if (const Json* t = member(u, "total_tokens")) total = reading(*t);
  // A missing or zero total becomes in + out; for example prompt 100 and completion 20 give 120.
  if (total == 0) total = add_counts(in, out);
  std::int64_t cache_read = 0, cache_creation = 0;
  if (const Json* v = member(u, "cache_read_input_tokens")) cache_read = reading(*v);
  if (const Json* v = member(u, "cache_creation_input_tokens")) cache_creation = reading(*v);
  Json s = Json::object();
  s["input_tokens"] = in;
  s["output_tokens"] = out;
  s["total_tokens"] = total;
  // The context count adds cache reads and writes to the input; for example 100 + 50 + 10 gives
  // 160.
  s["context_tokens"] = add_counts(add_counts(in, cache_read), cache_creation);
  return s;
}

SendOutcome send_with_retries(LLMManager& m, const Json& messages, const std::optional<std::string>& screenshot,
                              const RequestContext& ctx, const SendHooks& hooks) {
  // Only these two providers take `provider_meta` back; the others get a copy with it removed from
  // every message.
  bool keep_meta = m.provider == "google" || m.provider == "openrouter";
  RequestFailure failure;
  // The adapters only read the list, so one list serves every attempt: a
  // resumed history is large, and a copy per attempt multiplied it. A copy
  // is made only to drop provider data this provider does not take.
  std::optional<Json> stripped;
  if (!keep_meta && carries_provider_meta(messages)) {
    stripped = messages;
    for (auto& msg : *stripped)
      if (msg.is_object()) msg.erase("provider_meta");
  }
  const Json& to_send = stripped ? *stripped : messages;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    if (ctx.stop_seen()) return std::unexpected(stopped_before_sending());

    // Copied under the lock so the attempt works with one consistent model even if the live fields
    // change meanwhile.
    std::string api_name, display;
    Json info;
    {
      std::lock_guard l(m.live_mutex);
      api_name = m.live.api_name;
      display = m.live.display_name;
      info = m.live.model_info;
    }

    auto start = hooks.now();
    ProviderResult answer = hooks.dispatch(m.client, to_send, api_name, screenshot, info, ctx);
    if (answer) {
      auto end = hooks.now();
      // A clock that did not move forward gives 0 seconds.
      double seconds = end > start ? std::chrono::duration<double>(end - start).count() : 0.0;
      Json usage = usage_summary(*answer);
      {
        std::lock_guard l(m.live_mutex);
        m.live.last_call_seconds = seconds;
        m.live.last_usage = usage;
      }
      // The timing line goes only to a terminal. Its cached count is read from the raw usage,
      // since the summary carries none.
      if (hooks.is_terminal())
        hooks.print(fmt::format("\r⏱ LLM call: {:.2f}s ({}) | in {} (cached {}) | out {}\n", seconds, display,
                                usage["input_tokens"].get<std::int64_t>(), cached_count(usage_of(*answer)),
                                usage["output_tokens"].get<std::int64_t>()));
      if (const Json* message = answer_message(*answer)) return shape_reply(m, *message);
      // An answer without choices[0].message is counted as a failed attempt and retried like any
      // other.
      failure = bad_answer("provider response carried no choices[0].message");
    } else if (answer.error().stopped()) {
      // The caller asked for the stop: nothing to report, nothing to retry.
      return std::unexpected(std::move(answer.error()));
    } else {
      // A provider may quote the key it was sent in its error answer; that
      // text goes to the console and into the exception.
      failure = answer.error();
      failure.message = without_secret(std::move(failure.message), client_key(m.client));
    }

    // Every attempt but the last prints the failure and pauses. The last prints the final line and
    // does not pause.
    if (attempt < kSendAttempts) {
      hooks.print(fmt::format("⚠️ {} request failed (attempt {}/{}): {}\n", display, attempt, kSendAttempts,
                              failure.message));
      hooks.print("   Retrying in 1 second with a fresh message copy...\n");
      pause_between_attempts(ctx, hooks);
    } else {
      hooks.print(fmt::format("❌ {} request failed after {} attempts: {}\n", display, kSendAttempts, failure.message));
    }
  }
  // The failure returned is the one from the last attempt.
  return std::unexpected(std::move(failure));
}

SendOutcome send_with_fallback(LLMManager& m, const Json& messages, const std::optional<std::string>& screenshot,
                               const RequestContext& ctx, const SendHooks& hooks) {
  auto first = send_with_retries(m, messages, screenshot, ctx, hooks);
  // Fallback needs a failure that is not a stop, CLI agent mode, and a configured fallback model;
  // otherwise the first outcome stands.
  if (first || first.error().stopped() || !m.cli_agent || !m.fallback_model) return first;

  Json fallback_info = lookup_model_info(m.provider, *m.fallback_model);
  std::string primary_display;
  {
    std::lock_guard l(m.live_mutex);
    primary_display = m.live.display_name;
  }
  // Without a string `display_name`, the fallback's model id is shown instead.
  std::string fallback_display = fallback_info.is_object() && fallback_info.contains("display_name") &&
                                         fallback_info["display_name"].is_string()
                                     ? fallback_info["display_name"].get<std::string>()
                                     : *m.fallback_model;
  hooks.print(fmt::format("⚠️ {} failed {} attempts — this step only, falling back to {}...\n", primary_display,
                          kSendAttempts, fallback_display));
  apply_model_info(m, fallback_info);
  // The primary model comes back however the attempt ends, a fault included:
  // the fallback is for this request only.
  struct Restore {
    LLMManager& m;
    // Restoring in the destructor brings back `primary_model_info` even when the attempt throws.
    ~Restore() { apply_model_info(m, m.primary_model_info); }
  };
  SendOutcome second;
  {
    Restore restore{m};
    second = send_with_retries(m, messages, screenshot, ctx, hooks);
  }
  if (second) {
    // Printed outside the lock: a console line may wait for the Python lock.
    std::string back_on;
    {
      // Read after the restore, so the line names the primary model.
      std::lock_guard l(m.live_mutex);
      back_on = m.live.display_name;
    }
    hooks.print(fmt::format("↩️ Back on {} for the next step.\n", back_on));
    return second;
  }
  // A stop during the fallback prints nothing.
  if (!second.error().stopped())
    hooks.print(fmt::format("❌ Fallback {} also failed {} attempts — stopping.\n", fallback_display, kSendAttempts));
  return second;
}

void apply_model_info(LLMManager& m, const Json& info) {
  std::lock_guard l(m.live_mutex);
  auto text = [&](const char* key) {
    const Json* v = member(info, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  m.live.api_name = text("api_name");
  const Json* vision = member(info, "vision");
  // A missing or non-boolean `vision` counts as true. Missing or non-string names become empty
  // strings.
  m.live.has_vision = vision && vision->is_boolean() ? vision->get<bool>() : true;
  m.live.display_name = text("display_name");
  m.live.model_info = info;
}

Json clone_last_usage(const LLMManager& m) {
  // Returned as a copy taken under the lock, so the caller never shares the live value.
  std::lock_guard l(m.live_mutex);
  return m.live.last_usage;
}

void drop_reasoning_items(Json& items) {
  // A non-array value is left as it is. Items other than reasoning are moved into a new list in
  // their original order.
  if (!items.is_array()) return;
  Json kept = Json::array();
  for (auto& item : items) {
    const Json* type = member(item, "type");
    if (type && type->is_string() && type->get<std::string>() == "reasoning") continue;
    kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

}  // namespace an::llm
