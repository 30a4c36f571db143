// The body of a chat-completions answer (Groq, Together and Cerebras share
// one reader): parsed, reshaped into the normalised response, its usage
// counted and its tool calls validated, as a send does.
#include "fuzz_target.hpp"
#include "lib/json.hpp"
#include "llm_provider/dispatch.hpp"
#include "llm_provider/llm_manager.hpp"
#include "llm_provider/manager.hpp"

using namespace an::llm;

AN_FUZZ_TARGET(chat_answer) {
  const std::string body(an::fuzz::bytes(data, size));
  (void)read_chat_answer("Groq", body, false);
  ProviderResult answer = read_chat_answer("Groq", body, true);
  if (!answer) return 0;
  (void)usage_summary(*answer);
  const an::Json& message = (*answer)["choices"][0]["message"];
  (void)content_to_text(message["content"]);
  ParsedToolCalls parsed = tool_calls_to_steps(message["tool_calls"], note_fields_for("quality"),
                                               tool_names_for("quality"));
  (void)an::to_json_text(parsed.accepted);
  return 0;
}
