// The texts of the DevTools socket: the command envelope we write, the top
// level of the messages we read (classified without building a value), the
// WebSocket URL we connect to, and the event kinds the connection keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/unicode.hpp"

namespace an::browser {

// The top-level members of one message that decide where it goes. Values of
// other members are skipped over, never built.
struct MessageHead {
  bool has_method = false;                // a `method` member of any type
  std::optional<std::string> method;      // ... when it is a string
  std::optional<std::uint64_t> id;        // an `id` that is an unsigned integer
  std::optional<std::string> session_id;  // a `sessionId` that is a string
  bool has_error = false;
  bool has_result = false;
};

// False when the text is not a JSON object at its top level.
bool read_message_head(std::string_view text, MessageHead& head);

// The message as a JSON value; lone surrogate escapes are repaired in place
// and the parse tried again when the first one fails. Nothing when it is not
// JSON.
std::optional<Json> parse_message(std::string& text);

// {"id":..,"method":..,"params":..[,"sessionId":..]} as compact text.
std::string envelope_text(std::uint64_t id, std::string_view method, const Json& params,
                          std::optional<std::string_view> session_id);

// Events the connection acts on; every other method is dropped unread.
bool is_buffered_event(std::string_view method);
bool is_routed_event(std::string_view method);

bool event_matches(const Json& event, std::string_view method, std::optional<std::string_view> session_id);

// Where a webSocketDebuggerUrl points: a literal loopback address.
struct WsTarget {
  std::string address;    // the literal IP address, without brackets
  std::uint16_t port = 80;
  std::string host_port;  // as written in the URL, for the Host header
  std::string path;       // from the first '/', "/" when there is none
};
Result<WsTarget> parse_ws_url(std::string_view url);

// Unicode White_Space.
bool is_white_space(char32_t cp);

}  // namespace an::browser
