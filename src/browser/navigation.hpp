// Moving a tab to an address and waiting for its page to load. The caller
// holds the scanner mutex.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "browser/cdp_connection.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::browser {

// An address as the browser's URL parser reads it: C0 controls and blanks
// at both ends ignored, tabs and line breaks anywhere dropped. The letter
// case is kept: the browser folds only the scheme (and a web address's
// host), so "about:BLANK" is another page than "about:blank".
std::string url_as_read(std::string_view url);
// The same, in ASCII lower case: for comparing schemes.
std::string url_as_parsed(std::string_view url);
// The scheme of an address as the browser reads it (as above), lower case;
// none when the address does not begin with one.
std::optional<std::string> address_scheme(std::string_view url);

// The model's URL argument as an address: trimmed, and given "https://"
// when it is a bare host and path. An address that names its own scheme
// ("about:blank", "javascript:..."; also "://" anywhere) keeps it, so that
// the check for web addresses sees what would be loaded; a host with a port
// ("localhost:8080") is no scheme. Null and blank give "".
std::string normalize_url(const Json& value);

// Navigates the session's tab and waits for its load event (at most the
// load wait) when the navigation loads a new document. Fails on the command's failure, or with "could not load {url}:
// {error}" when the browser reports the page could not be loaded.
Status navigate_to(CdpConnection& c, const std::string& session_id, const std::string& url);

// Waits until the session's page fires its load event, the wait runs out,
// the connection drops or the tab goes away. Never fails.
void wait_for_load_event(CdpConnection& c, const std::string& session_id,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// Throws away the session's buffered load and frame-loading events, after
// reading what already waits on the socket, so that only events of a move
// made after this call end its wait.
void drop_load_events(CdpConnection& c, const std::string& session_id);

// Waits until a history move of the session's tab has finished, never
// longer than `limit`, a lost connection or a vanished tab. A move that
// loads a document ends at its load event; the browser fires none for a
// page restored from the back-forward cache, a fragment or pushState entry
// (both end when the main frame, whose id is the tab's target id, stops
// loading) or a move of an iframe only (it ends once every frame that
// started loading has stopped). Never fails.
void wait_for_history_move(CdpConnection& c, const std::string& session_id, const std::string& main_frame_id,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace an::browser
