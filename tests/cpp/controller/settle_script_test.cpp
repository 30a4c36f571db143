// The settle script in a real page: it waits for the document to stop
// changing and for finite animations to end, but not for spinners, not for
// the agent's own overlay, and never past its cap.
#include <gtest/gtest.h>

#include "../chromium_kit.hpp"
#include "browser/cdp_connection.hpp"
#include "controller/router.hpp"

using namespace an;
using namespace std::chrono_literals;

namespace {

struct Settled {
  std::string why;
  long ms = -1;
};

Settled parse_settled(const std::string& text) {
  Settled s;
  auto blank = text.find(' ');
  if (blank == std::string::npos || !text.ends_with("ms")) return s;
  s.why = text.substr(0, blank);
  s.ms = std::stol(text.substr(blank + 1, text.size() - blank - 3));
  return s;
}

}  // namespace

TEST(SettleScript, WaitsForThePageToComeToRest) {
  if (!testkit::chromium_present()) GTEST_SKIP() << "no chromium here";
  testkit::TempFolder profile("an-settle");
  testkit::Chromium browser(0, profile.path);
  ASSERT_TRUE(browser.ready());
  const auto port = browser.port();
  browser::CdpConnection cdp(port);
  auto pages = browser::list_pages(port);
  ASSERT_FALSE(pages.empty());
  auto session = cdp.attach_target(pages[0]["id"].get<std::string>());
  ASSERT_TRUE(session) << session.error().message;

  // The cap is far from every case's own end, so that timers a loaded
  // machine runs late cannot turn "quiet" into "cap"; the upper bounds only
  // tell a settle that came soon after its cause from one held to the cap.
  // A page that changes every 20 ms is given a long quiet window: a renderer
  // that gets no processor for a moment would make a short one pass.
  constexpr long kQuiet = 80, kCap = 4000, kSoon = 2500, kLongQuiet = 1500;
  struct Case {
    const char* name;
    const char* setup;  // run in the same task as the settle script, just before it
    const char* why;
    long min_ms, max_ms;
    long quiet_ms = kQuiet;
  };
  const Case cases[] = {
      {"a still page", "", "quiet", kQuiet, kSoon},
      {"a finite transition is waited for",
       "var b = document.createElement('div'); b.id = 'box';"
       "b.style.cssText = 'width:10px;height:10px;background:red;transition:width 450ms linear';"
       "document.body.appendChild(b); b.getBoundingClientRect(); b.style.width = '300px';",
       "quiet", 420, kSoon},
      {"a spinner does not hold it",
       "var st = document.createElement('style');"
       "st.textContent = '@keyframes spin{to{transform:rotate(360deg)}} #sp{width:20px;height:20px;"
       "background:blue;animation:spin 1s linear infinite}';"
       "document.head.appendChild(st); var sp = document.createElement('div'); sp.id = 'sp';"
       "document.body.appendChild(sp);",
       "quiet", kQuiet, kSoon},
      {"a page that keeps changing is given up on",
       "var n = document.createElement('p'); document.body.appendChild(n);"
       "setInterval(function () { n.textContent = String(Math.random()); }, 20);",
       "cap", kCap, kCap + 10'000, kLongQuiet},
      {"changes inside the overlay do not count",
       "var o = document.createElement('div'); o.setAttribute('data-corvane', 'overlay');"
       "var c = document.createElement('span'); o.appendChild(c); document.body.appendChild(o);"
       "setInterval(function () { c.textContent = String(Math.random()); }, 20);"
       "c.style.cssText = 'display:inline-block;transition:opacity 10s linear'; c.getBoundingClientRect();"
       "c.style.opacity = '0';",
       "quiet", kQuiet, kSoon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document for every case, with no timers left from the last.
    const std::string reset =
        "for (var i = 1; i < 5000; i++) clearInterval(i);"
        "document.head.innerHTML = ''; document.body.innerHTML = '';";
    auto prepared = cdp.send_command("Runtime.evaluate", Json{{"expression", reset}}, *session, 5s);
    ASSERT_TRUE(prepared) << prepared.error().message;
    Json params = Json::object();
    params["expression"] = std::string(c.setup) + "\n" + controller::settle_script(c.quiet_ms, kCap);
    params["awaitPromise"] = true;
    params["returnByValue"] = true;
    auto settled = cdp.send_command("Runtime.evaluate", params, *session, std::chrono::milliseconds(kCap) + 20s);
    ASSERT_TRUE(settled) << settled.error().message;
    const std::string text = (*settled)["result"]["value"].get<std::string>();
    const Settled s = parse_settled(text);
    EXPECT_EQ(s.why, c.why) << text;
    EXPECT_GE(s.ms, c.min_ms) << text;
    EXPECT_LE(s.ms, c.max_ms) << text;
  }
}
