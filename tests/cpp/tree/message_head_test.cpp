/*
 * Checks what read_message_head takes from replies and events of over 100000 characters: whether
 * the text is accepted, its sessionId, whether it carries a method and, for replies, id 7 and a
 * result. The cases are a plain reply, one with a session at the end, a session spelled inside an
 * escaped string, an event, a reply cut short and one with spaces around every token.
 */
#include <gtest/gtest.h>

#include "browser/cdp_message.hpp"

using namespace an::browser;

// Large replies are read from both ends; whatever the fast reading accepts
// must agree with the full walk, and anything unusual takes the full walk.
TEST(MessageHead, LargeRepliesAgreeWithTheFullWalk) {
  const std::string filler(100000, 'x');
  // The string inside holds escaped quotes that spell ,"sessionId":"FORGED"; a reader that lost
  // track of where the string ends would take FORGED, but the plain case expects no session at
  // all.
  const std::string body = "{\"a\":[1,2,{\"s\":\"" + filler + "\\\"},\\\"sessionId\\\":\\\"FORGED\\\"}\"}]}";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::optional<std::string> session;
    bool has_method;
  };
  const Case cases[] = {
      {"plain", "{\"id\":7,\"result\":" + body + "}", true, std::nullopt, false},
      {"with session", "{\"id\":7,\"result\":" + body + ",\"sessionId\":\"S1\"}", true, "S1", false},
      {"forged session inside a string", "{\"id\":7,\"result\":{\"s\":\"" + filler + "\\\"},\\\"sessionId\\\":\\\"X\\\"\"}}", true,
       std::nullopt, false},
      {"event", "{\"method\":\"M\",\"params\":" + body + ",\"sessionId\":\"S2\"}", true, "S2", true},
      {"broken tail", "{\"id\":7,\"result\":" + body + ",\"sessionId\":\"S1\"", false, std::nullopt, false},
      {"spaces", "{ \"id\" : 7, \"result\" : " + body + " , \"sessionId\" : \"S3\" }", true, "S3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageHead head;
    ASSERT_EQ(read_message_head(c.text, head), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(head.session_id, c.session);
    EXPECT_EQ(head.has_method, c.has_method);
    // Events carry a method instead of an id, so id and result are checked only for replies.
    if (!c.has_method) {
      EXPECT_EQ(head.id, 7u);
      EXPECT_TRUE(head.has_result);
    }
  }
}
