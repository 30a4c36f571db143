// The compression dump and entry, with a stand-in for the host's
// extract_handoff that reads the entries compression_entry_text writes.
#include <gtest/gtest.h>

#include <string>

#include "agent/main_driver/view.hpp"

using namespace an;
using namespace an::agent;

namespace {

// Shared by wrap and the lookup, so a document wrapped for compression_entry_text comes back
// unchanged from the host.
const std::string kOpen = "<handoff>\n";
const std::string kClose = "\n</handoff>";

std::string wrap(const std::string& doc) { return kOpen + doc + kClose; }

// Records each text the dump offers the host, in order, so tests can check how many lookups happen
// and on what text.
struct Host {
  std::vector<std::string> asked;
  HandoffLookup lookup() {
    return [this](const std::string& text) -> Result<std::optional<std::string>> {
      asked.push_back(text);
      // The size check comes first because the two tags can share their newline: a 20-byte text
      // then matches both starts_with and ends_with, and the length 20 - 10 - 11 would wrap
      // around.
      if (text.size() >= kOpen.size() + kClose.size() && text.starts_with(kOpen) && text.ends_with(kClose))
        return std::optional<std::string>(text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size()));
      // An empty optional means the host declines, and the entry is treated as an ordinary step.
      return std::optional<std::string>();
    };
  }
};

// One call in wire form, with the arguments serialized to JSON text inside function.
std::string wire_call(const char* id, const char* name, const Json& args) {
  Json c = Json::object();
  c["id"] = id;
  c["type"] = "function";
  c["function"] = {{"name", name}, {"arguments", to_json_text(args)}};
  return to_json_text(c);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kHeader =
    "Session: live (in-run rolling compression)\nTask: find the \xc3\xa9t\xc3\xa9 price\nTrigger: rolling";
// The task as request block 1, placed after the header and after any previous handoff section.
const std::string kUserBlock =
    "\n\n--- USER ---\n<updated_user_request no=\"1\">\nfind the \xc3\xa9t\xc3\xa9 price\n</updated_user_request no=\"1\">";

}  // namespace

// Entry 0 holds a handoff, so it becomes the PREVIOUS HANDOFF section and the later entries are
// renumbered Step 1 to 3.
TEST(CompressionDump, HandoffSectionThenRenumberedStepsWithEarlierValuesClipped) {
  const std::string long_value = repeat("\xc3\xa9", 1000);  // 1000 characters, 2000 bytes
  // The last step is not clipped, so these 400 characters appear whole, while long_value keeps 300
  // characters and reports 700 clipped.
  const std::string last_value = repeat("x", 400);
  DumpInput in;
  in.task = "find the \xc3\xa9t\xc3\xa9 price";
  in.entries = {
      compression_entry_text(wrap("DOC: prices seen")),
      encode_step_text("", Json::parse("[" +
                                       wire_call("c1", "reasoning",
                                                 {{"thinking", "look"}, {"memory", "m1"}, {"next_goal", "g1"}}) +
                                       "," + wire_call("c2", "input", {{"id", 4}, {"value", long_value}, {"enter", true}}) +
                                       "]")),
      "<Step_no=3 />\n{\"thinking\":\"t\",\"eval\":\"e\",\"memory\":\"mem\",\"next_goal\":\"ng\",\"action\":[]}",
      encode_step_text(" finishing ", Json::parse("[" + wire_call("c3", "done", {{"value", last_value}}) + "]")),
  };
  // Slot i belongs to entry i: the handoff entry's slot is not shown, c1's "ok" is dropped but
  // c2's "typed" is shown, and "[]" is wrapped.
  in.slots = {std::string(kHistoryCompressedNote),
              std::string(R"([{"tool_call_id":"c1","content":"ok"},{"tool_call_id":"c2","content":"typed"}])"),
              std::string("[]")};  // the last entry has no slot yet
  Host host;
  auto dump = compression_dump_text(in, host.lookup());
  ASSERT_TRUE(dump) << dump.error().message;
  // Step 1 shows its values as strings (4 as "4", true as "True"); the legacy Step 2 keeps only
  // memory and next_goal; Step 3 trims its content into thinking.
  const std::string want =
      kHeader + "\n\n=== PREVIOUS HANDOFF ===\nDOC: prices seen" + kUserBlock +
      "\n\n--- ASSISTANT ---\n<Step_no=1 />\n"
      "{\n  \"thinking\": \"look\",\n  \"memory\": \"m1\",\n  \"next_goal\": \"g1\",\n  \"action\": [\n    {\n"
      "      \"type\": \"input\",\n      \"id\": \"4\",\n      \"value\": \"" +
      repeat("\xc3\xa9", 300) +
      "... [clipped 700 chars]\",\n      \"enter\": \"True\"\n    }\n  ]\n}"
      "\n\n--- USER ---\n<tool_response>\ntyped\n</tool_response>"
      "\n\n--- ASSISTANT ---\n<Step_no=2 />\n{\n  \"memory\": \"mem\",\n  \"next_goal\": \"ng\"\n}"
      "\n\n--- USER ---\n<tool_response>\n[]\n</tool_response>"
      "\n\n--- ASSISTANT ---\n<Step_no=3 />\n"
      "{\n  \"thinking\": \"finishing\",\n  \"memory\": \"\",\n  \"next_goal\": \"\",\n  \"action\": [\n    {\n"
      "      \"type\": \"done\",\n      \"value\": \"" +
      last_value + "\"\n    }\n  ]\n}";
  EXPECT_EQ(*dump, want);
  EXPECT_EQ(host.asked, std::vector<std::string>{wrap("DOC: prices seen")});  // entry 0 only
}

// When the host gives no handoff, entry 0 is Step 1 and no handoff section appears.
TEST(CompressionDump, EntryZeroWithoutHandoffIsStepOne) {
  struct Case {
    const char* name;
    std::string entry;
    size_t host_calls;
  };
  // Native content and a legacy object's memory are offered to the host; a legacy body that is not
  // JSON is not offered.
  const Case cases[] = {
      {"native entry the host declines", R"({"content":"plain","tool_calls":[]})", 1},
      {"legacy object entry: its memory is asked", "<Step_no=1 />\n{\"memory\":\"notes\"}", 1},
      {"legacy text entry: the host is not asked", "<Step_no=1 />\nnot json", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    DumpInput in{{c.entry}, {std::string("ok")}, "t"};
    auto dump = compression_dump_text(in, host.lookup());
    ASSERT_TRUE(dump);
    EXPECT_EQ(host.asked.size(), c.host_calls);
    EXPECT_EQ(dump->find("=== PREVIOUS HANDOFF ==="), std::string::npos);
    EXPECT_NE(dump->find("--- ASSISTANT ---\n<Step_no=1 />\n"), std::string::npos);
    // A plain-text slot is wrapped, even "ok": only tool messages drop it.
    EXPECT_TRUE(dump->ends_with("--- USER ---\n<tool_response>\nok\n</tool_response>"));
  }
  // Checks what is offered for a legacy object: its memory value, not the entry text.
  Host host;
  DumpInput legacy{{"<Step_no=1 />\n{\"memory\":\"notes\"}"}, {}, "t"};
  (void)compression_dump_text(legacy, host.lookup());
  EXPECT_EQ(host.asked, std::vector<std::string>{"notes"});
}

TEST(CompressionDump, SlotsShowTheirToolTextOrNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> slot;
    const char* tail;  // what follows the step text ("" for nothing)
  };
  // Two tool texts are joined by a newline, so the empty one leaves a blank line before "r".
  const Case cases[] = {
      {"no slot", std::nullopt, ""},
      {"all note answers", std::string(R"([{"tool_call_id":"a","content":"ok"}])"), ""},
      {"empty texts stay", std::string(R"([{"tool_call_id":"a","content":""},{"tool_call_id":"b","content":"r"}])"),
       "\n\n--- USER ---\n<tool_response>\n\nr\n</tool_response>"},
      {"request block passes through", std::string("  <updated_user_request no=\"2\">\nx"),
       "\n\n--- USER ---\n  <updated_user_request no=\"2\">\nx"},
      {"compression note is wrapped here", std::string(kHistoryCompressedNote),
       "\n\n--- USER ---\n<tool_response>\n<history_compressed>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    // Entry 0 is declined by the host, so the entry under test is Step 2; only its slot varies.
    DumpInput in{{R"({"content":"","tool_calls":[]})", R"({"content":"s","tool_calls":[]})"}, {std::nullopt, c.slot}, "t"};
    auto dump = compression_dump_text(in, host.lookup());
    ASSERT_TRUE(dump);
    const std::string step2 = "<Step_no=2 />\n{\n  \"thinking\": \"s\",\n  \"memory\": \"\",\n  \"next_goal\": \"\",\n  \"action\": []\n}";
    auto at = dump->find(step2);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(dump->substr(at + step2.size()).starts_with(c.tail));
    // An empty tail means Step 2 ends the dump.
    if (!*c.tail) EXPECT_TRUE(dump->ends_with(step2));
  }
}

// With no entries the dump is just the header and the request block, and the host is not asked.
TEST(CompressionDump, EmptyHistoryAndHostFailure) {
  Host host;
  DumpInput empty{{}, {}, "find the \xc3\xa9t\xc3\xa9 price"};
  EXPECT_EQ(compression_dump_text(empty, host.lookup()).value(), kHeader + kUserBlock);
  EXPECT_TRUE(host.asked.empty());

  // The dump returns a lookup failure with its error kind instead of skipping the entry.
  HandoffLookup failing = [](const std::string&) -> Result<std::optional<std::string>> {
    return fail(ErrorKind::Type, "extract_handoff() must return str, not 'int'");
  };
  DumpInput one{{R"({"content":"x","tool_calls":[]})"}, {}, "t"};
  auto dump = compression_dump_text(one, failing);
  ASSERT_FALSE(dump);
  EXPECT_EQ(dump.error().kind, ErrorKind::Type);
}

// n >= 0 gives n + 1 and any negative gives 0; the unsigned result can hold 2^63.
TEST(CompressionDump, StepCountAndClipping) {
  EXPECT_EQ(dump_step_count(-1), 0u);
  EXPECT_EQ(dump_step_count(INT64_MIN), 0u);
  EXPECT_EQ(dump_step_count(0), 1u);
  EXPECT_EQ(dump_step_count(INT64_MAX), 9223372036854775808ull);  // no overflow at the top

  struct Case {
    std::string text;
    std::string want;
  };
  // Four bytes, one character.
  const std::string emoji = "\xf0\x9f\x98\x80";
  // 300 characters are kept: 299 letters plus two four-byte characters make 301, so one whole
  // character is kept and 1 is reported clipped.
  const Case cases[] = {
      {std::string(300, 'a'), std::string(300, 'a')},
      {std::string(301, 'a'), std::string(300, 'a') + "... [clipped 1 chars]"},
      {repeat(emoji, 300), repeat(emoji, 300)},
      {repeat(emoji, 302), repeat(emoji, 300) + "... [clipped 2 chars]"},
      {std::string(299, 'a') + repeat(emoji, 2), std::string(299, 'a') + emoji + "... [clipped 1 chars]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(clip_value_text(c.text), c.want);
  }
}

// A native record with the wrapped handoff as content and no calls, JSON-escaped, that decodes
// back to the same content.
TEST(CompressionEntry, EntryIsANativeContentOnlyTurn) {
  const std::string entry = compression_entry_text(wrap("doc \"quoted\"\n"));
  EXPECT_EQ(entry, R"({"content":"<handoff>\ndoc \"quoted\"\n\n</handoff>","tool_calls":[]})");
  EXPECT_TRUE(is_native_step(entry));
  EXPECT_EQ(decode_step_text(entry).content, wrap("doc \"quoted\"\n"));
  // Pins the note's byte length.
  EXPECT_EQ(kHistoryCompressedNote.size(), 191u);
}
