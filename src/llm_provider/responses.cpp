/*
 * Runs one Responses API exchange for a client with tools. send_client_responses fills a
 * ResponsesRequest and send_responses_request does the work: it turns the chat history into input
 * items with messages_to_responses_input, builds the body, and posts it through a ResponsesIo. It
 * then judges the answer with judge_responses_answer, which fails on an `error` member or an
 * unfinished status but accepts a copy cut short at its last complete call. It retries once
 * without reasoning items, and only when the failed body carried some. Finally
 * parse_responses_output reshapes the output and keeps replayable items in `provider_meta`. The
 * only state is function-local static constants and the default I/O.
 */
#include "llm_provider/responses.hpp"

#include <fmt/format.h>

#include "lib/console.hpp"
#include "lib/unicode.hpp"
#include "llm_provider/exchange.hpp"
#include "llm_provider/llm_manager.hpp"
#include "llm_provider/manager.hpp"

namespace an::llm {

namespace {

// These two names are the only tools never flagged `async`, both when replaying history calls and
// when checking whether async calls came back.
bool is_sync_tool(std::string_view name) { return name == "done" || name == "exit"; }

bool has_type(const Json& item, std::string_view type) {
  const std::string* t = string_member(item, "type");
  return t && *t == type;
}

// A `status` that is absent or not a text counts as completed. A call that
// waits for its result ("requires_action", Perplexity's word for an answer
// whose calls are the client's to run) is complete too.
bool is_completed(const Json& item) {
  // Any other text, such as "in_progress" or "incomplete", counts as unfinished. Such calls are
  // neither returned nor replayed, and they do not end a cut-short answer.
  const std::string* s = string_member(item, "status");
  return !s || *s == "completed" || *s == "requires_action";
}

// An absent or non-string member gives an empty string, so callers cannot tell absent from empty.
std::string text_or_empty(const Json& o, std::string_view key) {
  const std::string* s = string_member(o, key);
  return s ? *s : std::string();
}

Json content_part(const char* type, std::string text) {
  Json part = Json::object();
  part["type"] = type;
  part["text"] = std::move(text);
  return part;
}

// Content is always a list holding a single text part. `typed` only adds the "type": "message"
// key.
Json role_item(const char* role, const char* part_type, std::string text, bool typed) {
  Json item = Json::object();
  if (typed) item["type"] = "message";
  item["role"] = role;
  item["content"] = Json::array({content_part(part_type, std::move(text))});
  return item;
}

// Perplexity's reading of a system message: its first text part for a list,
// and Python's rendering for any other value (so null reads "None").
std::string agent_system_text(const Json* content) {
  // No content gives an empty text. A string is taken as is. In a list, only the first part typed
  // "text" counts, and a list without one gives an empty text.
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  if (content->is_array()) {
    for (const auto& part : *content)
      if (has_type(part, "text")) return text_or_empty(part, "text");
    return {};
  }
  return display_value(*content);
}

// Arguments are always sent as text. Missing or null becomes "{}", a string is kept verbatim, and
// any other value is serialized, so an object {"x":1} is sent as the text {"x":1}. A call without
// an `id` gets an empty `call_id`.
Json function_call_item(const Json& call, bool async_flag) {
  const Json* f = member(call, "function");
  static const Json kEmpty = Json::object();
  const Json& function = f ? *f : kEmpty;
  std::string name = text_or_empty(function, "name");
  Json arguments = "{}";
  if (const Json* a = member(function, "arguments"); a && !a->is_null())
    arguments = a->is_string() ? *a : Json(to_json_text(*a));
  Json item = Json::object();
  item["type"] = "function_call";
  item["call_id"] = text_or_empty(call, "id");
  item["name"] = name;
  item["arguments"] = std::move(arguments);
  if (async_flag && !is_sync_tool(name)) item["async"] = true;
  return item;
}

// In the Perplexity dialect `provider_meta` is ignored. The assistant text item is added only when
// it is not whitespace-only, and it comes before the function_call items, so a message holding
// only calls yields only calls.
void add_assistant_items(Json& items, const Json& message, InputDialect dialect, bool typed) {
  if (dialect == InputDialect::Responses) {
    // Kept output of an earlier Responses turn stands for the whole message:
    // its reasoning must reach the model next to the calls it produced.
    if (const Json* meta = member(message, "provider_meta"))
      if (const Json* kept = member(*meta, "responses_output"); kept && kept->is_array()) {
        // Returning here skips `content` and `tool_calls` entirely: the kept output already holds
        // the text and calls of that turn.
        for (const auto& item : *kept) items.push_back(item);
        return;
      }
  }
  const Json* content = member(message, "content");
  std::string text = content_to_text(content ? *content : Json(nullptr));
  if (!trim_unicode_space(text).empty()) items.push_back(role_item("assistant", "output_text", std::move(text), typed));
  if (const Json* calls = member(message, "tool_calls"); calls && calls->is_array())
    for (const auto& call : *calls) items.push_back(function_call_item(call, dialect == InputDialect::Responses));
}

// The screenshot is taken to be base64 JPEG data and is sent inline as a data URL.
Json screenshot_part(const std::string& screenshot) {
  Json part = Json::object();
  part["type"] = "input_image";
  part["image_url"] = "data:image/jpeg;base64," + screenshot;
  return part;
}

// Used for the retry console line. Without a newline the whole text is the line, and a trailing
// carriage return from CRLF text is removed.
std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Decides the retry: only a body whose input held reasoning items earns a second POST.
bool has_reasoning_items(const Json& input) {
  if (!input.is_array()) return false;
  for (const auto& item : input)
    if (has_type(item, "reasoning")) return true;
  return false;
}

// The status other than completed of an answer object, judged: the copy cut
// short to its last complete call when the output-token limit stopped it,
// else the error.
ProviderResult judge_unfinished(const Json& answer, const std::string& status, std::string_view label,
                                const std::function<void(std::string_view)>& print) {
  // Acceptance needs both an `incomplete_details.reason` of "max_output_tokens" and at least one
  // completed function_call. For example, with five output items whose last completed call is at
  // index 2, three items are kept and two dropped. Any other case becomes an error quoting the
  // details, or "null" when there are none.
  const Json* details = member(answer, "incomplete_details");
  const std::string* reason = details ? string_member(*details, "reason") : nullptr;
  bool cut_short = reason && *reason == "max_output_tokens";

  const Json* output = member(answer, "output");
  std::size_t count = output && output->is_array() ? output->size() : 0;
  std::optional<std::size_t> last_complete;
  // The scan runs backwards, so the last completed call is found. Every item before it stays,
  // whatever its type or status.
  for (std::size_t i = count; i-- > 0;) {
    const Json& item = (*output)[i];
    if (has_type(item, "function_call") && is_completed(item)) {
      last_complete = i;
      break;
    }
  }
  if (cut_short && last_complete) {
    std::size_t keep = *last_complete + 1;
    print(fmt::format("   Responses status incomplete after {} complete call(s): accepted, {} trailing item(s) dropped\n",
                      keep, count - keep));
    // The posted answer is left untouched. Setting "completed" on the copy lets the output be read
    // as a finished answer.
    Json copy = answer;
    Json kept = Json::array();
    for (std::size_t i = 0; i < keep; ++i) kept.push_back((*output)[i]);
    copy["output"] = std::move(kept);
    copy["status"] = "completed";
    return copy;
  }
  return std::unexpected(
      bad_answer(fmt::format("{}: Responses status {}: {}", label, status, details ? to_json_text(*details) : "null")));
}

}  // namespace

// Built once on first use. `post` forwards to post_json and `print` to print_line.
const ResponsesIo& default_responses_io() {
  static const ResponsesIo io{.post = [](const std::string& url, const HeaderList& headers, const Json& body,
                                         const RequestContext& ctx) { return post_json(url, headers, body, ctx); },
                              .print = &print_line};
  return io;
}

// Both conditions are needed: tools present, and `async_tools` a JSON boolean true. A string
// "true" does not count.
bool takes_responses_route(const std::optional<Json>& tools, const Json& model_info) {
  const Json* flag = member(model_info, "async_tools");
  return tools.has_value() && flag && flag->is_boolean() && flag->get<bool>();
}

Json reasoning_effort_fields(const std::optional<std::string>& effort) {
  Json fields = Json::object();
  // With no effort the object stays empty, so append_members adds nothing to the body.
  if (effort) fields["reasoning"] = Json{{"effort", *effort}};
  return fields;
}

std::pair<std::optional<std::string>, Json> messages_to_responses_input(const Json& messages,
                                                                        const std::optional<std::string>& screenshot,
                                                                        bool cli_agent, InputDialect dialect,
                                                                        bool typed_messages) {
  // A non-array history gives no items and no instructions. When several system messages appear,
  // the last one wins, and roles other than the four handled are skipped.
  std::optional<std::string> instructions;
  Json items = Json::array();
  if (messages.is_array()) {
    for (const auto& message : messages) {
      const std::string role = text_or_empty(message, "role");
      const Json* content = member(message, "content");
      auto text = [&] { return content_to_text(content ? *content : Json(nullptr)); };
      if (role == "system") {
        instructions = dialect == InputDialect::Responses ? text() : agent_system_text(content);
      } else if (role == "user") {
        items.push_back(role_item("user", "input_text", text(), typed_messages));
      } else if (role == "tool") {
        // A tool result becomes a function_call_output tied to the call by `tool_call_id`, whose
        // absence gives an empty `call_id`. It never carries a role, so it is never typed.
        Json item = Json::object();
        item["type"] = "function_call_output";
        item["call_id"] = text_or_empty(message, "tool_call_id");
        item["output"] = text();
        items.push_back(std::move(item));
      } else if (role == "assistant") {
        add_assistant_items(items, message, dialect, typed_messages);
      }
    }
  }
  // The image is appended after the text part of the last item only when that item is a user
  // message with list content. If the history ends with a tool output or an assistant item, the
  // screenshot is not sent.
  if (screenshot && !cli_agent && !items.empty()) {
    Json& last = items.back();
    const std::string* role = string_member(last, "role");
    if (role && *role == "user" && last.is_object())
      if (auto c = last.find("content"); c != last.end() && c->is_array()) c->push_back(screenshot_part(*screenshot));
  }
  return {std::move(instructions), std::move(items)};
}

// Arguments go through arguments_to_object, so the ToolCall holds an object even when the item
// sent text. A missing `name` becomes empty.
Json output_tool_call(const Json& item, std::string id) {
  const Json* arguments = member(item, "arguments");
  Json call = Json::object();
  call["id"] = std::move(id);
  call["name"] = text_or_empty(item, "name");
  call["arguments"] = arguments_to_object(arguments ? *arguments : Json(nullptr));
  return call;
}

// Kept: completed calls, reasoning that carries non-empty `encrypted_content`, and every item of
// any other type, messages included.
bool keep_replayable_output_item(const Json& item) {
  if (has_type(item, "function_call")) return is_completed(item);
  if (has_type(item, "reasoning")) {
    const std::string* encrypted = string_member(item, "encrypted_content");
    return encrypted && !encrypted->empty();
  }
  return true;
}

ProviderResult judge_responses_answer(const PostResult& posted, std::string_view label,
                                      const std::function<void(std::string_view)>& print) {
  // Transport and HTTP failures come back from read_json_answer. A parsed answer that is not an
  // object is passed on unjudged.
  auto answer = read_json_answer(posted, label, HttpErrorStyle::ResponseBody);
  if (!answer || !answer->is_object()) return answer;
  // A non-null `error` fails the answer even when `status` says completed.
  if (const Json* error = member(*answer, "error"); error && !error->is_null())
    return std::unexpected(bad_answer(fmt::format("{}: Responses error: {}", label, to_json_text(*error))));
  const std::string* status = string_member(*answer, "status");
  if (!status || *status == "completed" || *status == "requires_action") return answer;
  return judge_unfinished(*answer, *status, label, print);
}

Json parse_responses_output(const Json& answer, const std::optional<std::string>& provider_name,
                            const std::function<void(std::string_view)>& print) {
  static const Json kNone = Json::array();
  const Json* found = member(answer, "output");
  const Json& output = found && found->is_array() ? *found : kNone;

  // Text comes from the first `output_text` part of a message, and a later message is looked at
  // only while the text is still empty.
  std::string text;
  Json calls = Json::array();
  bool wants_async = false, saw_async = false;
  for (const auto& item : output) {
    const std::string* type = string_member(item, "type");
    if (!type) continue;
    if (*type == "message" && text.empty()) {
      if (const Json* parts = member(item, "content"); parts && parts->is_array())
        for (const auto& part : *parts)
          if (has_type(part, "output_text")) {
            text = text_or_empty(part, "text");
            break;
          }
    } else if (*type == "function_call") {
      const std::string* name = string_member(item, "name");
      // A nameless call or any tool other than done and exit is expected to come back async. The
      // warning is printed when such a call appears but no call at all has `async` true.
      if (!name || !is_sync_tool(*name)) wants_async = true;
      if (const Json* a = member(item, "async"); a && *a == Json(true)) saw_async = true;
      // Unfinished calls still count toward the async check but are not returned.
      if (!is_completed(item)) continue;
      std::string id;
      if (const std::string* c = string_member(item, "call_id"); c && !c->empty()) id = *c;
      else if (const std::string* i = string_member(item, "id"); i && !i->empty()) id = *i;
      else id = fmt::format("call_{}", calls.size());
      calls.push_back(output_tool_call(item, std::move(id)));
    }
  }
  if (wants_async && !saw_async)
    print("⚠️ Responses route returned no async function_call: the async tool flags were dropped upstream, "
          "expect one call per turn\n");

  Json message = Json::object();
  message["content"] = std::move(text);
  message["tool_calls"] = std::move(calls);
  // `provider_meta` is set only when a provider is named and at least one item passes
  // keep_replayable_output_item. add_assistant_items replays exactly these items on the next turn.
  if (provider_name) {
    Json kept = Json::array();
    for (const auto& item : output)
      if (keep_replayable_output_item(item)) kept.push_back(item);
    if (!kept.empty()) {
      Json meta = Json::object();
      meta["provider"] = *provider_name;
      meta["responses_output"] = std::move(kept);
      message["provider_meta"] = std::move(meta);
    }
  }

  // Usage passes through as given. The Responses `cached_tokens` is also copied into the
  // chat-style `prompt_tokens_details`, where cached_count reads it.
  Json usage = Json::object();
  if (const Json* u = member(answer, "usage")) usage = *u;
  if (const Json* details = member(usage, "input_tokens_details"))
    if (const Json* cached = member(*details, "cached_tokens"))
      usage["prompt_tokens_details"] = Json{{"cached_tokens", *cached}};

  return normalized_response(std::move(message), std::move(usage));
}

ProviderResult send_responses_request(const ResponsesRequest& request, const RequestContext& ctx,
                                      const ResponsesIo& io) {
  auto [instructions, input] = messages_to_responses_input(request.messages, request.screenshot, request.cli_agent,
                                                           InputDialect::Responses, request.typed_messages);

  // Body order: model, instructions when non-empty, input, the token limit, then the route's
  // reasoning and extra fields. Tools come last, and a call is always required.
  Json body = Json::object();
  body["model"] = request.model;
  if (instructions && !instructions->empty()) body["instructions"] = *instructions;
  body["input"] = std::move(input);
  body["max_output_tokens"] = kResponsesMaxOutputTokens;
  append_members(body, request.reasoning_fields);
  append_members(body, request.extra_fields);
  body["tools"] = to_responses_tools(request.tools);
  body["tool_choice"] = "required";

  const HeaderList headers = bearer_json_headers(request.api_key);
  auto result = judge_responses_answer(io.post(request.url, headers, body, ctx), request.error_label, io.print);
  // The retry needs a failure that is not a stop and an input holding reasoning items. The console
  // line shows only the first line of the error, with the key removed. The second result replaces
  // the first whatever it is.
  if (!result && !result.error().stopped() && has_reasoning_items(body["input"])) {
    // Replayed reasoning can go stale (a model change, an expired encrypted
    // blob) and fail a request that would pass without it.
    io.print(fmt::format("   Responses request failed ({}); retrying once without the replayed reasoning items\n",
                         without_secret(first_line(result.error().message), request.api_key)));
    // The retry body differs from the first only by the missing reasoning items.
    Json again = body;
    drop_reasoning_items(again["input"]);
    result = judge_responses_answer(io.post(request.url, headers, again, ctx), request.error_label, io.print);
  }
  if (!result) return result;
  return parse_responses_output(*result, request.provider_name, io.print);
}

ProviderResult send_client_responses(const CommonClient& client, const Json& messages, const std::string& api_model,
                                     const std::optional<std::string>& screenshot, ResponsesRoute route,
                                     const RequestContext& ctx) {
  // A static empty list keeps the borrowed `tools` reference valid when the client has no tools.
  // The route's strings are moved into the request.
  static const Json kNoTools = Json::array();
  return send_responses_request(ResponsesRequest{
      .url = std::move(route.url),
      .reasoning_fields = std::move(route.reasoning_fields),
      .extra_fields = std::move(route.extra_fields),
      .api_key = client.api_key,
      .error_label = route.error_label,
      .model = api_model,
      .messages = messages,
      .tools = client.tools ? *client.tools : kNoTools,
      .screenshot = screenshot,
      .provider_name = std::move(route.provider_name),
      .cli_agent = client.cli_agent,
      .typed_messages = route.typed_messages,
  }, ctx);
}

}  // namespace an::llm
