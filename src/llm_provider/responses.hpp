// The Responses API exchange, taken by the OpenAI, OpenRouter and Perplexity
// adapters for models with asynchronous tool calls: the chat history as
// Responses input items, the flat tool list in which every tool but `done`
// and `exit` is marked `async`, one POST (two when a body with replayed
// reasoning items fails), the judging of the answer, and its output reshaped
// into a NormalizedResponse.
//
// Runs on the caller's thread and keeps no state between calls: what a turn
// leaves for the next one travels in the returned message's `provider_meta`
// (only when the adapter names a provider) and comes back on the assistant
// message of the next history.
//
// Error texts begin with the request's `error_label` and ": " ("... HTTP
// 400\nResponse Body: ...", "... Responses error: ...", "... Responses status
// incomplete: ..."). Three console lines go to standard output, terminal or
// not: the retry line, the cut-short line and the missing-async warning. The
// retry line carries no API key, whatever the provider's error quoted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/https_client.hpp"
#include "llm_provider/provider_client.hpp"

namespace an::llm {

// Every Responses request asks for at most this many output tokens.
inline constexpr int kResponsesMaxOutputTokens = 2000;

// One call, filled by the adapter. The references are borrowed for the
// duration of send_responses_request only.
struct ResponsesRequest {
  std::string url;  // used whole
  Json reasoning_fields = Json::object();  // body fields after max_output_tokens
  Json extra_fields = Json::object();      // body fields after those
  std::string api_key;                     // the bearer token
  std::string error_label;                 // "OpenAI API request failed"
  std::string model;                       // the API name
  const Json& messages;                    // chat format
  const Json& tools;                       // the client's tools, chat-wrapped or flat
  const std::optional<std::string>& screenshot;  // base64 JPEG
  std::optional<std::string> provider_name;      // keeps replayable output when set
  bool cli_agent = false;                        // never attach the screenshot
  bool typed_messages = false;                   // message items carry "type": "message"
};

// How the exchange reaches the network and the console; tests script both.
struct ResponsesIo {
  std::function<PostResult(const std::string&, const HeaderList&, const Json&, const RequestContext&)> post;
  std::function<void(std::string_view)> print;
};
const ResponsesIo& default_responses_io();

ProviderResult send_responses_request(const ResponsesRequest& request, const RequestContext& ctx,
                                      const ResponsesIo& io = default_responses_io());

// What an adapter adds to its client and the call to make a ResponsesRequest.
struct ResponsesRoute {
  std::string url;
  Json reasoning_fields = Json::object();
  Json extra_fields = Json::object();
  const char* error_label = "";
  std::optional<std::string> provider_name;
  bool typed_messages = false;
};

// The Responses exchange for a client with tools (the common payload).
ProviderResult send_client_responses(const CommonClient& client, const Json& messages, const std::string& api_model,
                                     const std::optional<std::string>& screenshot, ResponsesRoute route,
                                     const RequestContext& ctx);

// What tells the two flavours of input items apart: the Responses exchange
// marks calls async and replays kept output; Perplexity's own route does
// neither and reads a system message in its own way.
enum class InputDialect { Responses, PerplexityAgent };

// (instructions, input items). The instructions are absent when no system
// message was seen. The screenshot goes onto a last user item only. Typed
// messages carry "type": "message", which Perplexity requires and the
// others leave optional.
std::pair<std::optional<std::string>, Json> messages_to_responses_input(
    const Json& messages, const std::optional<std::string>& screenshot, bool cli_agent,
    InputDialect dialect = InputDialect::Responses, bool typed_messages = false);

// The answer of one POST judged: the parsed object to read (possibly cut
// short to its last complete call, with the cut-short line printed), or the
// error text.
ProviderResult judge_responses_answer(const PostResult& posted, std::string_view label,
                                      const std::function<void(std::string_view)>& print);

// The answer's output reshaped; prints the missing-async warning when due.
Json parse_responses_output(const Json& answer, const std::optional<std::string>& provider_name,
                            const std::function<void(std::string_view)>& print);

// The ToolCall {"id", "name", "arguments"} of a function_call output item,
// under the id the caller chose.
Json output_tool_call(const Json& item, std::string id);

// Whether an output item is worth sending back next turn: not an unfinished
// call, not reasoning without its encrypted content.
bool keep_replayable_output_item(const Json& item);

// {"reasoning": {"effort": E}} when an effort is known, else {}: the body
// fields that ask a Responses model (and OpenRouter's chat route) for it.
Json reasoning_effort_fields(const std::optional<std::string>& effort);

// The Responses route is for clients with tools and models whose record has
// `async_tools` true.
bool takes_responses_route(const std::optional<Json>& tools, const Json& model_info);

}  // namespace an::llm
