// The pure texts and file steps of the agent service: the user message, the
// cache mark, the numbered request of a resumed run, the tool slots written
// from controller results, the prompt assembly, the session id and port
// rules, and the log folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "agent/main_driver/conversation_log.hpp"
#include "agent/main_driver/prompt.hpp"
#include "agent/main_driver/run_end.hpp"
#include "agent/main_driver/session_setup.hpp"
#include "agent/main_driver/tool_messages.hpp"
#include "agent/main_driver/user_message.hpp"
#include "agent/main_driver/view.hpp"
#include "controller/controller.hpp"
#include "lib/files.hpp"
#include "lib/sliced_wait.hpp"

using namespace an;
using namespace an::agent;
namespace fs = std::filesystem;

namespace {

// Owns a fresh folder under /tmp for one test and deletes the whole tree, links included, when it
// goes out of scope, so each case starts from nothing.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/an-agent-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Creates any missing parent folders first; the unnamed ofstream is closed at the end of the
// statement, so the text is on disk before the next line runs.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

// The first turn uses the <user_request> tag and states the browser mode, but adds no screenshot
// block even with screenshot set. Later turns take the tag from step_tag and drop the browser
// mode. With a screenshot, they append the image and vision-first blocks.
TEST(UserMessage, FirstTurnAndLaterForms) {
  UserMessageParts p;
  p.request = "buy milk";
  // An absent memory file and one holding only blanks both render as none in the expected memory
  // block.
  p.todo = memory_file_text(std::nullopt);
  p.scratchpad = memory_file_text(std::string("  \n\n "));
  // The tab list loses its leading space in the output, while the element tree keeps its trailing
  // newline, which gives the blank line before </element_tree>.
  p.all_tabs = " [1] Shop - http://x/ (current)\n";
  p.element_tree = "[1] page\n";
  p.headless = true;
  p.screenshot = true;
  const std::string memory =
      "<persistent_memory>\n<todo_list>\nnone\n</todo_list>\n\n<scratchpad>\nnone\n</scratchpad>\n</persistent_memory>";
  const std::string page = "<all_tabs>\n[1] Shop - http://x/ (current)\n</all_tabs>\n\n<element_tree>\n[1] page\n\n</element_tree>";
  EXPECT_EQ(user_message_text(p, true),
            "<user_request>\nbuy milk\n</user_request>\n\n<browser_mode>\nheadless\n</browser_mode>\n\n" + memory +
                "\n\n" + page);
  p.step_tag = "updated_user_request";
  EXPECT_EQ(user_message_text(p, false),
            "<updated_user_request>\nbuy milk\n</updated_user_request>\n\n" + memory + "\n\n" + page +
                "\n\n<image>Annotated screenshot with bounding boxes</image>\n\n<critical>Pure vision first: decide "
                "which element to interact with from the screenshot alone, then refer to <element_tree> for its "
                "[id].</critical>");
  // A tab list of only blanks drops the whole <all_tabs> block, and turning the screenshot off
  // drops the closing image and critical blocks.
  p.screenshot = false;
  p.all_tabs = "  ";
  EXPECT_EQ(user_message_text(p, false), "<updated_user_request>\nbuy milk\n</updated_user_request>\n\n" + memory +
                                             "\n\n<element_tree>\n[1] page\n\n</element_tree>");
}

// In every row the answer is one more than the larger of two values: the count of concluded-run
// entries and the largest readable no= number. So max(2,1)+1=3, max(1,7)+1=8, and a number too big
// to read leaves max(1)+1=2.
TEST(UserMessage, ResumedRequestNumber) {
  // An entry counts as a closed run when its next_goal says the previous run concluded.
  const std::string closed = "<Step_no=4 />\n{\n  \"next_goal\": \"Previous run concluded. Ask again.\"\n}";
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> slots;
    std::uint64_t want;
  };
  // The first row's slot also repeats no="1" in its closing tag, which still counts once as number
  // 1.
  const Case cases[] = {
      {"two closed runs beat the number found", {closed, "step", closed}, {"<updated_user_request no=\"1\">\nx\n</updated_user_request no=\"1\">"}, 3},
      {"a larger filed number wins", {closed}, {"<updated_user_request no=\"7\">"}, 8},
      {"numbers too large are skipped", {closed}, {"<updated_user_request no=\"99999999999999999999999\">"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resumed_request_number(c.entries, c.slots), c.want);
  }
}

// A request is filed only when the last slot is still pending and the last entry closed a run. Its
// number follows the resumed_request_number rule, e.g. two closed runs beside a filed 5 give 6.
TEST(UserMessage, ResumedRunFilesItsRequestInAPendingLastSlot) {
  const std::string closed = "{\"next_goal\": \"Previous run concluded.\"}";
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool last_pending;
    std::vector<std::string> text_slots;
    std::optional<std::string> filed;
  };
  // Empty history, a filled last slot, or a last entry that did not conclude a run all give no
  // slot.
  const Case cases[] = {
      {"no history", {}, true, {}, std::nullopt},
      {"the last step closed a run", {"a", closed}, true, {}, format_updated_user_request(2, "go on")},
      {"numbers already filed count", {closed, closed}, true, {format_updated_user_request(5, "x")},
       format_updated_user_request(6, "go on")},
      {"the last slot already holds something", {closed}, false, {}, std::nullopt},
      {"the last step did not close a run", {closed, "b"}, true, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resumed_request_slot(c.entries, c.last_pending, c.text_slots, "go on"), c.filed);
  }
}

// Only anthropic and openrouter get a mark. In the shown rows it lands on the message right before
// the last one, needs more than two messages, and is withheld when that message's content is a
// list instead of a string.
TEST(UserMessage, CacheMark) {
  // Builds a role/content message whose content may be a plain string or a list of parts.
  auto msg = [](const char* role, Json content) { return Json{{"role", role}, {"content", std::move(content)}}; };
  const Json list_content = Json::array({Json{{"type", "text"}, {"text", "x"}}});
  struct Case {
    const char* name;
    const char* provider;
    Json messages;
    int marked;  // index, or -1
  };
  const Case cases[] = {
      {"tool message before the current one", "anthropic",
       Json::array({msg("system", "s"), msg("assistant", "a"), msg("tool", "r"), msg("user", "now")}), 2},
      {"openrouter too", "openrouter", Json::array({msg("system", "s"), msg("user", "h"), msg("user", "now")}), 1},
      {"a list content stops the walk unmarked", "anthropic",
       Json::array({msg("system", "s"), msg("tool", "r"), msg("user", list_content), msg("user", "now")}), -1},
      {"other providers never", "groq", Json::array({msg("system", "s"), msg("tool", "r"), msg("user", "now")}), -1},
      {"two messages are too few", "anthropic", Json::array({msg("system", "s"), msg("user", "now")}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Marks a copy, so the untouched row stays available to compare against.
    Json m = c.messages;
    apply_cache_mark(m, c.provider);
    for (size_t i = 0; i < m.size(); ++i) {
      // The marked message's string content becomes a one-item text list carrying an ephemeral
      // cache_control.
      if (static_cast<int>(i) == c.marked) {
        EXPECT_EQ(to_json_text(m[i]["content"]),
                  to_json_text(Json::array({Json{{"type", "text"},
                                                 {"text", c.messages[i]["content"]},
                                                 {"cache_control", Json{{"type", "ephemeral"}}}}})));
      } else {
        // Every other message must come back exactly as it went in.
        EXPECT_EQ(m[i], c.messages[i]);
      }
    }
  }
}

// Note answers come first, then error answers, then one slot per call in call order. Each call
// slot holds the matching batch result as text, so results 1, 2, 3 fill calls a, b, c.
TEST(ToolSlots, FromControllerResults) {
  const Json calls = Json::array({Json{{"id", "a"}}, Json{{"id", "b"}}, Json{{"id", "c"}}});
  const Json notes = Json::array({Json{{"tool_call_id", "n"}, {"content", "ok"}}});
  const Json errors = Json::array({Json{{"tool_call_id", "x"}, {"content", "error: no"}}});
  const Json batch = Json{{"status", "success"}, {"action", "multiple"}, {"results", Json::array({1, 2, 3})}};
  EXPECT_EQ(batch_slot_text(calls, notes, errors, batch),
            R"~([{"tool_call_id":"n","content":"ok"},{"tool_call_id":"x","content":"error: no"},)~"
            R"~({"tool_call_id":"a","content":"1"},{"tool_call_id":"b","content":"2"},{"tool_call_id":"c","content":"3"}])~");
  // With one result for three calls and no status, the first call gets the whole batch
  // pretty-printed with two-space indents. The other calls point back to it.
  const Json short_batch = Json{{"action", "multiple"}, {"results", Json::array({1})}};
  EXPECT_EQ(batch_slot_text(calls, Json::array(), Json::array(), short_batch),
            R"~([{"tool_call_id":"a","content":"{\n  \"action\": \"multiple\",\n  \"results\": [\n    1\n  ]\n}"},)~"
            R"~({"tool_call_id":"b","content":"(result included in the first tool result of this batch)"},)~"
            R"~({"tool_call_id":"c","content":"(result included in the first tool result of this batch)"}])~");
  // A result with no results list goes, pretty-printed, into the single call's slot.
  EXPECT_EQ(batch_slot_text(Json::array({Json{{"id", "a"}}}), Json::array(), Json::array(), Json{{"status", "success"}}),
            R"~([{"tool_call_id":"a","content":"{\n  \"status\": \"success\"\n}"}])~");
  // A pending slot lists the note answers and then gives each call the supplied error text.
  EXPECT_EQ(*pending_slot_text(Json::array({Json{{"id", "a"}}}), notes, Json::array(), "error: boom"),
            R"~([{"tool_call_id":"n","content":"ok"},{"tool_call_id":"a","content":"error: boom"}])~");
  // With no calls, notes or errors there is nothing to file, and the optional comes back empty.
  EXPECT_FALSE(pending_slot_text(Json::array(), Json::array(), Json::array(), "x"));
}

// A stopped status gives Stopped and a done action gives Done, both with no console lines.
// Everything else is Other. A success prints the executed line, while an error status or a
// non-object prints Action result with the message or Unknown error.
TEST(ToolSlots, ReadingTheResult) {
  struct Case {
    const char* name;
    Json result;
    ActionOutcome::Kind kind;
    std::optional<double> wait;
    std::vector<std::string> console;
    std::string summary;
  };
  // A done summary defaults to Task completed when the key is missing and becomes None when it is
  // null. A wait is handed back only when its duration is numeric and, in a batch, only when it is
  // the last result.
  const Case cases[] = {
      {"stopped", Json{{"status", "stopped"}}, ActionOutcome::Kind::Stopped, {}, {}, ""},
      {"done without summary", Json{{"status", "success"}, {"action", "done"}}, ActionOutcome::Kind::Done, {}, {}, "Task completed"},
      {"done with a null summary", Json{{"action", "done"}, {"summary", nullptr}}, ActionOutcome::Kind::Done, {}, {}, "None"},
      {"single wait", Json{{"status", "success"}, {"tool", "wait"}, {"duration", 2.5}}, ActionOutcome::Kind::Other, 2.5,
       {"Action executed successfully\n"}, ""},
      {"a batch ending in a wait", Json{{"status", "success"}, {"action", "multiple"},
        {"results", Json::array({Json{{"tool", "click"}}, Json{{"tool", "wait"}, {"duration", 2}}})}},
       ActionOutcome::Kind::Other, 2.0, {"Action executed successfully\n"}, ""},
      {"a wait not last", Json{{"status", "success"}, {"action", "multiple"},
        {"results", Json::array({Json{{"tool", "wait"}, {"duration", 2}}, Json{{"tool", "click"}}})}},
       ActionOutcome::Kind::Other, {}, {"Action executed successfully\n"}, ""},
      {"a wait given as text", Json{{"status", "success"}, {"tool", "wait"}, {"duration", "3"}}, ActionOutcome::Kind::Other,
       {}, {"Action executed successfully\n"}, ""},
      {"todo created", Json{{"status", "success"}, {"action", "todo_created"}}, ActionOutcome::Kind::Other, {},
       {"Action executed successfully\n", "Todo list created\n"}, ""},
      {"failure with a message", Json{{"status", "error"}, {"message", "no such id"}}, ActionOutcome::Kind::Other, {},
       {"Action result: no such id\n"}, ""},
      {"failure without one", Json{{"status", "error"}}, ActionOutcome::Kind::Other, {}, {"Action result: Unknown error\n"}, ""},
      {"not an object", Json::array(), ActionOutcome::Kind::Other, {}, {"Action result: Unknown error\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActionOutcome o = read_action_result(c.result);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.wait, c.wait);
    EXPECT_EQ(o.console, c.console);
    EXPECT_EQ(o.summary, c.summary);
  }
  // wait_text carries the duration as it was written, here the integer 3.
  EXPECT_EQ(read_action_result(Json{{"tool", "wait"}, {"duration", 3}}).wait_text, "3");
  // A wait in a batch that is not the last action was slept by the
  // controller: nothing is left to the caller.
  const Json slept = Json{{"status", "success"},
                          {"action", "multiple"},
                          {"results", Json::array({Json{{"tool", "wait"}, {"duration", 2}}, Json{{"tool", "click"}}})}};
  EXPECT_EQ(read_action_result(slept).wait, std::nullopt);
}

// One stop check precedes each slice, and the last slice is the remainder: 1.2 s in 0.5 s slices
// sleeps 0.5, 0.5, 0.2 after three checks. A true answer ends the wait before sleeping, and zero
// or negative waits neither check nor sleep.
TEST(SlicedWait, SleepsInSlicesAndAsksForAStopBeforeEach) {
  struct Case {
    const char* name;
    double seconds;
    double slice;
    int stop_at;  // the stop answers true from this ask on (-1: never)
    std::vector<double> slept;
    int asks;
  };
  // In the stop-between-slices row, checks 0 and 1 answer false and are each followed by a sleep;
  // check 2 answers true, giving 3 asks and 2 slices.
  const Case cases[] = {
      {"the driver's half-second slices", 1.2, kDriverWaitSlice, -1, {0.5, 0.5, 0.2}, 3},
      {"the controller's quarter-second slices", 0.6, an::controller::kBatchWaitSlice, -1, {0.25, 0.25, 0.1}, 3},
      {"a whole number of slices", 1.0, 0.5, -1, {0.5, 0.5}, 2},
      {"a stop before the first slice", 2.0, 0.5, 0, {}, 1},
      {"a stop between slices", 2.0, 0.5, 2, {0.5, 0.5}, 3},
      {"nothing to wait", 0.0, 0.5, -1, {}, 0},
      {"a negative wait", -3.0, 0.5, -1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sleeper is injected, so slices are recorded instead of slept and the cases run
    // instantly.
    std::vector<double> slept;
    int asks = 0;
    const Status out = sliced_wait(
        c.seconds, c.slice,
        [&]() -> Result<bool> {
          // Asks are numbered from 0; the stop answers true from ask stop_at onward.
          const int n = asks++;
          return c.stop_at >= 0 && n >= c.stop_at;
        },
        [&](std::chrono::duration<double> d) { slept.push_back(d.count()); });
    // A requested stop is not an error: the wait still returns success.
    EXPECT_TRUE(out.has_value());
    ASSERT_EQ(slept.size(), c.slept.size());
    // 1.2 - 0.5 - 0.5 is not exactly 0.2 in floating point, hence the tolerance.
    for (size_t i = 0; i < slept.size(); ++i) EXPECT_NEAR(slept[i], c.slept[i], 1e-9);
    EXPECT_EQ(asks, c.asks);
  }
  // An error of the stop event ends the wait with that error.
  int sleeps = 0;
  // The failing check is the first thing called, so no slice is slept and its error comes back
  // unchanged.
  const Status failed = sliced_wait(
      1.0, 0.5, []() -> Result<bool> { return fail(ErrorKind::Python, "is_set failed"); },
      [&](std::chrono::duration<double>) { ++sleeps; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "is_set failed");
  EXPECT_EQ(sleeps, 0);
}

// Only a missing outcome, a user stop and an error carry a closing event. A Done message is the
// summary as given, even one that mentions stopping, and its status stays success.
TEST(RunEnd, EachEndHasItsStatusMessageAndClosingEvent) {
  struct Case {
    const char* name;
    std::optional<RunOutcome> outcome;
    RunEndTexts texts;
  };
  const Case cases[] = {
      {"no end reached", std::nullopt,
       {"incomplete", "Agent stopped before completing the task", "agent interrupted"}},
      {"done", RunOutcome{RunEnd::Done, "all set"}, {"success", "all set", std::nullopt}},
      {"a done summary that speaks of stopping", RunOutcome{RunEnd::Done, "stopped the timer"},
       {"success", "stopped the timer", std::nullopt}},
      {"stopped", RunOutcome{RunEnd::Stopped, ""}, {"incomplete", "Stopped by user", "agent interrupted"}},
      {"step limit", RunOutcome{RunEnd::StepLimit, ""},
       {"incomplete", "Reached the 100-step limit without finishing", std::nullopt}},
      {"strikes", RunOutcome{RunEnd::Strikes, "Model kept sending invalid tool calls (3 consecutive turns)"},
       {"incomplete", "Model kept sending invalid tool calls (3 consecutive turns)", std::nullopt}},
      {"error", RunOutcome{RunEnd::Error, "could not read the page: gone"},
       {"error", "could not read the page: gone", "llm service not responding"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunEndTexts t = run_end_texts(c.outcome);
    EXPECT_EQ(t.status, c.texts.status);
    EXPECT_EQ(t.message, c.texts.message);
    EXPECT_EQ(t.event, c.texts.event);
  }
  // The 100-step notice is wrapped in newlines on both sides.
  EXPECT_EQ(step_limit_line(), "\nMax step limit reached (100). Exiting agent loop.\n");
}

// Every {current_os} is replaced, not just the first. The two flags append the single-tab block
// and then the async-tools block after the prompt text.
TEST(Prompt, Assembly) {
  EXPECT_EQ(assemble_system_prompt("a {current_os} b {current_os}", "linux", false, false), "a linux b linux");
  const std::string both = assemble_system_prompt("p", "linux", true, true);
  EXPECT_EQ(both, std::string("p") + std::string(kSingleTabBlock) + std::string(kAsyncToolsBlock));
  EXPECT_TRUE(both.starts_with("p\n<single_tab_mode>\nThis session drives ONE dedicated tab"));
  EXPECT_TRUE(both.ends_with("before the next input.\n</async_tools>\n"));
  // Holds only when the suite runs on Linux.
  EXPECT_EQ(current_os_name(), "linux");
}

// The prompt is looked up under main_driver inside the given folder. A missing file gives
// FileNotFound with a fixed message; an undecodable one gives Exception with a fixed prefix.
TEST(Prompt, LoadingErrors) {
  TempDir t;
  auto missing = load_prompt_file(t.path, "system_prompt.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::FileNotFound);
  EXPECT_EQ(missing.error().message, "system_prompt.md file not found in the agent directory");
  // The byte 0xff never occurs in UTF-8 text, so loading this file fails.
  write(t.path / "main_driver" / "system_prompt.md", "bad \xff text");
  auto bad = load_prompt_file(t.path, "system_prompt.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Exception);
  EXPECT_TRUE(bad.error().message.starts_with("Error loading system prompt: "));
  write(t.path / "main_driver" / "system_prompt.md", "fine");
  // Once the file holds valid text, its content comes back unchanged.
  EXPECT_EQ(*load_prompt_file(t.path, "system_prompt.md"), "fine");
}

// Absent, empty or blank ids, the ideographic space included, mean no session. Other ids are kept
// untrimmed. Path-like ids and an embedded NUL are Value errors.
TEST(SessionSetup, SessionIdsAndPorts) {
  struct IdCase {
    std::optional<std::string> id;
    bool ok;
    std::optional<std::string> want;
  };
  // The three-argument string constructor keeps the NUL, which a plain literal would end at.
  const IdCase ids[] = {
      {std::nullopt, true, std::nullopt}, {"", true, std::nullopt}, {" \t\u3000", true, std::nullopt},
      {" s1 ", true, " s1 "},             {"a.b", true, "a.b"},     {"/", false, {}},
      {"../..", false, {}},               {"..", false, {}},        {".", false, {}},
      {"/etc", false, {}},                {std::string("a\0b", 3), false, {}},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id.value_or("<none>"));
    auto r = check_session_id(c.id);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(*r, c.want);
    else EXPECT_EQ(r.error().kind, ErrorKind::Value);
  }
  // Port 0 stands for the default 9222; 1 to 65535 pass as given, and anything outside that range
  // is an Overflow.
  EXPECT_EQ(*port_from_int(0), 9222);
  EXPECT_EQ(*port_from_int(1), 1);
  EXPECT_EQ(*port_from_int(65535), 65535);
  for (std::int64_t bad : {std::int64_t(-1), std::int64_t(65536), std::int64_t(70000)}) {
    auto r = port_from_int(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::Overflow);
  }
}

// Fast speed is used only when the fourth field says the fast prompt is present. Without it, the
// plan falls back to quality and carries the notice. A " fast" with a leading space is not
// recognised and gives quality with no notice.
TEST(SessionSetup, PlanOfTheSession) {
  const std::string notice =
      "speed=\"fast\" needs fast_system_prompt.md, which the browser agent does not have yet - running in quality "
      "mode (thinking + memory + next_goal).\n";
  struct Case {
    const char* name; SessionArgs args;
    const char* speed; bool noticed; const char* prompt; std::uint16_t port; std::optional<ErrorKind> error;
  };
  // The session id is checked before the port, so ".." with port -1 reports Value, not Overflow.
  const Case cases[] = {
      {"defaults", {}, "quality", false, "system_prompt.md", 9222, std::nullopt},
      {"fast", {std::nullopt, "fast", std::nullopt, true}, "fast", false, "fast_system_prompt.md", 9222, std::nullopt},
      {"fast without its prompt", {std::nullopt, "fast", std::nullopt, false}, "quality", true, "system_prompt.md", 9222,
       std::nullopt},
      {"untrimmed fast", {std::nullopt, " fast", std::nullopt, true}, "quality", false, "system_prompt.md", 9222,
       std::nullopt},
      {"port", {std::nullopt, std::nullopt, 9333}, "quality", false, "system_prompt.md", 9333, std::nullopt},
      {"port out of range", {std::nullopt, std::nullopt, 65536}, "", false, "", 0, ErrorKind::Overflow},
      {"bad session before bad port", {std::string(".."), std::nullopt, -1}, "", false, "", 0, ErrorKind::Value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_session(c.args);
    if (c.error) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->speed, c.speed);
    EXPECT_EQ(plan->speed_notice, c.noticed ? std::optional<std::string>(notice) : std::nullopt);
    EXPECT_EQ(plan->prompt_file, c.prompt);
    EXPECT_EQ(plan->port, c.port);
  }
  // Only a JSON boolean true turns async tools on; 1, the string "true", a missing key or null all
  // leave them off.
  EXPECT_TRUE(wants_async_tools(Json{{"async_tools", true}}));
  for (const Json& no : {Json::object(), Json{{"async_tools", 1}}, Json{{"async_tools", "true"}}, Json(nullptr)})
    EXPECT_FALSE(wants_async_tools(no)) << no;
}

// The scratchpad sits beside the agent folder, in scratchpad/<session>. Preparing again empties it
// without removing the folder itself.
TEST(SessionSetup, ScratchpadIsEmptiedInPlace) {
  TempDir t;
  const fs::path agent = t.path / "web" / "agent";
  const fs::path pad = scratchpad_dir(agent, std::string("s1"));
  EXPECT_EQ(pad, t.path / "web" / "scratchpad" / "s1");
  ASSERT_TRUE(prepare_scratchpad(agent.parent_path(), std::string("s1")));
  EXPECT_TRUE(fs::is_directory(pad));
  write(pad / "todo" / "todo.md", "x");
  write(t.path / "outside" / "keep.txt", "keep");
  // A link inside the pad pointing at a folder outside the scratchpad tree.
  fs::create_directory_symlink(t.path / "outside", pad / "link");
  ASSERT_TRUE(prepare_scratchpad(agent.parent_path(), std::string("s1")));
  EXPECT_TRUE(fs::is_empty(pad));
  EXPECT_TRUE(fs::exists(t.path / "outside" / "keep.txt"));  // a link goes, never its target
}

// Every folder the outside tree could be reached through, and what
// preparing does about the link there. `inner` is a link the outside folder
// holds under the session's name: refusing must not reach it either.
TEST(SessionSetup, ALinkInTheScratchpadsPlaceIsNeverEntered) {
  // session is the id passed to preparing; link is the path under web made into a link to outside;
  // ok says whether preparing succeeds; inner, when set, names a link placed inside outside.
  struct Case { const char* name; std::optional<std::string> session; const char* link; bool ok; const char* inner; };
  const Case cases[] = {
      {"session folder", std::string("linked"), "scratchpad/linked", true, nullptr},  // removed, a real folder made
      {"scratchpad of no session", std::nullopt, "scratchpad", true, nullptr},
      {"scratchpad above a session", std::string("s1"), "scratchpad", false, nullptr},  // refused
      {"scratchpad above a session, a link inside", std::string("s1"), "scratchpad", false, "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path web = t.path / "web";
    fs::create_directories(web);
    write(t.path / "outside" / "keep.txt", "keep");
    fs::create_directories(t.path / "elsewhere");
    // The inner link sits where the session folder would be found if the outside folder were
    // entered through the scratchpad link.
    if (c.inner) fs::create_directory_symlink(t.path / "elsewhere", t.path / "outside" / c.inner);
    fs::create_directories((web / c.link).parent_path());
    fs::create_directory_symlink(t.path / "outside", web / c.link);
    auto r = prepare_scratchpad(web, c.session);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().kind, ErrorKind::OS);
      // A refusal is an OS error naming that session's scratchpad folder followed by the ELOOP
      // text.
      EXPECT_EQ(r.error().message, (scratchpad_dir(web / "agent", c.session)).string() + ": " + std::strerror(ELOOP));
    } else {
      // On success the link itself is gone and a real folder stands at the scratchpad path.
      EXPECT_FALSE(fs::is_symlink(web / c.link));
      EXPECT_TRUE(fs::is_directory(scratchpad_dir(web / "agent", c.session)));
    }
    // Whatever the outcome, the outside file and its content remain.
    EXPECT_EQ(an::read_file(t.path / "outside" / "keep.txt").value_or(""), "keep");
    // Outside still holds only keep.txt, plus the inner link when one was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path / "outside"), fs::directory_iterator()), c.inner ? 2 : 1);
    if (c.inner) EXPECT_TRUE(fs::is_symlink(t.path / "outside" / c.inner));
  }
}

// Another process swapping a folder for a link to an outside folder, back
// and forth as fast as it can, while the folders are prepared again and
// again: at no moment may the preparing reach the outside folder.
TEST(SessionSetup, AFolderSwappedForALinkMeanwhileNeverReachesOutside) {
  // place is the folder being swapped, relative to the temp root; file is the name pattern of the
  // outside files; prepare runs the preparing step against a root.
  struct Case { const char* name; const char* place; std::string_view file; std::function<void(const fs::path&)> prepare; };
  const Case cases[] = {
      {"a session's scratchpad", "web/scratchpad/s1", "note_{}.md",
       [](const fs::path& root) { (void)prepare_scratchpad(root / "web", std::string("s1")); }},
      {"the scratchpad of no session", "web/scratchpad", "note_{}.md",
       [](const fs::path& root) { (void)prepare_scratchpad(root / "web", std::nullopt); }},
      {"a log folder", "conversation", "conversation_{}.txt",  // named as our own log files
       [](const fs::path& root) { (void)prepare_log_folders(root, true); }},
  };
  constexpr int kFiles = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path outside = t.path / "outside", place = t.path / c.place, swap = t.path / "swap";
    // fmt::runtime is needed because the pattern comes from the row, not from a compile-time
    // literal.
    for (int i = 0; i < kFiles; ++i) write(outside / fmt::format(fmt::runtime(c.file), i), "keep");
    // A first preparing makes place a real folder, which the exchange below needs to exist.
    c.prepare(t.path);
    ASSERT_TRUE(fs::is_directory(place));
    std::atomic<bool> done{false};
    // The swapper rebuilds swap as a link to outside whenever neither path is a link. So after
    // each exchange one of the two paths is the link, and the folder keeps moving back and forth.
    std::thread swapper([&] {
      while (!done.load()) {
        // The error_code overloads keep the thread from throwing when a path vanishes mid-race.
        std::error_code ec;
        if (!fs::is_symlink(swap, ec) && !fs::is_symlink(place, ec)) {
          fs::remove_all(swap, ec);
          fs::create_directory_symlink(outside, swap, ec);
        }
        // One atomic exchange: the place is a folder, then the link, then a folder again.
        (void)::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE);
      }
    });
    // Preparing runs over and over for a fixed 1.5 s while the swapper races it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) c.prepare(t.path);
    done = true;
    swapper.join();
    // Every outside file must survive the whole race.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), kFiles);
  }
}

// Either log folder being a link fails the whole preparing with the folder name and the ELOOP
// text. The outside files behind it, named like our logs, stay.
TEST(SessionSetup, ALinkInALogFoldersPlaceIsRefused) {
  for (const char* folder : {"conversation", "raw_reasoning"}) {
    SCOPED_TRACE(folder);
    TempDir t;
    write(t.path / "outside" / "conversation_1.txt", "keep");
    write(t.path / "outside" / "raw_response_1.txt", "keep");
    fs::create_directory_symlink(t.path / "outside", t.path / folder);
    auto r = prepare_log_folders(t.path, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string(folder) + ": " + std::strerror(ELOOP));
    EXPECT_TRUE(fs::exists(t.path / "outside" / "conversation_1.txt"));
    EXPECT_TRUE(fs::exists(t.path / "outside" / "raw_response_1.txt"));
  }
}

// With saving off nothing is touched. With saving on, only files named as our logs are removed
// from the log folders; other files and the debug tree are kept, and raw_reasoning is made
// owner-only.
TEST(SessionSetup, LogFoldersTouchOnlyOurFiles) {
  TempDir t;
  write(t.path / "debug" / "scans" / "a.jpg", "x");
  write(t.path / "conversation" / "conversation_3.txt", "old");
  write(t.path / "conversation" / "notes.txt", "mine");
  ASSERT_TRUE(prepare_log_folders(t.path, false));
  EXPECT_TRUE(fs::exists(t.path / "conversation" / "conversation_3.txt"));  // saving off: nothing touched
  ASSERT_TRUE(prepare_log_folders(t.path, true));
  EXPECT_FALSE(fs::exists(t.path / "conversation" / "conversation_3.txt"));
  EXPECT_TRUE(fs::exists(t.path / "conversation" / "notes.txt"));
  EXPECT_TRUE(fs::exists(t.path / "debug" / "scans" / "a.jpg"));
  struct stat st{};
  ASSERT_EQ(::stat((t.path / "raw_reasoning").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(t.path / "raw_reasoning");
  // A plain file where raw_reasoning belongs makes preparing fail with an OS error naming that
  // folder.
  write(t.path / "raw_reasoning", "a file in the way");
  auto r = prepare_log_folders(t.path, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::OS);
  EXPECT_TRUE(r.error().message.starts_with("raw_reasoning: "));
  // An own log file needs digits between the prefix and .txt and nothing after the extension.
  EXPECT_TRUE(is_own_log_file("raw_reasoning", "raw_response_12.txt"));
  EXPECT_FALSE(is_own_log_file("raw_reasoning", "raw_response_.txt"));
  EXPECT_FALSE(is_own_log_file("conversation", "conversation_1.txt.bak"));
}

// The header gives start time, provider, model and interaction number between 60-character rules,
// then the system prompt. Each later message gets a role banner, with ? standing in for a missing
// role.
TEST(ConversationLog, SnapshotLayout) {
  const LogIdentity who{"groq", "m-1"};
  // A user message with list content contributes only its text parts; the image entry adds no
  // text.
  const Json messages = Json::array({
      Json{{"role", "system"}, {"content", "SYS"}},
      Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", "look"}}, Json{{"type", "image_url"}}})}},
      Json{{"role", "assistant"}, {"content", "plain"}, {"tool_calls", Json::array()}},
      Json{{"role", "assistant"}, {"content", "c"}, {"tool_calls", Json::array({1})}},
      Json{{"role", "tool"}, {"content", "ok"}},
      Json{{"role", "tool"}, {"content", "ok "}},
      Json{{"content", "no role"}},
  });
  const std::string sep(60, '=');
  // In the expected text the summariser is applied only to the assistant message with a non-empty
  // tool_calls list. The screenshot flag adds a note before the final response block, which is
  // tagged with step 4.
  const std::string text = conversation_snapshot_text(who, messages, "ANSWER", true, 4, "2026-03-07 09:05:02",
                                                      [](const std::string& c, const Json&) { return "SUMMARY(" + c + ")"; });
  EXPECT_EQ(text, "=== CONVERSATION LOG ===\nSession Started: 2026-03-07 09:05:02\nProvider: groq\nModel: m-1\n"
                  "Current Interaction: #4\n" + sep + "\n\n=== SYSTEM PROMPT ===\nSYS\n\n" + sep + "\n\n"
                  "--- USER ---\nlook\n\n\n--- ASSISTANT ---\nplain\n\n--- ASSISTANT ---\nSUMMARY(c)\n\n"
                  "--- TOOL ---\nok \n\n--- ? ---\nno role\n\n"
                  "[Screenshot sent with the latest user message]\n\n--- ASSISTANT (response - step 4) ---\nANSWER\n");
  // The header alone has no interaction line and ends after the system prompt block.
  EXPECT_EQ(conversation_header_text(who, "P", "T"),
            "=== CONVERSATION LOG ===\nSession Started: T\nProvider: groq\nModel: m-1\n" + sep +
                "\n\n=== SYSTEM PROMPT ===\nP\n\n" + sep + "\n\n");
}

TEST(ConversationLog, LocalTimeHonoursTz) {
  // TZ is saved and later restored or unset, so the rest of the suite sees the original zone.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "UTC0", 1);
  const std::string utc = local_timestamp();
  ::setenv("TZ", "XYZ-5", 1);  // five hours east of UTC
  const std::string east = local_timestamp();
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  // The stamp is 19 characters with the hour at offset 11, so two digits are read there. The
  // modulo covers a wrap past midnight, e.g. hour 21 in UTC becomes 2.
  ASSERT_EQ(utc.size(), 19u);
  const int hu = std::stoi(utc.substr(11, 2)), he = std::stoi(east.substr(11, 2));
  EXPECT_EQ((hu + 5) % 24, he) << utc << " / " << east;
}

// raw_response_<n>.txt is written with mode 0600 under raw_reasoning, and saving off writes
// nothing.
TEST(ConversationLog, FilesAreOwnerOnly) {
  TempDir t;
  fs::create_directory(t.path / "raw_reasoning");
  std::vector<std::string> lines;
  save_raw_response(t.path, true, "raw", 2, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(*read_file(t.path / "raw_reasoning" / "raw_response_2.txt"), "raw");
  struct stat st{};
  ASSERT_EQ(::stat((t.path / "raw_reasoning" / "raw_response_2.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // In this setup the snapshot cannot be saved. The failure reaches the caller as a single line
  // through the callback, and the call returns normally.
  save_conversation_snapshot(t.path, true, LogIdentity{"p", "m"}, Json::array(), "r", false, 1, nullptr,
                             [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Error saving conversation snapshot: ")) << lines[0];
  save_raw_response(t.path, false, "raw", 3, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_FALSE(fs::exists(t.path / "raw_reasoning" / "raw_response_3.txt"));
}
