// The tool vocabulary shared by the side that offers tools to the model and
// the side that carries the calls out: the tool names, which of them are tab
// tools, which act on the page and so are followed by a settle wait, and the
// fields of the two note tools. A name written here is the one both sides
// read; a tool added here without a handler fails the controller's build.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace an::tools {

inline constexpr std::string_view kNewTab = "new_tab";
inline constexpr std::string_view kSwitchTab = "switch_tab";
inline constexpr std::string_view kCloseTab = "close_tab";
inline constexpr std::string_view kUpdateTab = "update_tab";
inline constexpr std::string_view kNavigateTab = "navigate_tab";
inline constexpr std::string_view kClick = "click";
inline constexpr std::string_view kHoldClick = "hold_click";
inline constexpr std::string_view kInput = "input";
inline constexpr std::string_view kKeyboard = "keyboard";
inline constexpr std::string_view kRunScript = "run_script";
inline constexpr std::string_view kScroll = "scroll";
inline constexpr std::string_view kWait = "wait";
inline constexpr std::string_view kScratchpad = "scratchpad";
inline constexpr std::string_view kTodoList = "todo_list";
inline constexpr std::string_view kUpdateTodo = "update_todo";
inline constexpr std::string_view kDone = "done";

// What a tool is, beyond its name.
enum ToolTrait : std::uint8_t {
  kPlain = 0,
  // Opens, binds or closes a tab: withheld from the model and refused by the
  // controller when a session drives one dedicated tab.
  kTabTool = 1,
  // Acts on the page: after a success the page is given a moment to come to
  // rest before anything reads it again.
  kSettles = 2,
};

struct ActionTool {
  std::string_view name;
  std::uint8_t traits;
};

// The sixteen action tools, in the order the model is shown them.
inline constexpr std::array<ActionTool, 16> kActionTools = {{
    {kNewTab, kTabTool},
    {kSwitchTab, kTabTool},
    {kCloseTab, kTabTool},
    {kUpdateTab, kPlain},
    {kNavigateTab, kPlain},
    {kClick, kSettles},
    {kHoldClick, kSettles},
    {kInput, kSettles},
    {kKeyboard, kSettles},
    {kRunScript, kSettles},
    {kScroll, kSettles},
    {kWait, kPlain},
    {kScratchpad, kPlain},
    {kTodoList, kPlain},
    {kUpdateTodo, kPlain},
    {kDone, kPlain},
}};

// The action tool of that exact name (byte for byte, no aliases), or null.
constexpr const ActionTool* find_action_tool(std::string_view name) {
  auto it = std::find_if(kActionTools.begin(), kActionTools.end(), [&](const ActionTool& t) { return t.name == name; });
  return it == kActionTools.end() ? nullptr : &*it;
}

constexpr bool has_trait(std::string_view name, ToolTrait trait) {
  const ActionTool* t = find_action_tool(name);
  return t && (t->traits & trait) != 0;
}

constexpr bool is_tab_tool(std::string_view name) { return has_trait(name, kTabTool); }
constexpr bool settles_after(std::string_view name) { return has_trait(name, kSettles); }

// The note tools: one per speed, called first in every turn.
inline constexpr std::string_view kReasoningTool = "reasoning";  // quality
inline constexpr std::string_view kMemoryTool = "memory";        // fast

// Their fields, in the order of their schemas.
inline constexpr std::string_view kThinkingField = "thinking";
inline constexpr std::string_view kMemoryField = "memory";
inline constexpr std::string_view kNextGoalField = "next_goal";
inline constexpr std::array<std::string_view, 3> kReasoningFields = {kThinkingField, kMemoryField, kNextGoalField};
inline constexpr std::array<std::string_view, 1> kMemoryFields = {kNextGoalField};

// The one field a tool's call may leave out: the reasoning tool's thinking,
// which route steps skip.
constexpr std::optional<std::string_view> optional_field_of(std::string_view tool) {
  if (tool == kReasoningTool) return kThinkingField;
  return std::nullopt;
}

}  // namespace an::tools
