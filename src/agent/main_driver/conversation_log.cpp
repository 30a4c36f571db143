/*
 * Builds and writes the log files of a session with saving on. The text builders take their
 * timestamp as an argument and touch no files, so the same input always gives the same text. The
 * writers stamp the text with local_timestamp() and write it through write_private_file under
 * `cwd`. The header writer returns its Status to the caller. The snapshot and raw-response writers
 * do nothing when `save` is false and report a failed write through `print` instead of returning
 * it.
 */
#include "agent/main_driver/conversation_log.hpp"

#include <time.h>

#include <mutex>

#include <fmt/format.h>

#include "lib/files.hpp"
#include "lib/unicode.hpp"

namespace an::agent {

namespace fs = std::filesystem;

namespace {

// Sixty '=' characters. The header ends with one, and each SYSTEM PROMPT block in a snapshot is
// followed by one.
const std::string kSeparator(60, '=');

}  // namespace

std::string local_timestamp() {
  // tzset() reads TZ again, so a zone the host sets after start-up counts;
  // localtime_r alone would keep the zone of the first call.
  static std::mutex zone_mutex;
  // The mutex holds tzset() and localtime_r() together, so two concurrent calls cannot interleave
  // a zone reload with a conversion.
  const time_t now = ::time(nullptr);
  struct tm local {};
  {
    std::lock_guard<std::mutex> lk(zone_mutex);
    ::tzset();
    ::localtime_r(&now, &local);
  }
  char buf[64];
  // strftime returns 0 if the text does not fit. The fixed format is 19 characters, well inside
  // 64, so `n` bytes are copied with no terminator.
  const size_t n = ::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

std::string message_content_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return display_value(content);
  std::string out;
  bool first = true;
  // A part that is not an object is skipped and adds no separator. An object part without "text"
  // still adds the separator. So [{"text":"a"},{},"x",{"text":"b"}] gives "a\n\nb".
  for (const Json& part : content) {
    if (!part.is_object()) continue;
    if (!first) out.push_back('\n');
    first = false;
    if (const Json* text = member(part, "text")) out += display_value(*text);
  }
  return out;
}

std::string conversation_header_text(const LogIdentity& who, std::string_view system_prompt,
                                     std::string_view timestamp) {
  return fmt::format(
      "=== CONVERSATION LOG ===\nSession Started: {}\nProvider: {}\nModel: {}\n{}\n\n=== SYSTEM PROMPT ===\n{}\n\n{}\n\n",
      timestamp, who.provider, who.model, kSeparator, system_prompt, kSeparator);
}

std::string conversation_snapshot_text(const LogIdentity& who, const Json& messages, std::string_view response,
                                       bool screenshot_sent, std::uint64_t step, std::string_view timestamp,
                                       const TurnSummaryText& summary) {
  // "Session Started" carries the timestamp passed in, which save_conversation_snapshot sets to
  // the time of writing.
  std::string out = fmt::format(
      "=== CONVERSATION LOG ===\nSession Started: {}\nProvider: {}\nModel: {}\nCurrent Interaction: #{}\n{}\n\n",
      timestamp, who.provider, who.model, step, kSeparator);
  if (messages.is_array()) {
    for (const Json& m : messages) {
      const Json* role = member(m, "role");
      // The role is upper-cased before comparing, so "system" and "System" both match SYSTEM. A
      // message without a role is labelled "?".
      const std::string label = unicode_upper(role ? display_value(*role) : "?");
      const Json* content = member(m, "content");
      const std::string text = content ? message_content_text(*content) : std::string();
      if (label == "SYSTEM") {
        out += fmt::format("=== SYSTEM PROMPT ===\n{}\n\n{}\n\n", text, kSeparator);
        continue;
      }
      // The answer to the note tool's call carries nothing worth reading.
      if (label == "TOOL" && text == "ok") continue;
      const Json* calls = member(m, "tool_calls");
      // The summary is used only when the message has truthy tool_calls and a callable summary was
      // given. Otherwise the plain content text is shown.
      const std::string body = calls && is_truthy(*calls) && summary ? summary(text, *calls) : text;
      out += fmt::format("--- {} ---\n{}\n\n", label, body);
    }
  }
  if (screenshot_sent) out += "[Screenshot sent with the latest user message]\n\n";
  // The model's answer always comes last, after every message sent, labelled with the same step as
  // the file name.
  out += fmt::format("--- ASSISTANT (response - step {}) ---\n{}\n", step, response);
  return out;
}

Status write_conversation_header(const fs::path& cwd, const LogIdentity& who, std::string_view system_prompt) {
  return write_private_file(cwd / "conversation" / "conversation.txt",
                            conversation_header_text(who, system_prompt, local_timestamp()));
}

void save_conversation_snapshot(const fs::path& cwd, bool save, const LogIdentity& who, const Json& messages,
                                std::string_view response, bool screenshot_sent, std::uint64_t step,
                                const TurnSummaryText& summary, const std::function<void(std::string_view)>& print) {
  if (!save) return;
  const std::string text =
      conversation_snapshot_text(who, messages, response, screenshot_sent, step, local_timestamp(), summary);
  // One file per step, e.g. step 7 writes conversation/conversation_7.txt. Unlike the raw
  // response, success also prints a line.
  const std::string name = fmt::format("conversation_{}.txt", step);
  if (auto w = write_private_file(cwd / "conversation" / name, text); !w) {
    print(fmt::format("Error saving conversation snapshot: {}\n", w.error().message));
    return;
  }
  print(fmt::format("Memory snapshot saved: {}\n", name));
}

void save_raw_response(const fs::path& cwd, bool save, std::string_view text, std::uint64_t step,
                       const std::function<void(std::string_view)>& print) {
  if (!save) return;
  // Raw answers go to raw_reasoning/raw_response_{step}.txt. Only a failure prints a line.
  if (auto w = write_private_file(cwd / "raw_reasoning" / fmt::format("raw_response_{}.txt", step), text); !w)
    print(fmt::format("Error saving raw response: {}\n", w.error().message));
}

}  // namespace an::agent
