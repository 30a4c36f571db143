#include <gtest/gtest.h>

#include "fake_channel.hpp"

using namespace an;
using namespace an::tree;
using namespace an::tree::testing;

TEST(Settle, WaitFollowsTheNetwork) {
  struct Case {
    const char* name;
    std::vector<Json> before;                  // buffered when the wait starts
    std::vector<std::pair<long, Json>> during;  // (time, event)
    long want_ms;
    long loading_until_ms = 0;  // the committed page's load fires then
    long loading_from_ms = 0;   // the page committed then
  };
  const Case cases[] = {
      {"quiet page", {}, {}, 60},
      {"a quiet network while the committed page loads", {}, {}, 540, 500},
      {"a load that never fires holds only as long as requests of the start", {}, {}, 1500, 100000},
      {"document request before the scan is not waited for",
       {net_event("Network.requestWillBeSent", "d", "S", "Document")}, {}, 60},
      {"request during the wait that never ends", {}, {{30, net_event("Network.requestWillBeSent", "r", "S", "Document")}}, 3000},
      {"slow request", {}, {{30, net_event("Network.requestWillBeSent", "r")}, {700, net_event("Network.loadingFinished", "r")}}, 900},
      {"request running at the start stops counting after 1.5 s", {net_event("Network.requestWillBeSent", "old")}, {}, 1500},
      {"other sessions do not count", {}, {{30, net_event("Network.requestWillBeSent", "o", "OTHER")}}, 60},
      {"a form post announced before the scan holds it until the new page has loaded",
       {navigation_event("post")},
       {{350, navigation_event("post")}, {360, net_event("Network.loadingFinished", "post")},
        {370, net_event("Network.requestWillBeSent", "css", "S", "Stylesheet")},
        {780, net_event("Network.loadingFinished", "css")}},
       960, 800, 360},
      {"the new page's load holds past 1.5 s after a navigation, up to the deadline",
       {navigation_event("nav")}, {{1200, net_event("Network.loadingFinished", "nav")}}, 2040, 2000, 1200},
      {"a navigation that never answers holds until the deadline", {navigation_event("slow")}, {}, 3000},
      {"a frame's document request before the scan is not waited for", {navigation_event("f", "CHILD")}, {}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel ch;
    ch.buffer = c.before;
    ch.scheduled = c.during;
    ch.loading_until_ms = c.loading_until_ms;
    ch.loading_from_ms = c.loading_from_ms;
    EXPECT_EQ(settle_network(ch, "S"), static_cast<std::uint64_t>(c.want_ms));
    EXPECT_TRUE(ch.buffer.empty());
  }
}

TEST(Settle, LostSocketSleepsItsSlice) {
  FakeChannel ch;
  ch.socket = false;
  ch.buffer = {net_event("Network.requestWillBeSent", "old")};
  EXPECT_EQ(settle_network(ch, "S"), 1500u);
  EXPECT_EQ(ch.sleeps, 25);  // one slice per round, never a busy loop
}
