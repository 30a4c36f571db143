// The one browser-level DevTools WebSocket: commands and their replies,
// events and the session bookkeeping they drive, notices for the model.
//
// Everything runs on the caller's thread (the one holding the scanner mutex).
// A read that runs out of time leaves its half-read message pending on the
// stream, so the next call carries on where it stopped; the connection stays
// usable after any time-out.
//
// Failures are an::Error values of kind Scanner whose text is the message the
// model or Python sees ("{} timed out", "{}: connection lost", "{}: the page
// crashed while it was being read", "{}: the tab closed while it was being
// read", "{} -> {}", and the connect messages).
// What failed travels on the error as a CdpFailure (cdp_failure()).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browser/frame_targets.hpp"
#include "browser/settle_rules.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace an::browser {

struct MessageHead;  // cdp_message.hpp

// A command's reply message, unparsed. `bytes` is the whole reply text;
// its capacity is at least size() + simdjson::SIMDJSON_PADDING, so it can be
// parsed in place with
//   simdjson::padded_string_view(bytes.data(), bytes.size(), bytes.capacity()).
// A returned RawReply always carries a `result` member: an `error` member,
// a time-out, a lost connection or a crashed session come back as the error.
// Lone UTF-16 surrogate escapes in it are already repaired to \uFFFD.
struct RawReply {
  std::string bytes;
};

// What a failed call was about: the socket itself (connect, send, read,
// close, an attach without a session), or one command on a working socket.
enum class CdpFailure : std::uint8_t {
  None,
  Connection,   // no socket, or it was lost
  TimedOut,     // our wait for the reply ran out
  SessionGone,  // the page's renderer crashed meanwhile
  Refused,      // the browser answered with an error
  Internal,     // the browser answered with its internal error (a script it ended, among others)
  TargetClosed, // the tab closed (or is closing): its session ended without a crash, or it is no longer there
};

// The CdpFailure an error carries; None for errors from elsewhere.
CdpFailure cdp_failure(const Error& e);
// A failure of one command on a working socket.
inline bool is_command_failure(CdpFailure f) { return f != CdpFailure::None && f != CdpFailure::Connection; }

// Largest message accepted from the browser (single frames above 120 MB
// happen: full-page DOM snapshots and screenshots).
inline constexpr std::size_t kMaxCdpMessage = std::size_t{512} << 20;
inline constexpr std::size_t kMaxParkedReplies = 2000;
inline constexpr std::size_t kMaxBufferedEvents = 2000;
inline constexpr std::size_t kMaxNotices = 8;

// Notice texts the model sees.
inline constexpr std::string_view kCrashNotice =
    "the page crashed - its renderer died, so the tab was re-created and whatever was on it is gone";

struct CdpTimeouts {
  std::chrono::milliseconds connect{5000};    // TCP connect and WebSocket handshake
  std::chrono::milliseconds write{30000};     // one message written; past it the socket counts as lost
  std::chrono::milliseconds attach{5000};     // Target.attachToTarget
};

class CdpConnection {
 public:
  explicit CdpConnection(std::uint16_t port, CdpTimeouts timeouts = {});
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  // ---- the socket
  // Connects from /json/version when not connected; nothing when connected.
  Status connect();
  // Drops the socket and the per-socket bookkeeping (sessions, events,
  // parked replies, discarded ids, dead sessions, pending navigations) and
  // starts a new epoch. Keeps notices, crashed targets, ids and the port.
  void disconnect();
  bool connected() const;

  // ---- commands
  // Sends and waits up to `timeout` (at least 1 ms) for the reply; the
  // command's `result` (an empty object when the reply has none).
  Result<Json> send_command(std::string_view method, const Json& params,
                            std::optional<std::string_view> session_id,
                            std::chrono::milliseconds timeout);
  // The same wait, but the reply comes back as its message text (see RawReply).
  Result<RawReply> send_raw(std::string_view method, const Json& params,
                            std::optional<std::string_view> session_id,
                            std::chrono::milliseconds timeout);
  // Sends without waiting; the reply is dropped whenever it arrives.
  Status send_command_nowait(std::string_view method, const Json& params,
                             std::optional<std::string_view> session_id);

  // ---- sessions
  // The flattened session of a page target, attaching (and enabling Page and
  // focus emulation on it) when it has none yet.
  Result<std::string> attach_target(std::string_view target_id);
  void forget_target_session(std::string_view target_id);

  // ---- events and notices
  // Routes one event: buffers the six kept kinds, updates the session
  // bookkeeping on crashes and detaches, answers JavaScript dialogs.
  void handle_event(Json event);
  // Reads at most `limit` messages that are already waiting; never blocks.
  void drain_events(std::size_t limit);
  // Reads for at most `duration`, ending early after one silent 60 ms slice.
  void pump_events(std::chrono::milliseconds duration);
  // The buffered events with that method (and session, when given), oldest
  // first, removed from the buffer.
  std::vector<Json> take_events(std::string_view method,
                                std::optional<std::string_view> session_id = std::nullopt);
  // Whether the target's renderer crashed since the last ask (drains first).
  bool take_crashed_target(std::string_view target_id);
  // Whether the target's session ended without a crash since it was last
  // attached: the tab closed, or is closing while the list still shows it
  // (drains first). The record stays until the target is attached again.
  bool target_closed(std::string_view target_id);
  void drop_session_targets(std::string_view session_id);
  void push_notice(std::string text);
  std::vector<std::string> take_notices();

  // The buffered events, oldest first, for readers that filter or clear them.
  std::deque<Json>& events() { return events_; }
  const std::deque<std::string>& notices() const { return notices_; }
  const std::unordered_map<std::string, std::string>& target_sessions() const { return target_sessions_; }
  const std::unordered_set<std::string>& navigation_pending() const { return navigation_pending_; }
  // The event streams the session's page keeps open, as its Network events
  // have told.
  std::vector<std::string> open_event_streams(std::string_view session_id) const;
  // The runs of data the session's streams and sockets brought (their ids
  // as the Network events give them).
  ChannelRuns channel_runs(std::string_view session_id) const;
  const std::unordered_set<std::string>& dead_sessions() const { return dead_sessions_; }
  const std::unordered_set<std::string>& crashed_targets() const { return crashed_targets_; }

  // Frame targets attached on this socket, fed by every attach and detach
  // event whoever reads or clears the event buffer afterwards.
  FrameTargets& frame_targets() { return frame_targets_; }

  std::uint64_t epoch() const { return epoch_; }
  std::uint64_t last_id() const { return next_id_; }
  std::uint16_t port() const { return port_; }
  std::size_t parked_count() const { return parked_replies_.size(); }
  std::size_t discarded_count() const { return discarded_ids_.size(); }

  // The socket machinery (defined in the .cpp).
  class Socket;

 private:
  Result<std::string> call(std::string_view method, const Json& params,
                           std::optional<std::string_view> session_id,
                           std::chrono::milliseconds timeout, Json* parsed, MessageHead* head_out = nullptr);
  void route_event(std::string text, const MessageHead& head);
  Result<std::uint64_t> send_envelope(std::string_view method, const Json& params,
                                      std::optional<std::string_view> session_id, bool discard);
  // Files a reply nobody waits for (dropped when its command gave up on it).
  void park_reply(std::uint64_t id, std::string reply);
  void answer_javascript_dialog(const Json& event);
  void buffer_event(Json event);
  static std::unexpected<Error> failed(CdpFailure kind, std::string message);
  static std::unexpected<Error> refused(std::string_view method, const Json& error);

  std::unique_ptr<Socket> socket_;
  std::deque<Json> events_;
  std::deque<std::string> notices_;
  std::unordered_map<std::uint64_t, std::string> parked_replies_;  // whole reply texts
  std::unordered_map<std::string, std::string> target_sessions_;
  std::unordered_set<std::string> navigation_pending_;
  std::unordered_map<std::string, OpenStreams> open_streams_;  // session -> its streams
  std::unordered_set<std::string> dead_sessions_;
  std::unordered_set<std::string> crashed_targets_;
  // Of the dead sessions, the tabs' sessions that ended without a crash, and
  // the tabs they belonged to.
  std::unordered_set<std::string> closed_sessions_;
  std::unordered_set<std::string> closed_targets_;
  std::unordered_set<std::uint64_t> discarded_ids_;
  FrameTargets frame_targets_;
  std::uint64_t next_id_ = 0;
  std::uint64_t epoch_ = 0;
  std::uint16_t port_;
  CdpTimeouts timeouts_;
};

}  // namespace an::browser
