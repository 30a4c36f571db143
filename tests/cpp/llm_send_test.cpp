// The send logic with a scripted dispatch, a recorded console and no real
// pauses; the construction rules that Python cannot see (the Vertex values
// of the Google client); the .env and key-file readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "llm_provider/exchange.hpp"
#include "llm_provider/manager.hpp"
#include "llm_provider/openai/service.hpp"
#include "scripted_http_server.hpp"
#include "stop_kit.hpp"
#include "temp_folder.hpp"

using namespace std::chrono_literals;
using an::Json;
using namespace an::llm;

namespace {

// One folder for the whole process, removed as the process ends.
std::filesystem::path empty_dir() {
  // The folder is a function-local static, so it is built on the first call, shared by every test
  // in the process, and removed when static objects are destroyed at exit.
  static const an::testkit::TempFolder folder("an_send_test");
  // The folder is created inside a static initialiser, so it runs only once; create_directories
  // returns false when the folder is already there, and that result is ignored.
  static const bool made = std::filesystem::create_directories(folder.path);
  (void)made;
  return folder.path;
}

// The host hands the manager its web folder and its Vertex settings reader; the default reader
// returns an empty VertexSettings, so only the Vertex construction test has to supply its own.
ManagerHost host(std::function<an::Result<VertexSettings>()> vertex = [] { return VertexSettings{}; }) {
  return ManagerHost{.web_dir = [] { return an::Result<std::filesystem::path>(empty_dir()); },
                     .read_vertex_settings = std::move(vertex)};
}

// Every manager built here gets the api key "k"; a rejected provider or model shows up as a failed
// expectation carrying the creation error's message.
std::unique_ptr<LLMManager> make(std::string provider, std::string model, bool cli = false, std::string mode = "main") {
  ManagerArgs a;
  a.provider = std::move(provider);
  a.model = std::move(model);
  a.api_key = "k";
  a.cli_agent = cli;
  a.mode = std::move(mode);
  auto m = create_llm_manager(a, host());
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
  return std::move(*m);
}

// Answers from a queue; records what each attempt was sent.
struct Script {
  // Answers are consumed front first, one per dispatch, so each test must queue at least one
  // answer for every attempt it expects the send to make.
  std::deque<ProviderResult> answers;
  // The message list exactly as each attempt handed it to dispatch, used to check whether
  // provider_meta was stripped.
  std::vector<Json> sent;
  // The api model name each attempt used, which shows when a send switched to the fallback model.
  std::vector<std::string> models;
  // Everything the send printed, concatenated in order.
  std::string out;
  // Pause lengths the send asked for; nothing actually sleeps, so retry tests run instantly.
  std::vector<std::chrono::milliseconds> pauses;
  // Answer given by is_terminal; the tests show the timing and usage line is printed only when
  // this is true.
  bool terminal = false;
  // Fake clock state, moved forward by the now hook.
  std::chrono::steady_clock::time_point t{};

  // The lambdas capture this, so the Script must outlive the returned hooks and every send that
  // uses them.
  SendHooks hooks() {
    return SendHooks{
        .dispatch =
            [this](ProviderClient&, const Json& msgs, const std::string& api, const std::optional<std::string>&,
                   const Json&, const RequestContext&) {
              sent.push_back(msgs);
              models.push_back(api);
              // Copying before popping keeps the answer alive after pop_front destroys the queue's
              // element.
              auto r = answers.front();
              answers.pop_front();
              return r;
            },
        .pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); },
        .print = [this](std::string_view s) { out += s; },
        .is_terminal = [this] { return terminal; },
        .now =
            [this] {
              // Each read advances 1250 ms, so a call timed by two reads lasts exactly 1.25 s, the
              // value MissingMessageStillRecordsUsage expects.
              t += 1250ms;
              return t;
            },
    };
  }
};

// A network-error transport failure whose message is exactly the given text, which the tests
// expect to see in retry lines and returned errors.
std::unexpected<RequestFailure> failed(std::string text) {
  return std::unexpected(transport_failure(TransportReason::NetworkError, std::move(text)));
}

// Wraps a message in the chat-completions shape: {"choices":[{"message":...}],"usage":...}.
Json answer(Json message, Json usage = Json::object()) {
  Json a = Json::object();
  a["choices"] = Json::array({Json{{"message", std::move(message)}}});
  a["usage"] = std::move(usage);
  return a;
}

// The provider_meta field lets the tests see whether a provider's send strips it before dispatch.
const Json kMessages = Json::parse(R"([{"role":"user","content":"hi","provider_meta":{"x":1}}])");

}  // namespace

// In "main" mode the reply is an object with text, tool_calls and provider_meta; missing, false or
// zero content and a message that is not an object all give empty text. In "text" mode the reply
// is a bare string: no content gives "None" and the number 1.0 gives "1.0".
TEST(SendLogic, ReplyShapes) {
  struct Case {
    const char* name;
    std::string mode;
    Json message;
    Json expect;
  };
  const Case cases[] = {
      {"empty message", "main", Json::object(), Json::parse(R"({"text":"","tool_calls":[],"provider_meta":{}})")},
      {"false content", "main", Json{{"content", false}}, Json::parse(R"({"text":"","tool_calls":[],"provider_meta":{}})")},
      {"zero content", "main", Json{{"content", 0}}, Json::parse(R"({"text":"","tool_calls":[],"provider_meta":{}})")},
      {"parts kept", "main", Json::parse(R"({"content":[{"type":"text","text":"a"}],"tool_calls":null,"provider_meta":{"p":1}})"),
       Json::parse(R"({"text":[{"type":"text","text":"a"}],"tool_calls":null,"provider_meta":{"p":1}})")},
      {"not an object", "main", Json("odd"), Json::parse(R"({"text":"","tool_calls":[],"provider_meta":{}})")},
      {"text mode, none", "text", Json::object(), Json("None")},
      {"text mode, string", "text", Json{{"content", "words"}}, Json("words")},
      {"text mode, number", "text", Json{{"content", 1.0}}, Json("1.0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = make("groq", "qwen3.8-27b", false, c.mode);
    Script s;
    s.answers.push_back(answer(c.message));
    // One queued answer suffices because a successful first attempt makes no retry.
    auto r = send_with_retries(*m, kMessages, std::nullopt, {}, s.hooks());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(an::to_json_text(*r), an::to_json_text(c.expect));
    EXPECT_EQ(s.out, "");  // not a terminal: no usage line
  }
}

// input_tokens wins over prompt_tokens even when it is 0; a zero or unreadable total becomes input
// plus output (12+3=15, 2+1=3); a nonzero given total is kept (99); context is input plus cache
// read plus cache creation (10+5+4=19); 2.9 truncates to 2 and true counts as 1; numeric strings
// are read after trimming spaces.
TEST(SendLogic, UsageSummary) {
  struct Case {
    const char* usage;
    const char* expect;
  };
  const Case cases[] = {
      {R"({"input_tokens":0,"prompt_tokens":50})", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"context_tokens":0})"},
      {R"({"prompt_tokens":50,"completion_tokens":7})", R"({"input_tokens":50,"output_tokens":7,"total_tokens":57,"context_tokens":50})"},
      {R"({"input_tokens":"12","output_tokens":" 3 ","total_tokens":0})", R"({"input_tokens":12,"output_tokens":3,"total_tokens":15,"context_tokens":12})"},
      {R"({"input_tokens":10,"output_tokens":2,"total_tokens":99,"cache_read_input_tokens":5,"cache_creation_input_tokens":4})",
       R"({"input_tokens":10,"output_tokens":2,"total_tokens":99,"context_tokens":19})"},
      {R"({"input_tokens":2.9,"output_tokens":true,"total_tokens":"x"})", R"({"input_tokens":2,"output_tokens":1,"total_tokens":3,"context_tokens":2})"},
      {R"("not an object")", R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"context_tokens":0})"},
      // Sums of hostile counts stop at the ends of the range.
      {R"({"input_tokens":9223372036854775807,"output_tokens":5,"cache_read_input_tokens":1e300})",
       R"({"input_tokens":9223372036854775807,"output_tokens":5,"total_tokens":9223372036854775807,"context_tokens":9223372036854775807})"},
      {R"({"input_tokens":"-9223372036854775808","output_tokens":-1,"cache_creation_input_tokens":-5})",
       R"({"input_tokens":-9223372036854775808,"output_tokens":-1,"total_tokens":-9223372036854775808,"context_tokens":-9223372036854775808})"},
  };
  for (const auto& c : cases) {
    Json a = Json::object();
    a["usage"] = Json::parse(c.usage);
    // Only the usage member is read, so the answer needs no choices here.
    EXPECT_EQ(an::to_json_text(usage_summary(a)), c.expect) << c.usage;
  }
}

// This groq model has no fallback (see FallbackTable), so send_with_fallback makes just three
// attempts, pauses 1000 ms between them but not after the last, and returns the last attempt's
// error.
TEST(SendLogic, RetriesThenFailure) {
  auto m = make("groq", "qwen3.8-27b");
  std::string name = m->live.display_name;
  Script s;
  s.answers = {failed("e1"), failed("e2"), failed("e3")};
  auto r = send_with_fallback(*m, kMessages, std::nullopt, {}, s.hooks());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "e3");
  // The retry lines number attempts from 1, and only the final failure line has the ❌ mark instead
  // of a retry notice.
  EXPECT_EQ(s.out, "⚠️ " + name + " request failed (attempt 1/3): e1\n   Retrying in 1 second with a fresh message copy...\n"
                   "⚠️ " + name + " request failed (attempt 2/3): e2\n   Retrying in 1 second with a fresh message copy...\n"
                   "❌ " + name + " request failed after 3 attempts: e3\n");
  EXPECT_EQ(s.pauses, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
  // Each attempt got its own copy without provider_meta.
  ASSERT_EQ(s.sent.size(), 3u);
  // For groq each attempt is sent a fresh copy with provider_meta removed, so stripping on one
  // attempt cannot alter what the next attempt starts from.
  for (const auto& sent : s.sent) EXPECT_EQ(an::to_json_text(sent), R"([{"role":"user","content":"hi"}])");
}

// The api key is replaced by "***" at every place it appears, both in the returned message and in
// anything printed, on the groq path and on the google path alike.
TEST(SendLogic, KeyQuotedByTheProviderIsBlanked) {
  for (const char* provider : {"groq", "google"}) {
    SCOPED_TRACE(provider);
    ManagerArgs a;
    a.provider = provider;
    a.model = "gemini-3.6-flash";
    a.api_key = "sk-live-0123456789";
    auto m = create_llm_manager(a, host());
    ASSERT_TRUE(m) << m.error().message;
    Script s;
    for (int i = 0; i < 3; ++i)
      s.answers.push_back(failed("HTTP 401\nResponse: bad key sk-live-0123456789, sk-live-0123456789"));
    // Three failures exhaust the retries, so the returned error is the third one, after redaction.
    auto r = send_with_retries(**m, kMessages, std::nullopt, {}, s.hooks());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "HTTP 401\nResponse: bad key ***, ***");
    EXPECT_EQ(s.out.find("0123456789"), std::string::npos) << s.out;
  }
}

// Unlike groq, these two providers receive the messages untouched, provider_meta included.
TEST(SendLogic, ProviderMetaKeptForGoogleAndOpenRouter) {
  for (const char* provider : {"google", "openrouter"}) {
    auto m = make(provider, "gemini-3.6-flash");
    Script s;
    s.answers.push_back(answer(Json::object()));
    ASSERT_TRUE(send_with_retries(*m, kMessages, std::nullopt, {}, s.hooks()));
    EXPECT_EQ(an::to_json_text(s.sent[0]), an::to_json_text(kMessages)) << provider;
  }
}

// Usage is recorded even when the answer has no message: 4 in plus 1 out gives total 5.
// cached_tokens (3) under prompt_tokens_details only appears in the printed line, while
// cache_read_input_tokens 0 adds nothing to the context count. The unknown model "c-1" is shown
// under its own id.
TEST(SendLogic, MissingMessageStillRecordsUsage) {
  auto m = make("cerebras", "c-1");
  Script s;
  s.terminal = true;
  Json no_choices = Json::parse(R"({"choices":[],"usage":{"prompt_tokens":4,"completion_tokens":1,"cache_read_input_tokens":0,"prompt_tokens_details":{"cached_tokens":3}}})");
  s.answers = {no_choices, no_choices, no_choices};
  auto r = send_with_retries(*m, kMessages, std::nullopt, {}, s.hooks());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "provider response carried no choices[0].message");
  EXPECT_EQ(an::to_json_text(clone_last_usage(*m)), R"({"input_tokens":4,"output_tokens":1,"total_tokens":5,"context_tokens":4})");
  // Two clock reads 1250 ms apart give the 1.25 s call time.
  EXPECT_DOUBLE_EQ(m->live.last_call_seconds, 1.25);
  // The timing line starts with "\r" and is printed before the retry line of the same attempt,
  // since the terminal flag is set.
  EXPECT_TRUE(s.out.starts_with("\r⏱ LLM call: 1.25s (c-1) | in 4 (cached 3) | out 1\n⚠️ c-1 request failed (attempt 1/3): "
                                "provider response carried no choices[0].message\n"))
      << s.out;
}

TEST(SendLogic, FallbackSequences) {
  for (bool fallback_works : {true, false}) {
    SCOPED_TRACE(fallback_works);
    // Only a command-line agent gets a fallback model; for this model it is "inkling".
    auto m = make("together", "minimax-m3", /*cli=*/true);
    ASSERT_EQ(m->fallback_model, std::optional<std::string>("inkling"));
    std::string primary = m->live.display_name, primary_api = m->live.api_name;
    Json fallback_info = an::Json::object();
    Script s;
    // Six answers: three primary failures, then three attempts on the fallback, the last of which
    // either succeeds or fails with "f3".
    for (int i = 0; i < 3; ++i) s.answers.push_back(failed("p" + std::to_string(i + 1)));
    for (int i = 0; i < 2; ++i) s.answers.push_back(failed("f" + std::to_string(i + 1)));
    if (fallback_works) s.answers.push_back(answer(Json{{"content", "ok"}}, Json{{"prompt_tokens", 8}}));
    else s.answers.push_back(failed("f3"));
    auto r = send_with_fallback(*m, kMessages, std::nullopt, {}, s.hooks());
    ASSERT_EQ(s.models.size(), 6u);
    EXPECT_EQ(s.models[0], primary_api);
    // Index 3 is the first attempt after the three primary ones, so it must use another api model.
    EXPECT_NE(s.models[3], primary_api);
    // Back on the primary model whatever happened.
    EXPECT_EQ(m->live.api_name, primary_api);
    EXPECT_EQ(m->live.display_name, primary);
    auto fb_line = s.out.find("⚠️ " + primary + " failed 3 attempts — this step only, falling back to ");
    ASSERT_NE(fb_line, std::string::npos) << s.out;
    // The fallback's attempts are numbered from 1 again, so its first failure reads "attempt 1/3"
    // after the fallback notice.
    EXPECT_NE(s.out.find("(attempt 1/3): f1\n", fb_line), std::string::npos);
    if (fallback_works) {
      ASSERT_TRUE(r);
      EXPECT_EQ((*r)["text"], "ok");
      EXPECT_TRUE(s.out.ends_with("↩️ Back on " + primary + " for the next step.\n")) << s.out;
      // The usage recorded is the fallback's successful answer: prompt_tokens 8 becomes
      // input_tokens 8.
      EXPECT_EQ(clone_last_usage(*m)["input_tokens"], 8);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "f3");
      EXPECT_TRUE(s.out.ends_with(" also failed 3 attempts — stopping.\n")) << s.out;
      EXPECT_NE(s.out.find("❌ Fallback "), std::string::npos);
    }
  }
  // No fallback without cli_agent, or when the model is its own fallback.
  EXPECT_FALSE(make("together", "minimax-m3", false)->fallback_model);
  EXPECT_FALSE(make("groq", "qwen3.8-27b", true)->fallback_model);
}

// Vertex models fall back to each other; the medium OpenAI model falls back to the base one, which
// has none; any perplexity model falls back to gemini-3.6-flash; an unknown provider gets none.
TEST(ManagerConstruction, FallbackTable) {
  struct Case {
    const char* provider;
    const char* model;
    std::optional<std::string> expect;
  };
  const Case cases[] = {
      {"google", "gemini-3.6-flash", "gemini-3.1-pro"},
      {"google", "gemini-3.1-pro-vertex", "gemini-3.6-flash-vertex"},
      {"google", "gemini-3.6-flash-vertex", "gemini-3.1-pro-vertex"},
      {"openai", "gpt-6-astra", std::nullopt},
      {"openai", "gpt-6-astra-medium", "gpt-6-astra"},
      {"groq", "qwen3.8-27b", std::nullopt},
      {"perplexity", "x", "gemini-3.6-flash"},
      {"nope", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_fallback_model(c.provider, c.model), c.expect) << c.provider << c.model;
}

// A failing file reader falls back to the environment; a file value wins over the environment,
// even an empty project; an empty location from either source becomes "global". A location or
// project with '/', '@', ':' or ".." is a Value error naming the field and, as shown, the quoted
// value. The provider name "Google" is accepted in this capitalisation.
TEST(ManagerConstruction, VertexClient) {
  struct Case {
    const char* name;
    std::function<an::Result<VertexSettings>()> file;
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> project;
    std::string location;
    const char* error;  // start of the ValueError, if any
  };
  auto file = [](std::optional<std::string> p, std::optional<std::string> l) {
    return [=] { return an::Result<VertexSettings>(VertexSettings{p, l}); };
  };
  auto failing = [] { return an::Result<VertexSettings>(an::fail(an::ErrorKind::OS, "gone")); };
  const Case cases[] = {
      {"nothing anywhere", failing, {}, std::nullopt, "global", nullptr},
      {"environment", failing, {{"VERTEX_PROJECT_ID", "env-p"}, {"VERTEX_LOCATION", "europe-west4"}}, "env-p", "europe-west4", nullptr},
      {"file wins, even empty", file("", std::nullopt), {{"VERTEX_PROJECT_ID", "env-p"}}, "", "global", nullptr},
      {"empty location is global", file("p", ""), {}, "p", "global", nullptr},
      {"empty env location is global", failing, {{"VERTEX_LOCATION", ""}}, std::nullopt, "global", nullptr},
      {"host in location", file("p", "evil.example/"), {}, std::nullopt, "", "Vertex AI location \"evil.example/\""},
      {"at in project", file("a@b", std::nullopt), {}, std::nullopt, "", "Vertex AI project id \"a@b\""},
      {"colon in location", failing, {{"VERTEX_LOCATION", "us:443"}}, std::nullopt, "", "Vertex AI location"},
      {"dots as project", file("..", "us-east1"), {}, std::nullopt, "", "Vertex AI project id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("VERTEX_PROJECT_ID");
    ::unsetenv("VERTEX_LOCATION");
    // Variables are cleared before and after each case, so one case's values cannot leak into the
    // next case or a later test.
    for (auto [k, v] : c.env) ::setenv(k, v, 1);
    ManagerArgs a;
    a.provider = "Google";
    a.model = "gemini-3.6-flash-vertex";
    auto m = create_llm_manager(a, host(c.file));
    ::unsetenv("VERTEX_PROJECT_ID");
    ::unsetenv("VERTEX_LOCATION");
    // Error cases stop here; no client exists to inspect.
    if (c.error) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().kind, an::ErrorKind::Value);
      EXPECT_TRUE(m.error().message.starts_with(c.error)) << m.error().message;
      continue;
    }
    ASSERT_TRUE(m) << m.error().message;
    // The client payload is a variant; std::get throws if it does not hold a GoogleClient, which
    // fails the test.
    const auto& g = std::get<GoogleClient>((*m)->client.payload);
    EXPECT_TRUE(g.vertex);
    // A Vertex client carries a project and location but no api key.
    EXPECT_FALSE(g.api_key);
    EXPECT_EQ(g.project, c.project);
    EXPECT_EQ(g.location, c.location);
    ASSERT_TRUE(g.tools);
    // For Google the tool schemas use upper-case type names, as "OBJECT" shows.
    EXPECT_EQ((*g.tools)[0]["parameters"]["type"], "OBJECT");
  }
}

TEST(ManagerConstruction, KeyFileLines) {
  // Lines without the two Vertex keys are ignored, a later assignment replaces an earlier one,
  // quotes are kept as part of the value, and the CR of a CRLF line is dropped.
  auto s = parse_vertex_key_file("x=1\r\n  VERTEX_PROJECT_ID=first \nVERTEX_PROJECT_ID=\"q\"\r\nVERTEX_LOCATION=\n");
  EXPECT_EQ(s.project, std::optional<std::string>("\"q\""));
  // An empty value gives an empty string rather than no value, which the Vertex construction then
  // treats as "global".
  EXPECT_EQ(s.location, std::optional<std::string>(""));
  // A key with no '=' sets nothing.
  EXPECT_FALSE(parse_vertex_key_file("VERTEX_PROJECT_ID\n").project);
}

// Comment and blank lines are skipped; an "export" prefix is removed even with two spaces after
// it; a value wrapped in matching double quotes is unwrapped, while an unmatched or mixed quote
// stays; the split is at the first '=' (C=a=b); lines with an empty key or no '=' are dropped; key
// and value are trimmed, CR included.
TEST(ManagerConstruction, DotenvLines) {
  auto pairs = parse_dotenv(
      "# c\n\nexport A=\"x y\"\nB='open\nC=a=b\n=v\nnoeq\n  D  =  w \r\nE=\"\"\nF='\nG=\"mixed'\nexport  H=1\n");
  std::vector<std::pair<std::string, std::string>> expect = {
      {"A", "x y"}, {"B", "'open"}, {"C", "a=b"}, {"D", "w"}, {"E", ""}, {"F", "'"}, {"G", "\"mixed'"}, {"H", "1"}};
  EXPECT_EQ(pairs, expect);
}

// The search starts at the given folder and walks upward; a folder named .env is passed over, so
// the file one level up is found.
TEST(ManagerConstruction, DotenvSearch) {
  auto root = empty_dir() / "search";
  // Building the directories here also creates root, so the ofstream below has a folder to write
  // into.
  std::filesystem::create_directories(root / "a" / "b" / ".env");  // a directory does not count
  std::ofstream(root / "a" / ".env") << "X=1\n";
  EXPECT_EQ(find_dotenv(root / "a" / "b"), std::optional<std::filesystem::path>(root / "a" / ".env"));
}

// Null or empty-list content becomes "", each tool call is flattened to id, name and parsed
// arguments, a missing id becomes "call_" plus its index (here call_1), and top-level fields such
// as "id" are dropped. Usage is kept when given, else {}; empty choices or a non-object answer
// give one empty message.
TEST(Dispatch, ReshapeChatAnswer) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"id":"x","choices":[{"message":{"content":null,"tool_calls":[{"id":"a","function":{"name":"n","arguments":"{\"v\":1}"}},{"function":{"name":"m"}}]}}]})",
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"a","name":"n","arguments":{"v":1}},{"id":"call_1","name":"m","arguments":{}}]}}],"usage":{}})"},
      {R"({"choices":[{"message":{"content":[]}}],"usage":{"total_tokens":3}})",
       R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{"total_tokens":3}})"},
      {R"({"choices":[]})", R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{}})"},
      {R"([1,2])", R"({"choices":[{"message":{"content":"","tool_calls":[]}}],"usage":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(an::to_json_text(reshape_chat_answer(Json::parse(c.in))), c.out) << c.in;
}

// The body written from the conversation where it lies is the very text of
// the body built whole with a copy of it, for every screenshot rule.
TEST(Dispatch, BodyTextFromTheConversationIsTheWholeBodysText) {
  // Covers a screenshot on the last message, no screenshot, a command-line agent, a single
  // message, a last element that is not an object, and input that is not a list; both attach
  // functions must give the same text as building the whole body.
  struct Case {
    const char* name;
    const char* messages;
    std::optional<std::string> screenshot;
    bool cli_agent;
  };
  const Case cases[] = {
      {"screenshot beside the last message",
       R"([{"role":"system","content":"s"},{"role":"assistant","content":"","tool_calls":[{"id":"a"}]},{"role":"user","content":"caf\u00e9 \"now\""}])",
       "AAAA", false},
      {"no screenshot", R"([{"role":"system","content":"s"},{"role":"user","content":"u"}])", std::nullopt, false},
      {"a command-line agent sends none", R"([{"role":"system","content":"s"},{"role":"user","content":"u"}])", "AAAA",
       true},
      {"one message takes none", R"([{"role":"user","content":"u"}])", "AAAA", false},
      {"a last message that is no object", R"([{"role":"user","content":"u"},7])", "AAAA", false},
      {"no list at all", R"({"odd":1})", "AAAA", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json messages = Json::parse(c.messages);
    for (ScreenshotAttach attach : {&attach_screenshot_parts, &attach_openai_screenshot}) {
      // The whole body is built from an attached copy, so the reference text is what the body
      // would be if the conversation had been copied and modified.
      Json copy = messages;
      attach(copy, c.screenshot, c.cli_agent);
      Json whole = Json::object();
      whole["model"] = "m";
      whole["messages"] = copy;
      whole["temperature"] = 0.2;
      Json body = whole;
      // The null messages member marks where body_text_with_messages writes the conversation, so
      // the body itself holds no copy of it.
      body["messages"] = nullptr;
      // No value here means no screenshot goes on the last message, and the conversation is
      // written as it lies; otherwise only that one message is replaced.
      const std::optional<Json> last = last_message_with_screenshot(messages, c.screenshot, c.cli_agent, attach);
      EXPECT_EQ(body_text_with_messages(body, messages, last ? &*last : nullptr), an::to_json_text(whole));
    }
  }
}

// Each kind of failure through the retry logic: which attempts are made,
// which lines are printed, which text comes back. A stop ends the send at
// once: no retry line, no pause, no fallback.
TEST(SendLogic, FailureKindsThroughTheRetries) {
  // A stop gives one attempt and nothing more. Every other failure, even an HTTP 401, runs three
  // primary and three fallback attempts, with two pauses inside each group and none at the switch,
  // so four in all. The last failure comes back with its kind, status and message unchanged.
  struct Case {
    const char* name;
    RequestFailure failure;
    std::size_t attempts;
  } cases[] = {
      {"stopped", stopped_failure("u: Network Error: stopped"), 1},
      {"401", http_status_failure(401, "Groq API request failed: HTTP 401\nResponse: no"), 6},
      {"500", http_status_failure(500, "Groq API request failed: HTTP 500\nResponse: oops"), 6},
      {"time-out", transport_failure(TransportReason::TimedOut, "Groq API request failed: u: Network Error: timed out"), 6},
      {"bad answer", bad_answer("Groq API request failed: syntax error"), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = make("together", "minimax-m3", /*cli=*/true);  // one with a fallback model
    Script s;
    // Six copies of the same failure cover the largest number of attempts any case can make.
    for (int i = 0; i < 6; ++i) s.answers.push_back(std::unexpected(c.failure));
    auto r = send_with_fallback(*m, kMessages, std::nullopt, {}, s.hooks());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.failure.kind);
    EXPECT_EQ(r.error().status, c.failure.status);
    EXPECT_EQ(r.error().message, c.failure.message);
    EXPECT_EQ(s.sent.size(), c.attempts);
    if (c.failure.stopped()) {
      EXPECT_EQ(s.out, "");
      EXPECT_TRUE(s.pauses.empty());
    } else {
      EXPECT_NE(s.out.find("(attempt 1/3): " + c.failure.message + "\n"), std::string::npos) << s.out;
      EXPECT_TRUE(s.out.ends_with(" also failed 3 attempts — stopping.\n")) << s.out;
      EXPECT_EQ(s.pauses.size(), 4u);
    }
  }
}

// The stop probe is asked before each attempt and through the pause
// between attempts: a stop during the pause sends nothing more.
TEST(SendLogic, StopDuringThePauseEndsTheSend) {
  // The stop probe turns true once three pauses are recorded. With a probe given, the wait after
  // the first failure is recorded as 100 ms steps with the probe asked between them, so the send
  // ends after the third step and the second answer is never dispatched.
  auto m = make("groq", "qwen3.8-27b");
  Script s;
  s.answers = {failed("e1"), failed("e2"), failed("e3")};
  // The probe reads s.pauses by reference, so it sees each pause as soon as the pause hook records
  // it.
  an::test::StopWhen stop([&] { return s.pauses.size() >= 3; });
  auto r = send_with_retries(*m, kMessages, std::nullopt, {.stop = &stop}, s.hooks());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().stopped());
  EXPECT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms, 100ms}));
}

// A send made inside another one (here from the outer send's dispatch, as a
// host's summariser might) carries the context it is handed down to its own
// request: the outer stop ends the inner request stalled at the provider,
// and then the outer send, with no retry and no fallback.
TEST(SendLogic, ANestedSendCannotHideTheOuterStop) {
  using Clock = std::chrono::steady_clock;
  // A real local server answers 200 only after 20 s, so a request that ends early can only have
  // been ended by the stop.
  an::test::ScriptedHttpServer provider;
  an::test::RawReply stalls = an::test::http_reply(200, "{}");
  stalls.delay = 20000ms;
  provider.push(stalls);
  ::setenv("CORVANE_LLM_API_URL", provider.url().c_str(), 1);
  auto outer = make("together", "minimax-m3", /*cli=*/true);  // one with a fallback model
  auto inner = make("groq", "qwen3.8-27b");
  // The stop fires 400 ms after this line, long before the stalled reply would arrive.
  const auto stop_at = Clock::now() + 400ms;
  an::test::StopWhen stop([&] { return Clock::now() >= stop_at; });

  Script s;
  SendHooks hooks = s.hooks();
  int dispatched = 0;
  // The outer dispatch runs a whole inner send with the context it was handed, which carries the
  // outer stop.
  hooks.dispatch = [&](ProviderClient&, const Json&, const std::string&, const std::optional<std::string>&,
                       const Json&, const RequestContext& ctx) -> ProviderResult {
    ++dispatched;
    auto nested = send_with_retries(*inner, kMessages, std::nullopt, ctx);
    // The inner failure is returned unchanged, so the outer send sees a stopped failure and
    // neither retries nor falls back.
    if (!nested) return std::unexpected(nested.error());
    return Json::object();
  };
  auto r = send_with_fallback(*outer, kMessages, std::nullopt, {.stop = &stop}, hooks);
  const auto ended = Clock::now();
  ::unsetenv("CORVANE_LLM_API_URL");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().stopped()) << r.error().message;
  // The send must end within 300 ms of the stop, not when the 20 s reply arrives.
  EXPECT_LT(ended - stop_at, 300ms);
  EXPECT_EQ(dispatched, 1);
  // Only the single inner request reached the server: no retries and no fallback request.
  EXPECT_EQ(provider.seen().size(), 1u);
  EXPECT_EQ(s.out, "");
}
