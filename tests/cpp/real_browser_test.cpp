// The connection against Debian's real chromium: sessions, dialogs, text the
// page makes up, and a browser that dies and comes back on the same port.
#include <gtest/gtest.h>

#include <thread>

#include "browser/cdp_connection.hpp"
#include "browser/devtools_http.hpp"
#include "chromium_kit.hpp"

using an::Json;
using namespace an::browser;
using namespace std::chrono_literals;
using an::testkit::Chromium;

namespace {
struct Profile : an::testkit::TempFolder {
  Profile() : TempFolder("an-real") {}
};
}  // namespace

TEST(RealBrowser, SessionsDialogsTextAndRestart) {
  if (!an::testkit::chromium_present()) GTEST_SKIP() << "no chromium here";
  Profile profile;
  auto browser = std::make_unique<Chromium>(0, profile.path);
  ASSERT_TRUE(browser->ready());
  const auto port = browser->port();

  CdpConnection cdp(port);
  auto pages = list_pages(port);
  ASSERT_FALSE(pages.empty());
  const std::string target = pages[0]["id"].get<std::string>();
  auto session = cdp.attach_target(target);
  ASSERT_TRUE(session) << session.error().message;

  // A lone surrogate made by the page reaches us as a \ud800 escape.
  Json eval = {{"expression", "'a' + String.fromCharCode(0xD800) + 'b'"}, {"returnByValue", true}};
  auto value = cdp.send_command("Runtime.evaluate", eval, *session, 5s);
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ((*value)["result"]["value"], "a\xEF\xBF\xBD" "b");
  auto raw = cdp.send_raw("Runtime.evaluate", eval, *session, 5s);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_NE(raw->bytes.find("\\uFFFD"), std::string::npos);

  // A prompt is dismissed at once, so the page's script goes on.
  Json prompt = {{"expression", "String(prompt('Your name?'))"}, {"returnByValue", true}};
  auto answered = cdp.send_command("Runtime.evaluate", prompt, *session, 10s);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ((*answered)["result"]["value"], "null");
  auto notices = cdp.take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "the page opened a JavaScript prompt saying \"Your name?\" and it was dismissed");

  auto bad = cdp.send_command("No.suchMethod", Json::object(), *session, 5s);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("No.suchMethod -> {\"code\":-32601")) << bad.error().message;

  // The browser dies: the next call finds the socket gone, the one after
  // that reaches the new browser on the same port.
  browser->stop();
  auto lost = cdp.send_command("Browser.getVersion", Json::object(), std::nullopt, 5s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "Browser.getVersion: connection lost");
  EXPECT_EQ(cdp.epoch(), 1u);
  browser = std::make_unique<Chromium>(port, profile.path);
  ASSERT_TRUE(browser->ready());
  auto version = cdp.send_command("Browser.getVersion", Json::object(), std::nullopt, 5s);
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_TRUE((*version)["product"].get<std::string>().find("Chrome") != std::string::npos);
  EXPECT_TRUE(cdp.target_sessions().empty());
}
