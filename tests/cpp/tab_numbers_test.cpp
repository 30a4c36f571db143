#include <gtest/gtest.h>

#include "browser/tab_numbers.hpp"

using an::Json;
using namespace an::browser;

namespace {

Json page(const std::string& id, const std::string& url = "https://x.test/", const std::string& title = "") {
  return Json{{"id", id}, {"type", "page"}, {"url", url}, {"title", title}};
}

struct Numbering {
  std::vector<std::string> order, listed;
  std::string list(const std::vector<Json>& entries, const std::string& bound = "", bool single = false) {
    return number_tabs(entries, bound, single, order, listed);
  }
};

}  // namespace

TEST(TabNumbers, LineForms) {
  struct Case { Json entry; bool current; const char* line; };
  const Case cases[] = {
      {page("a", "https://a.test/", "A"), false, "[3] https://a.test/ - A"},
      {page("a", "https://a.test/", "A"), true, "[3] https://a.test/ (current) - A"},
      {page("a", "", ""), false, "[3] about:blank"},
      {Json{{"id", "a"}, {"url", 5}, {"title", nullptr}}, true, "[3] about:blank (current)"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tab_line(3, c.entry, c.current), c.line);
}

TEST(TabNumbers, NewTabsTakeNumbersAfterKnownOnesInReverseListOrder) {
  Numbering n;
  EXPECT_EQ(n.list({page("t1", "https://one.test/")}, "t1"), "[1] https://one.test/ (current)");
  // Two tabs appear in one listing as A then B: they are numbered B, A.
  EXPECT_EQ(n.list({page("t1", "https://one.test/"), page("A", "https://a.test/"), page("B", "https://b.test/")}, "t1"),
            "[1] https://one.test/ (current)\n[2] https://b.test/\n[3] https://a.test/");
  EXPECT_EQ(n.listed, (std::vector<std::string>{"t1", "B", "A"}));
  // Closing [1] moves the others up, keeping their order.
  EXPECT_EQ(n.list({page("A", "https://a.test/"), page("B", "https://b.test/")}, "A"),
            "[1] https://b.test/\n[2] https://a.test/ (current)");
  // A tab that comes back after one listing without it goes to the end.
  n.list({page("A")});
  n.list({page("A"), page("B")});
  EXPECT_EQ(n.listed, (std::vector<std::string>{"A", "B"}));
  // Entries without an id are not numbered; an unreadable list empties both lists.
  n.list({page("A"), Json{{"url", "https://noid.test/"}}});
  EXPECT_EQ(n.listed, (std::vector<std::string>{"A"}));
  EXPECT_EQ(n.list({}), "");
  EXPECT_TRUE(n.order.empty());
  EXPECT_TRUE(n.listed.empty());
}

TEST(TabNumbers, SingleTabModeShowsOneCurrentLine) {
  Numbering n;
  EXPECT_EQ(n.list({page("b", "https://b.test/", "B")}, "b", true), "[1] https://b.test/ (current) - B");
  EXPECT_EQ(n.list({}, "b", true), "");
}

TEST(TabNumbers, Refusals) {
  const std::vector<std::string> three{"a", "b", "c"};
  EXPECT_EQ(listed_tab_id(2, three).value(), "b");
  EXPECT_EQ(listed_tab_id(0, three).error().message, "tab numbers start at [1] - there is no tab [0]");
  EXPECT_EQ(listed_tab_id(-4, three).error().message, "tab numbers start at [1] - there is no tab [-4]");
  EXPECT_EQ(listed_tab_id(5, three).error().message, "no tab [5] - the tab list has 3 tab(s)");
  EXPECT_EQ(listed_tab_id(1, {}).error().message, "no tab [1] - the tab list has 0 tab(s)");
  EXPECT_EQ(closed_tab_text(2),
            "tab [2] has been closed since that list was made - read the fresh <all_tabs> in the next input before "
            "acting on a tab");
}

TEST(TabNumbers, Complaints) {
  struct Case { std::int64_t number; size_t count; bool complains; };
  const Case cases[] = {{0, 0, false}, {-1, 0, false}, {99, 0, false}, {1, 3, false}, {3, 3, false},
                        {0, 3, true},  {-2, 3, true},  {4, 3, true},   {INT64_MIN, 3, true}};
  for (const auto& c : cases) EXPECT_EQ(tab_number_complaint(c.number, c.count).has_value(), c.complains) << c.number;
  EXPECT_EQ(*tab_number_complaint(7, 3),
            "no tab [7] \xe2\x80\x94 <all_tabs> lists 3 tab(s), 1-3. Use the [n] from <all_tabs>, not an [id] from "
            "<element_tree>.");
}

TEST(TabNumbers, ATabThatClosedItselfIsFollowedByItsOpenerElseItsNeighbour) {
  const std::vector<std::string> listed = {"a", "b", "p", "c"};
  struct Case { const char* gone; const char* opener; std::vector<std::string> open; std::optional<std::string> next; };
  const Case cases[] = {
      {"p", "a", {"a", "b", "c"}, "a"},         // the opener, wherever it is listed
      {"p", "x", {"a", "b", "c", "x"}, "x"},    // also one opened since the list was made
      {"p", "a", {"b", "c"}, "c"},              // opener closed too: the tab after it
      {"p", "", {"a", "b"}, "b"},               // no opener: the nearest before it
      {"p", "p", {"a", "c"}, "c"},              // a tab is never its own successor
      {"p", "a", {}, std::nullopt},             // nothing else open
      {"q", "", {"z"}, "z"},                    // never listed: the first open page
  };
  for (const auto& k : cases)
    EXPECT_EQ(tab_to_bind_after_loss(listed, k.gone, k.opener, k.open), k.next) << k.gone << " " << k.opener;
}
