// The conversation log of a session with saving on: a header with the
// system prompt, one snapshot per model turn with every message the model
// was sent and its answer, and the model's raw answers. The files live in
// the folders "conversation" and "raw_reasoning" of the working directory
// (prepared by the construction) and are written owner-only, whole, in one
// go. Nothing here fails the agent: a failed write is one console line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::agent {

// The current local time as "%Y-%m-%d %H:%M:%S", under the process's time
// zone rules (TZ when set, else the system's zone), read afresh each call.
std::string local_timestamp();

// The plain text of a message content: a string itself; a list of parts
// each part's "text" (an empty piece for a part without one, non-objects
// skipped), joined with "\n"; anything else its display text.
std::string message_content_text(const Json& content);

struct LogIdentity {
  std::string provider;  // lower case, as the manager keeps it
  std::string model;     // as handed to the manager
};

std::string conversation_header_text(const LogIdentity& who, std::string_view system_prompt,
                                     std::string_view timestamp);

// How an assistant message with tool calls is shown: the pretty text of the
// turn summary built from its content text and its calls.
using TurnSummaryText = std::function<std::string(const std::string& content, const Json& tool_calls)>;

std::string conversation_snapshot_text(const LogIdentity& who, const Json& messages, std::string_view response,
                                       bool screenshot_sent, std::uint64_t step, std::string_view timestamp,
                                       const TurnSummaryText& summary);

// The writers, relative to `cwd`. The header's failure comes back to the
// construction; the others print their own line through `print`.
Status write_conversation_header(const std::filesystem::path& cwd, const LogIdentity& who,
                                 std::string_view system_prompt);
void save_conversation_snapshot(const std::filesystem::path& cwd, bool save, const LogIdentity& who,
                                const Json& messages, std::string_view response, bool screenshot_sent,
                                std::uint64_t step, const TurnSummaryText& summary,
                                const std::function<void(std::string_view)>& print);
void save_raw_response(const std::filesystem::path& cwd, bool save, std::string_view text, std::uint64_t step,
                       const std::function<void(std::string_view)>& print);

}  // namespace an::agent
