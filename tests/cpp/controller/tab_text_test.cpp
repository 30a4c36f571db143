// The tab tools' pure rules: local-file refusal, moves, history entries, the
// tab bound after a close, and the wording.
#include <gtest/gtest.h>

#include "controller/tab_tools.hpp"

using an::Json;
using namespace an::controller;

TEST(TabText, LocalFilesAreRefusedHoweverTheAddressIsWritten) {
  struct Case { const char* url; bool local; };
  const Case cases[] = {
      {"file:///home/user/.ssh/id_rsa", true},
      {"FILE:///etc/passwd", true},
      {"File://localhost/etc/passwd", true},
      {"view-source:file:///etc/passwd", true},
      {"VIEW-SOURCE:view-source:FiLe:///etc", true},
      {"\x01 file:///etc/passwd", true},          // leading controls are skipped by the browser
      {"fi\tle:///etc/passwd", true},             // so are tabs and line breaks inside
      {"f\nile:///etc/passwd", true},
      {"https://example.test/file:///x", false},
      {"https://file.example.test/", false},
      {"https://file:/etc/passwd", false},       // what a bare "file:/etc/passwd" becomes
      {"view-source:https://example.test/", false},
      {"chrome://version", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(opens_local_file(k.url), k.local) << k.url;
  EXPECT_EQ(local_file_refusal("update_tab"),
            "local files cannot be opened - `update_tab` loads web addresses only (http or https)");
}

TEST(TabText, OnlyWebAddressesAndTheBlankPageAreLoaded) {
  struct Case { const char* url; bool web; const char* refusal; };
  const Case cases[] = {
      {"https://example.test/", true, nullptr},
      {"http://127.0.0.1:9/x", true, nullptr},
      {"HTTPS://EXAMPLE.TEST", true, nullptr},
      {" \thttps://example.test/ ", true, nullptr},
      {"https://javascript:alert(1)", true, nullptr},  // a host that happens to be named javascript
      {"https://about:blank", true, nullptr},
      {"", true, nullptr},
      {"about:blank", true, nullptr},
      {"ABOUT:blank#top", true, nullptr},  // the scheme in any case
      {"About:blank?x=://", true, nullptr},
      {"about:blank?x=1", true, nullptr},
      {"ABOUT:BLANK?x=://", false, "about: addresses cannot be opened"},  // the page's name is exact: blocked
      {"ABOUT:BLANK#top", false, "about: addresses cannot be opened"},
      {"about:Blank", false, "about: addresses cannot be opened"},
      {"about:BLANK?x", false, "about: addresses cannot be opened"},
      {"about:%62lank", false, "about: addresses cannot be opened"},
      {"chrome://history", false, "chrome: addresses cannot be opened"},
      {"Chrome://version", false, "chrome: addresses cannot be opened"},
      {" chrome://settings", false, "chrome: addresses cannot be opened"},
      {"\x01" "chrome://settings", false, "chrome: addresses cannot be opened"},
      {"chr\tome://history", false, "chrome: addresses cannot be opened"},
      {"ch\nro\rme://history", false, "chrome: addresses cannot be opened"},
      {"chrome-untrusted://print", false, "chrome-untrusted: addresses cannot be opened"},
      {"devtools://devtools/bundled/inspector.html", false, "devtools: addresses cannot be opened"},
      {"chrome-extension://abc/page.html", false, "chrome-extension: addresses cannot be opened"},
      {"filesystem:https://example.test/temporary/x", false, "filesystem: addresses cannot be opened"},
      {"data://text/html,<b>x</b>", false, "data: addresses cannot be opened"},
      {"javascript://%0aalert(1)", false, "javascript: addresses cannot be opened"},
      {"blob:https://example.test/uuid", false, "blob: addresses cannot be opened"},
      {"about://settings", false, "about: addresses cannot be opened"},
      {"about:version", false, "about: addresses cannot be opened"},
      {"javascript:alert(1)", false, "javascript: addresses cannot be opened"},
      {"data:text/html,x", false, "data: addresses cannot be opened"},
      {"devtools:x", false, "devtools: addresses cannot be opened"},
      {"view-source:https://example.test/", false, "view-source: addresses cannot be opened"},
      {"file:///etc/passwd", false, "local files cannot be opened"},
      {"view-source:FILE:///etc/passwd", false, "local files cannot be opened"},
      {"://example.test", false, "this address cannot be opened"},
      {"1http://example.test", false, "this address cannot be opened"},
      {"ht tp://example.test", false, "this address cannot be opened"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    EXPECT_EQ(is_web_address(k.url), k.web);
    if (k.refusal)
      EXPECT_EQ(address_refusal("new_tab", k.url),
                std::string(k.refusal) + " - `new_tab` loads web addresses only (http or https)");
  }
}

TEST(TabText, TabMoves) {
  struct Case { Json value; const char* move; const char* refusal; };
  const Case cases[] = {
      {" Back ", "back", nullptr},
      {"FORWARD", "forward", nullptr},
      {"reload", "reload", nullptr},
      {"up", nullptr, "'up' is not a tab move — use one of back, forward, reload"},
      {" up ", nullptr, "' up ' is not a tab move — use one of back, forward, reload"},
      {nullptr, nullptr, "'None' is not a tab move — use one of back, forward, reload"},
      {1, nullptr, "'1' is not a tab move — use one of back, forward, reload"},
  };
  for (const auto& k : cases) {
    auto got = parse_tab_move(k.value);
    if (k.move) {
      ASSERT_TRUE(got) << k.value;
      EXPECT_EQ(*got, k.move);
    } else {
      ASSERT_FALSE(got) << k.value;
      EXPECT_EQ(got.error().message, k.refusal);
    }
  }
}

TEST(TabText, HistoryEntryOneStepAway) {
  const char* three = R"("entries":[{"id":11},{"id":12},{"id":13}])";
  struct Case { std::string history; int step; std::int64_t id; const char* refusal; };
  const Case cases[] = {
      {fmt::format(R"({{"currentIndex":1,{}}})", three), -1, 11, nullptr},
      {fmt::format(R"({{"currentIndex":1,{}}})", three), 1, 13, nullptr},
      {fmt::format(R"({{"currentIndex":0,{}}})", three), -1, 0,
       "no page to go back to - this tab is at the start of its history"},
      {fmt::format(R"({{"currentIndex":2,{}}})", three), 1, 0,
       "no page to go forward to - this tab is at the end of its history"},
      {fmt::format(R"({{"currentIndex":1.0,{}}})", three), -1, 0, "could not read the tab's history"},
      {R"({"currentIndex":1})", -1, 0, "could not read the tab's history"},
      {R"({"currentIndex":1,"entries":{}})", -1, 0, "could not read the tab's history"},
      {R"({"currentIndex":18446744073709551615,"entries":[]})", 1, 0,
       "no page to go forward to - this tab is at the end of its history"},
      {R"({"currentIndex":1,"entries":[{"id":"11"},{}]})", -1, 0, "history entry has no id"},
  };
  for (const auto& k : cases) {
    auto got = history_entry_id(an::parse_json(k.history), k.step);
    if (!k.refusal) {
      ASSERT_TRUE(got) << k.history;
      EXPECT_EQ(*got, k.id);
    } else {
      ASSERT_FALSE(got) << k.history;
      EXPECT_EQ(got.error().message, k.refusal) << k.history;
    }
  }
}

TEST(TabText, TabBoundAfterClosingTheBoundTab) {
  const std::vector<std::string> ids = {"a", "b", "c", "d"};
  auto open_but = [](std::vector<std::string> gone) {
    return [gone](const std::string& id) { return std::find(gone.begin(), gone.end(), id) == gone.end(); };
  };
  struct Case { std::int64_t number; std::string closed; std::vector<std::string> gone; std::optional<std::size_t> next; };
  const Case cases[] = {
      {2, "b", {"b"}, 2},             // the tab after it
      {2, "b", {"b", "c", "d"}, 0},   // else the nearest before it
      {4, "d", {"d"}, 2},
      {1, "a", {"a"}, 1},
      {1, "a", {"a", "b", "c", "d"}, std::nullopt},
      {0, "a", {"a"}, 1},             // a number below 1 starts at the front
      {9, "x", {}, 3},                // past the end: looks back from the end
  };
  for (const auto& k : cases)
    EXPECT_EQ(next_tab_after_close(ids, k.number, k.closed, open_but(k.gone)), k.next) << k.number << k.closed;
}

TEST(TabText, TabBoundAfterCloseComesFromOneReadingOfTheOpenPages) {
  const std::vector<std::string> listed = {"a", "b", "c"};
  struct Case { std::int64_t number; const char* closed; std::vector<std::string> open; std::optional<std::string> next; };
  const Case cases[] = {
      {2, "b", {"a", "c"}, "c"},            // the listed tab after it
      {3, "c", {"a", "b"}, "b"},            // else the nearest before it
      {2, "b", {"c", "a"}, "c"},            // the browser's order does not matter
      {2, "b", {"x", "b"}, "x"},            // no listed tab left: the first other open page
      {1, "a", {"a"}, std::nullopt},        // nothing else open: the binding stays
      {1, "a", {}, std::nullopt},           // the list could not be read
  };
  for (const auto& k : cases)
    EXPECT_EQ(tab_to_bind_after_close(listed, k.number, k.closed, k.open), k.next) << k.number << k.closed;
}

TEST(TabText, Wording) {
  EXPECT_EQ(new_tab_message(""), "opened a new tab on a blank page");
  EXPECT_EQ(new_tab_message("https://a.test"), "opened a new tab on https://a.test");
  EXPECT_EQ(navigate_tab_message("reload", "the current tab"), "reloaded the current tab");
  EXPECT_EQ(navigate_tab_message("back", "https://a.test/b"),
            "went back from https://a.test/b. The tab is on a different page now — read the new element_tree before "
            "acting.");
  EXPECT_EQ(invalid_tab_number_text(nullptr), "'None' is not a valid tab number");
  EXPECT_EQ(invalid_tab_number_text("two"), "'two' is not a valid tab number");
}
