// The tool vocabulary as both of its readers see it: the registries offered
// to the model list exactly its tools in its order, and the single-tab
// registries leave out exactly its tab tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm_provider/llm_manager.hpp"
#include "tools/vocabulary.hpp"

namespace llm = an::llm;
namespace t = an::tools;

namespace {

// Entry 0 is skipped because it is the note tool the last check below names, so only the action
// tools are collected in order. An entry without "name" makes at() throw.
std::vector<std::string> names_after_note(const an::Json& registry) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < registry.size(); ++i) out.push_back(registry[i].at("name").get<std::string>());
  return out;
}

// The expected lists follow kActionTools in its order, and `single` drops each name is_tab_tool
// accepts. A tool added to the vocabulary must therefore appear at the same place in all four
// registries.
TEST(ToolVocabulary, RegistriesListTheVocabularyInOrder) {
  std::vector<std::string> all, single;
  for (const auto& tool : t::kActionTools) {
    all.emplace_back(tool.name);
    if (!t::is_tab_tool(tool.name)) single.emplace_back(tool.name);
  }
  EXPECT_EQ(names_after_note(llm::quality_tool_registry()), all);
  EXPECT_EQ(names_after_note(llm::fast_tool_registry()), all);
  EXPECT_EQ(names_after_note(llm::quality_single_tab_registry()), single);
  EXPECT_EQ(names_after_note(llm::fast_single_tab_registry()), single);
  // The first entry differs by kind: the quality registry opens with the reasoning tool and the
  // fast one with the memory tool.
  EXPECT_EQ(llm::quality_tool_registry()[0].at("name"), std::string(t::kReasoningTool));
  EXPECT_EQ(llm::fast_tool_registry()[0].at("name"), std::string(t::kMemoryTool));
}

// Names match exactly: "Click" and the empty name get neither trait, no tab tool settles, and
// update_tab and navigate_tab are not tab tools.
TEST(ToolVocabulary, TraitsOfEachName) {
  struct Case { const char* name; bool tab; bool settles; };
  const Case cases[] = {
      {"new_tab", true, false},     {"switch_tab", true, false}, {"close_tab", true, false},
      {"update_tab", false, false}, {"navigate_tab", false, false},
      {"click", false, true},       {"hold_click", false, true}, {"input", false, true},
      {"keyboard", false, true},    {"run_script", false, true}, {"scroll", false, true},
      {"wait", false, false},       {"done", false, false},      {"scratchpad", false, false},
      {"reasoning", false, false},  {"Click", false, false},     {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::is_tab_tool(c.name), c.tab) << c.name;
    EXPECT_EQ(t::settles_after(c.name), c.settles) << c.name;
  }
}

// Field order is part of the check. optional_field_of gives "thinking" only for reasoning here;
// memory and the action tool click get none.
TEST(ToolVocabulary, NoteToolsAndTheirFields) {
  std::vector<std::string> reasoning, memory;
  for (const auto& f : llm::reasoning_note_fields()) reasoning.push_back(f.name);
  for (const auto& f : llm::memory_note_fields()) memory.push_back(f.name);
  EXPECT_EQ(reasoning, (std::vector<std::string>{"thinking", "memory", "next_goal"}));
  EXPECT_EQ(memory, (std::vector<std::string>{"next_goal"}));
  EXPECT_EQ(t::optional_field_of("reasoning"), "thinking");
  EXPECT_EQ(t::optional_field_of("memory"), std::nullopt);
  EXPECT_EQ(t::optional_field_of("click"), std::nullopt);
}

}  // namespace
