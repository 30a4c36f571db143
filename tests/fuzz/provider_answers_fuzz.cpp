// The body of an answer as the other providers' readers take it: the
// Responses exchange (OpenAI, OpenRouter, Perplexity), the OpenAI and
// OpenRouter chat answers, Anthropic's Messages and Google's Gemini answers,
// each reshaped into the normalised response and its tool calls validated.
#include "fuzz_target.hpp"
#include "lib/json.hpp"
#include "llm_provider/anthropic/adapter.hpp"
#include "llm_provider/exchange.hpp"
#include "llm_provider/google/adapter.hpp"
#include "llm_provider/llm_manager.hpp"
#include "llm_provider/manager.hpp"
#include "llm_provider/openai/service.hpp"
#include "llm_provider/openrouter/service.hpp"
#include "llm_provider/perplexity/service.hpp"
#include "llm_provider/responses.hpp"

using namespace an::llm;

namespace {

void use(const an::Json& normalized) {
  (void)usage_summary(normalized);
  const an::Json* choices = an::member(normalized, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return;
  const an::Json* message = an::member((*choices)[0], "message");
  if (!message) return;
  if (const an::Json* content = an::member(*message, "content")) (void)content_to_text(*content);
  if (const an::Json* calls = an::member(*message, "tool_calls"))
    (void)tool_calls_to_steps(*calls, note_fields_for("quality"), tool_names_for("quality"));
}

}  // namespace

AN_FUZZ_TARGET(provider_answers) {
  const std::string body(an::fuzz::bytes(data, size));
  const auto quiet = [](std::string_view) {};
  auto judged = judge_responses_answer(PostResult(HttpAnswer{body, 200}), "OpenAI API request failed", quiet);
  if (judged) {
    use(parse_responses_output(*judged, std::nullopt, quiet));
    use(parse_responses_output(*judged, std::string("openrouter"), quiet));
  }
  auto answer = parse_answer_body(body);
  if (!answer) return 0;
  for (bool tools : {true, false}) {
    use(parse_anthropic_answer(*answer, tools));
    use(parse_gemini_answer(*answer, tools));
    use(parse_openai_chat_answer(*answer, tools));
    use(parse_perplexity_output(*answer, tools));
  }
  use(reshape_openrouter_answer(*answer));
  return 0;
}
