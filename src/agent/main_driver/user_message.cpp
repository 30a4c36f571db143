/*
 * Builds the text blocks of a step's user message, the request number filed when a stored run is
 * resumed, and the prompt-cache mark on one chat message. user_message_text composes memory_block
 * and page_block and picks the first-turn or the later layout; callers pass memory_file_text
 * results as the to-do and scratchpad. The resume helpers count kPreviousRunMarker in stored steps
 * and read the numbers already filed in text slots.
 */
#include "agent/main_driver/user_message.hpp"

#include <fmt/format.h>

#include "agent/main_driver/view.hpp"
#include "lib/unicode.hpp"

namespace an::agent {

std::string memory_file_text(const std::optional<std::string>& contents) {
  // A missing file and a blank one both read as "none", so the model cannot tell them apart.
  if (!contents) return "none";
  std::string_view t = trim_unicode_space(*contents);
  return t.empty() ? std::string("none") : std::string(t);
}

std::string memory_block(std::string_view todo, std::string_view scratchpad) {
  return fmt::format(
      "<persistent_memory>\n<todo_list>\n{}\n</todo_list>\n\n<scratchpad>\n{}\n</scratchpad>\n</persistent_memory>",
      todo, scratchpad);
}

std::string page_block(std::string_view all_tabs, std::string_view element_tree) {
  std::string tree = fmt::format("<element_tree>\n{}\n</element_tree>", element_tree);
  std::string_view tabs = trim_unicode_space(all_tabs);
  // Blank tab text drops the whole tab block, tags included, not just its contents.
  if (tabs.empty()) return tree;
  return fmt::format("<all_tabs>\n{}\n</all_tabs>\n\n{}", tabs, tree);
}

std::string user_message_text(const UserMessageParts& p, bool fresh) {
  const std::string memory = memory_block(p.todo, p.scratchpad);
  const std::string page = page_block(p.all_tabs, p.element_tree);
  // The fresh form shows the browser mode and never the screenshot note; step_tag is used only in
  // the later form.
  if (fresh)
    return fmt::format("<user_request>\n{}\n</user_request>\n\n<browser_mode>\n{}\n</browser_mode>\n\n{}\n\n{}",
                       p.request, p.headless ? "headless" : "headful", memory, page);
  // Argument 0 fills both tags: step_tag "user_request" gives <user_request>…</user_request>
  // around the request.
  std::string out = fmt::format("<{0}>\n{1}\n</{0}>\n\n{2}\n\n{3}", p.step_tag, p.request, memory, page);
  if (p.screenshot) {
    out += "\n\n<image>Annotated screenshot with bounding boxes</image>";
    out +=
        "\n\n<critical>Pure vision first: decide which element to interact with from the screenshot alone, then "
        "refer to <element_tree> for its [id].</critical>";
  }
  return out;
}

std::uint64_t resumed_request_number(const std::vector<std::string>& entries, const std::vector<std::string>& slots) {
  std::uint64_t n = 0;
  // Counts the stored steps that contain the marker, that is, the earlier runs that concluded.
  for (const auto& e : entries)
    if (e.find(kPreviousRunMarker) != std::string::npos) ++n;
  // Each slot can only raise n: two concluded runs and a slot that filed no="5" give 5, so 6 is
  // returned.
  for (const auto& slot : slots) n = max_request_number(slot, n);
  return next_request_number(n);
}

std::optional<std::string> resumed_request_slot(const std::vector<std::string>& entries, bool last_slot_pending,
                                                const std::vector<std::string>& text_slots, std::string_view request) {
  // All three must hold: a non-empty history, a pending last slot, and the marker in the last
  // entry.
  if (entries.empty() || !last_slot_pending || entries.back().find(kPreviousRunMarker) == std::string::npos)
    return std::nullopt;
  return format_updated_user_request(resumed_request_number(entries, text_slots), request);
}

void apply_cache_mark(Json& messages, std::string_view provider) {
  // Other providers leave the messages untouched.
  if (provider != "anthropic" && provider != "openrouter") return;
  if (!messages.is_array() || messages.size() < 3) return;
  // Starts at size-2, which skips the last (current) message, and walks back to index 0.
  for (size_t i = messages.size() - 1; i-- > 0;) {
    Json& m = messages[i];
    const Json* role = member(m, "role");
    // Messages without a role, or with a null role, are passed over.
    if (!role || role->is_null()) continue;
    const std::string r = display_value(*role);
    if (r != "tool" && r != "user") continue;
    Json* content = m.is_object() && m.contains("content") ? &m["content"] : nullptr;
    // Only the first tool or user message found is considered; when its content is not a non-empty
    // string, nothing is marked.
    if (content && content->is_string() && !content->get_ref<const std::string&>().empty()) {
      Json part = Json::object();
      part["type"] = "text";
      // The string moves into a single text part that carries cache_control {"type":"ephemeral"},
      // and the content becomes an array of that part.
      part["text"] = std::move(*content);
      Json cache = Json::object();
      cache["type"] = "ephemeral";
      part["cache_control"] = std::move(cache);
      *content = Json::array({std::move(part)});
    }
    return;
  }
}

}  // namespace an::agent
