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

// A browser of its own with its first page attached.
struct OnePage {
  testkit::TempFolder profile;
  testkit::Chromium browser;  // on a port it chooses itself
  std::uint16_t port = 0;
  std::optional<browser::CdpConnection> cdp;
  std::string session, failure;

  explicit OnePage(const char* name) : profile(name), browser(0, profile.path) {
    if (!browser.ready()) {
      failure = "the browser did not start";
      return;
    }
    port = browser.port();
    cdp.emplace(port);
    auto pages = browser::list_pages(port);
    if (pages.empty()) {
      failure = "no page";
      return;
    }
    auto attached = cdp->attach_target(pages[0]["id"].get<std::string>());
    if (attached) session = *attached;
    else failure = attached.error().message;
  }
  bool ready() const { return !session.empty(); }
};

}  // namespace

TEST(SettleScript, WaitsForThePageToComeToRest) {
  if (!testkit::chromium_present()) GTEST_SKIP() << "no chromium here";
  OnePage page("an-settle");
  ASSERT_TRUE(page.ready()) << page.failure;
  auto& cdp = *page.cdp;
  const std::string session = page.session;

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
    auto prepared = cdp.send_command("Runtime.evaluate", Json{{"expression", reset}}, session, 5s);
    ASSERT_TRUE(prepared) << prepared.error().message;
    Json params = Json::object();
    params["expression"] = std::string(c.setup) + "\n" + controller::settle_script(c.quiet_ms, kCap);
    params["awaitPromise"] = true;
    params["returnByValue"] = true;
    auto settled = cdp.send_command("Runtime.evaluate", params, session, std::chrono::milliseconds(kCap) + 20s);
    ASSERT_TRUE(settled) << settled.error().message;
    const std::string text = (*settled)["result"]["value"].get<std::string>();
    const Settled s = parse_settled(text);
    EXPECT_EQ(s.why, c.why) << text;
    EXPECT_GE(s.ms, c.min_ms) << text;
    EXPECT_LE(s.ms, c.max_ms) << text;
  }
}

// Only a field that offers suggestions makes the wait cover a search started
// after the typing; a plain text box must add no time to the scan.
TEST(SettleScript, TellsAFieldThatOffersSuggestionsFromAPlainOne) {
  if (!testkit::chromium_present()) GTEST_SKIP() << "no chromium here";
  OnePage page("an-suggest");
  ASSERT_TRUE(page.ready()) << page.failure;
  auto& cdp = *page.cdp;
  const std::string session = page.session;

  struct Case {
    const char* name;
    const char* field;  // the focused field's markup, or a script that focuses one
    bool suggests;
  };
  const Case cases[] = {
      {"a plain text box", "<input id=f>", false},
      {"a text area", "<textarea id=f></textarea>", false},
      {"a combobox", "<input id=f role=combobox>", true},
      {"a search box", "<input id=f type=search>", true},
      {"a field with a list of choices", "<input id=f list=l><datalist id=l></datalist>", true},
      {"a field that says it completes", "<input id=f aria-autocomplete=list>", true},
      {"a field that says it does not complete", "<input id=f aria-autocomplete=none>", false},
      {"a field that opens a list box", "<input id=f aria-haspopup=listbox>", true},
      {"nothing focused", "<input>", false},
      {"a combobox inside a shadow root",
       "<div id=host></div><script>var r = host.attachShadow({mode: 'open'});"
       "r.innerHTML = '<input id=f role=combobox>'; window.f = r.getElementById('f');</script>",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string setup = fmt::format(
        "document.body.innerHTML = ''; var d = document.createElement('div'); d.innerHTML = {};"
        "document.body.appendChild(d); d.querySelectorAll('script').forEach(function (s) {{ eval(s.textContent); }});"
        "var f = window.f && window.f.focus ? window.f : document.getElementById('f'); if (f) f.focus(); window.f = null;",
        to_json_text(Json(c.field)));
    auto prepared = cdp.send_command("Runtime.evaluate", Json{{"expression", setup}}, session, 5s);
    ASSERT_TRUE(prepared) << prepared.error().message;
    Json params = Json::object();
    params["expression"] = std::string(browser::kSuggestingFieldCheck);
    params["returnByValue"] = true;
    auto answer = cdp.send_command("Runtime.evaluate", params, session, 5s);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["result"]["value"], c.suggests) << to_json_text(*answer);
  }
}
