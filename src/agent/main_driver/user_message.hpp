// The texts of one step's input: the user message in its first-turn and
// later forms, the numbered request block, and the prompt-cache mark on the
// chat message list. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace an::agent {

inline constexpr std::uint64_t kMaxStepsPerRun = 100;
// How a stored step that closed an earlier run is recognised on resume.
inline constexpr std::string_view kPreviousRunMarker = "\"next_goal\": \"Previous run concluded.";

// The to-do or scratchpad text as the model sees it: trimmed, "none" when
// empty (or when the file could not be read: pass nothing).
std::string memory_file_text(const std::optional<std::string>& contents);

std::string memory_block(std::string_view todo, std::string_view scratchpad);
// The tab block (when the trimmed tab list is not empty), then the tree.
std::string page_block(std::string_view all_tabs, std::string_view element_tree);

struct UserMessageParts {
  std::string request;      // the request text of this call
  std::string todo;         // memory_file_text of todo.md
  std::string scratchpad;   // memory_file_text of milestone.md
  std::string all_tabs;
  std::string element_tree;
  bool headless = false;
  bool screenshot = false;  // a screenshot goes with this step
  std::string step_tag = "user_request";
};

// The first-turn form (request, browser mode, memory, page) while the run is
// fresh; the later form (tagged request, memory, page, and the image note
// when a screenshot goes along) after that.
std::string user_message_text(const UserMessageParts& p, bool fresh);

// The number of the request filed on resume: the larger of the count of
// stored steps that closed a run and every number already filed in a text
// slot, plus one. `slots` holds the text slots only.
std::uint64_t resumed_request_number(const std::vector<std::string>& entries, const std::vector<std::string>& slots);

// What a resumed run files in its last slot: when that slot is still pending
// and the last stored step closed an earlier run, the numbered block of this
// request; nothing otherwise. `text_slots` holds the slots that are text.
std::optional<std::string> resumed_request_slot(const std::vector<std::string>& entries, bool last_slot_pending,
                                                const std::vector<std::string>& text_slots, std::string_view request);

// Marks the last "tool" or "user" message before the current one for the
// prompt cache (anthropic and openrouter only, three messages or more); only
// a non-empty string content is marked.
void apply_cache_mark(Json& messages, std::string_view provider);

}  // namespace an::agent
