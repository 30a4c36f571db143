/*
 * Table tests compare, text for text, the JavaScript call strings the page hooks build, the
 * application name taken from a page address, and the address normalize_url derives from a JSON
 * value. Each row goes through the function under test, and its input is streamed into the failure
 * message.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "browser/navigation.hpp"
#include "browser/page_hooks.hpp"

using an::Json;
using namespace an::browser;

TEST(PageHooks, CallTexts) {
  // Coordinates print with one decimal, so 20.26 becomes 20.3 and 100 gains a trailing .0. Each
  // call is guarded by a check that the page defines the hook, so it does nothing on a page
  // without it.
  EXPECT_EQ(cursor_place_call(std::pair{100.0, 20.26}),
            "window.__corvaneCursorPlace && window.__corvaneCursorPlace(100.0,20.3)");
  EXPECT_EQ(cursor_place_call(std::nullopt), "window.__corvaneCursorPlace && window.__corvaneCursorPlace(null,null)");
  EXPECT_EQ(cursor_move_call(12, 3.14159), "window.__corvaneCursor && window.__corvaneCursor(12.0,3.1)");
  // -0.04 rounds to -0.0 and keeps its sign; 1e6 prints in full, not in exponent form.
  EXPECT_EQ(scroll_probe_call(-0.04, 1e6), "window.__corvaneScrollProbe && window.__corvaneScrollProbe(-0.0,1000000.0)");
  // Non-finite numbers come out as the JavaScript literals NaN and -Infinity.
  EXPECT_EQ(cursor_move_call(NAN, -INFINITY), "window.__corvaneCursor && window.__corvaneCursor(NaN,-Infinity)");
  // The text becomes a quoted string literal in which quotes and backslashes are escaped and the
  // newline turns into \n.
  EXPECT_EQ(say_call("say \"hi\" \\ now\nok"),
            "window.__corvaneSay && window.__corvaneSay(\"say \\\"hi\\\" \\\\ now\\nok\")");
}

TEST(PageHooks, ApplicationName) {
  struct Case { const char* url; const char* name; };
  // The host part between the scheme and the first /, ? or # is taken with its case, userinfo and
  // port. An address with no such part, or a file address, gives browser, and view-source: is
  // looked through.
  const Case cases[] = {
      {"", "browser"},
      {"about:blank", "browser"},
      {"https://", "browser"},
      {"https://example.com/path?q=1", "example.com"},
      {"https://Example.COM?x", "Example.COM"},
      {"http://user:pw@host.test:8080/a#b", "user:pw@host.test:8080"},
      {"chrome://newtab/", "newtab"},
      {"file:///tmp/x.html", "browser"},
      {"view-source:https://a.test/#top", "a.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(application_name_from_url(c.url), c.name) << c.url;
}

TEST(Navigation, NormalizeUrl) {
  struct Case { Json value; const char* url; };
  const Case cases[] = {
      {nullptr, ""},
      {"   ", ""},
      {"\xc2\xa0\t example.com/a b \n", "https://example.com/a b"},
      {"https://a.test/", "https://a.test/"},
      {"chrome://settings", "chrome://settings"},
      {"about:blank", "about:blank"},  // an address that names its scheme keeps it
      {" About:Blank#x ", "About:Blank#x"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"data:text/html,<b>x</b>", "data:text/html,<b>x</b>"},
      {"devtools:x", "devtools:x"},
      {"about:version", "about:version"},
      {"https:example.com", "https:example.com"},
      {"localhost:8080", "https://localhost:8080"},  // a host and its port is no scheme
      {"example.com:443/a?b", "https://example.com:443/a?b"},
      {"a.test:8080#top", "https://a.test:8080#top"},
      {"localhost:", "https://localhost:"},
      {"x?u=http://y", "x?u=http://y"},
      {42, "https://42"},
      {true, "https://True"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_url(c.value), c.url) << c.value;
}
