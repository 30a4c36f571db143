/*
 * Talks to a browser over the Chrome DevTools Protocol. It asks the DevTools HTTP endpoint for the
 * websocket URL, opens that websocket, then sends numbered commands and reads messages
 * synchronously by driving a private single-threaded io_context up to a deadline. Each message
 * read is either a reply or an event. A reply is matched by id and session; replies for other ids
 * are parked for their own callers unless their id was marked discarded. Events go into a bounded
 * buffer, feed per-session navigation and stream tracking and crash and detach bookkeeping, or
 * trigger an automatic dialog answer that leaves a notice. A failed write or read drops the socket
 * through disconnect, which clears the per-connection state, and the next command reconnects
 * lazily.
 */
#include "browser/cdp_connection.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket.hpp>
#include <simdjson.h>

#include "browser/cdp_message.hpp"
#include "browser/devtools_http.hpp"
#include "browser/settle_rules.hpp"
#include "lib/unicode.hpp"

namespace an::browser {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// simdjson parses in place only when this many readable bytes follow the input, so every finished
// message keeps at least this much spare capacity.
constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

// A growable byte buffer for whole messages that always keeps the simdjson
// padding spare behind its contents, so a finished message moves out as a
// std::string that can be parsed in place. Meets Asio's DynamicBuffer (v1).
class PaddedBuffer {
 public:
  using const_buffers_type = net::const_buffer;
  using mutable_buffers_type = net::mutable_buffer;

  explicit PaddedBuffer(std::size_t max) : max_(max) {}
  std::size_t size() const { return size_; }
  std::size_t max_size() const { return max_; }
  // Reports the capacity less the padding reserve, so Beast never treats the padding as writable
  // room; the result is never below size_.
  std::size_t capacity() const { return std::max(size_, s_.capacity() > kPadding ? s_.capacity() - kPadding : 0); }
  const_buffers_type data() const { return {s_.data(), size_}; }
  mutable_buffers_type data() { return {s_.data(), size_}; }
  // The check is written as n > max_ - size_ so that size_ + n cannot overflow. For example, with
  // max_ 100 and size_ 90, a request for 20 bytes throws length_error. resize(size_) first drops
  // any earlier prepared but uncommitted tail.
  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_ - size_) throw std::length_error("message too big");
    s_.resize(size_);
    s_.reserve(size_ + n + kPadding);
    // The callback writes nothing and returns k, so the string grows to size_ + n without
    // zero-filling the new bytes, which the reader then fills. The reserve above already made room
    // for the padding, so this does not reallocate.
    s_.resize_and_overwrite(size_ + n, [](char*, std::size_t k) { return k; });
    return {s_.data() + size_, n};
  }
  // Clamps n to the bytes actually prepared, then trims the string back, so unfilled prepared
  // bytes never count as data.
  void commit(std::size_t n) {
    size_ += std::min(n, s_.size() - size_);
    s_.resize(size_);
  }
  // Removes bytes from the front; asking for more than size_ empties the buffer.
  void consume(std::size_t n) {
    n = std::min(n, size_);
    s_.erase(0, n);
    size_ -= n;
  }
  // Hands over the whole message and leaves the buffer empty. The capacity is topped up to size_ +
  // kPadding so the caller can parse the returned string in place. The fresh string holds no
  // capacity, so the next prepare allocates again.
  std::string take() {
    s_.resize(size_);
    if (s_.capacity() < size_ + kPadding) s_.reserve(size_ + kPadding);
    size_ = 0;
    return std::exchange(s_, std::string());
  }

 private:
  std::string s_;
  // Committed byte count; between prepare and commit, s_ is longer than this.
  std::size_t size_ = 0;
  std::size_t max_;
};

// Completion record of one pending operation; shared with its handler, so a
// socket torn down with the operation still pending is safe.
struct OpSlot {
  // pending means an operation has been started and its result not yet consumed; done and ec are
  // written only by the operation's handler.
  bool pending = false;
  bool done = false;
  beast::error_code ec;
};

}  // namespace

// ------------------------------------------------------------------ the socket

class CdpConnection::Socket {
 public:
  // Message is a text message and Other a binary one. TimedOut means the deadline passed with the
  // read still running, and WouldBlock that a non-waiting read found nothing complete. Closed is a
  // websocket close and Failed any other stream error.
  enum class Read { Message, Other, TimedOut, WouldBlock, Closed, Failed };

  // ws_ is built on ioc_, which is declared before it, so the context exists first; buf_ refuses
  // messages above kMaxCdpMessage.
  Socket() : buf_(kMaxCdpMessage), ws_(ioc_) {}
  // Closes the TCP layer with an error_code overload, so teardown cannot throw; the handlers still
  // pending hold their own shared OpSlot.
  ~Socket() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }

  // The connect and the handshake each get the full `limit`, so opening can take up to twice that.
  // Every failure is a Scanner error whose text starts with "CDP dial failed" or "CDP handshake
  // refused".
  Status open(const tcp::endpoint& ep, const std::string& host, const std::string& target, milliseconds limit) {
    beast::error_code ec;
    // Close-on-exec from the start: a child started by another thread in
    // between must not keep the browser's socket open.
    const int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, ep.protocol().protocol());
    if (fd < 0) return fail(ErrorKind::Scanner, "CDP dial failed: " + std::system_category().message(errno));
    ws_.next_layer().assign(ep.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return fail(ErrorKind::Scanner, "CDP dial failed: " + ec.message());
    }
    auto slot = std::make_shared<OpSlot>();
    ws_.next_layer().async_connect(ep, [slot](beast::error_code e) {
      slot->done = true;
      slot->ec = e;
    });
    // A fresh OpSlot per operation means a late handler of one operation can never mark another as
    // done. On timeout the caller discards this whole Socket.
    if (!run_until(*slot, Clock::now() + limit)) return fail(ErrorKind::Scanner, "CDP dial failed: Connection timed out");
    if (slot->ec) return fail(ErrorKind::Scanner, "CDP dial failed: " + slot->ec.message());
    // Disables Nagle so small commands go out at once; a failure here is ignored.
    ws_.next_layer().set_option(tcp::no_delay(true), ec);

    // Caps incoming messages at the buffer's own limit, and sends each outgoing message as a
    // single frame.
    ws_.read_message_max(kMaxCdpMessage);
    ws_.auto_fragment(false);
    slot = std::make_shared<OpSlot>();
    ws_.async_handshake(host, target, [slot](beast::error_code e) {
      slot->done = true;
      slot->ec = e;
    });
    if (!run_until(*slot, Clock::now() + limit)) return fail(ErrorKind::Scanner, "CDP handshake refused: timed out");
    if (slot->ec) return fail(ErrorKind::Scanner, "CDP handshake refused: " + slot->ec.message());
    // Set only after the handshake, so every command goes out as a text frame.
    ws_.text(true);
    return {};
  }

  // Writes one text message; false (with the reason) when it failed or did
  // not finish in time, after which the socket must be dropped.
  bool write(std::string_view text, milliseconds limit, std::string& why) {
    // On timeout the TCP layer is closed so the pending write cannot finish later on a socket
    // still in use. On an error the socket is left as is, because send_envelope disconnects after
    // any false.
    auto slot = std::make_shared<OpSlot>();
    ws_.async_write(net::const_buffer(text.data(), text.size()), [slot](beast::error_code e, std::size_t) {
      slot->done = true;
      slot->ec = e;
    });
    if (!run_until(*slot, Clock::now() + limit)) {
      why = "write timed out";
      beast::error_code ec;
      ws_.next_layer().close(ec);
      return false;
    }
    if (slot->ec) {
      why = slot->ec.message();
      return false;
    }
    return true;
  }

  // One message, waiting until `deadline`, or only for what has already
  // arrived when `deadline` is nullopt. A message that runs out of time stays
  // pending, half read, for the next call.
  Read read(std::optional<Clock::time_point> deadline, std::string& out) {
    // read_ persists across calls, so a read that timed out is resumed, not restarted; a new
    // async_read is started only when none is pending. After an error, pending stays true, so no
    // read is ever started again and every call returns the same Closed or Failed.
    if (!read_->pending) {
      read_->pending = true;
      read_->done = false;
      auto slot = read_;
      ws_.async_read(buf_, [slot](beast::error_code e, std::size_t) {
        slot->done = true;
        slot->ec = e;
      });
    }
    if (deadline) {
      if (!run_until(*read_, *deadline)) return Read::TimedOut;
    } else if (!read_->done) {
      // An io_context stops once it runs out of work, and restart is needed before poll will run
      // handlers again. With no deadline, only handlers already ready are run, once.
      if (ioc_.stopped()) ioc_.restart();
      ioc_.poll();
      if (!read_->done) return Read::WouldBlock;
    }
    // A failed stream stays failed: the slot keeps its error for every later read.
    if (read_->ec) return read_->ec == websocket::error::closed ? Read::Closed : Read::Failed;
    read_->pending = false;
    read_->done = false;
    out = buf_.take();
    // got_text tells a text message from a binary one; binary ones reach callers as Other and are
    // skipped.
    return ws_.got_text() ? Read::Message : Read::Other;
  }

 private:
  // Runs one handler at a time, each for at most the remaining time, and checks this slot again
  // after every handler. Handlers of other operations therefore do not end the wait. For example,
  // with 50 ms left, run_one_for(50 ms) may return after 5 ms for another handler, and the loop
  // then waits up to 45 ms more.
  bool run_until(OpSlot& slot, Clock::time_point deadline) {
    while (!slot.done) {
      auto now = Clock::now();
      if (now >= deadline) return false;
      if (ioc_.stopped()) ioc_.restart();
      ioc_.run_one_for(deadline - now);
    }
    return true;
  }

  // Declared first so that it outlives the operations the stream may still hold.
  PaddedBuffer buf_;
  // Shared with the handler of the outstanding async_read, so the result survives the call that
  // started it.
  std::shared_ptr<OpSlot> read_ = std::make_shared<OpSlot>();
  // A concurrency hint of 1: only the calling thread ever runs this context.
  net::io_context ioc_{1};
  websocket::stream<tcp::socket> ws_;
};

// ------------------------------------------------------------------ connection

CdpConnection::CdpConnection(std::uint16_t port, CdpTimeouts timeouts) : port_(port), timeouts_(timeouts) {}
// Defined here, where Socket is complete, as std::unique_ptr to an incomplete type requires.
CdpConnection::~CdpConnection() = default;

// Becomes false after any failure that goes through disconnect.
bool CdpConnection::connected() const { return socket_ != nullptr; }

// Errors not built by failed carry no CdpFailure and read as None.
CdpFailure cdp_failure(const Error& e) {
  return e.cause.as<CdpFailure>().value_or(CdpFailure::None);
}

// Every CDP error is ErrorKind::Scanner, with the CdpFailure kind stored as its cause for
// cdp_failure to read back.
std::unexpected<Error> CdpConnection::failed(CdpFailure kind, std::string message) {
  Error e(ErrorKind::Scanner, std::move(message));
  e.cause = kind;
  return std::unexpected(std::move(e));
}

// An error reply. The browser words its internal error (how it reports a
// script that Runtime.evaluate's own `timeout` ended) as "Internal error",
// and a target that has gone (an attach to a tab that just closed) as "No
// target with given id"; this is the one place that reads the browser's words.
std::unexpected<Error> CdpConnection::refused(std::string_view method, const Json& error) {
  // A missing or non-string "message" leaves the text empty, so the kind stays Refused. For
  // example, {"message":"No target with given id found"} from Target.attachToTarget gives
  // TargetClosed with the text "Target.attachToTarget -> {...}".
  const Json* said = member(error, "message");
  const std::string_view text = said && said->is_string() ? std::string_view(said->get_ref<const std::string&>())
                                                          : std::string_view();
  CdpFailure kind = CdpFailure::Refused;
  if (text.find("Internal error") != std::string_view::npos) kind = CdpFailure::Internal;
  else if (text.find("No target with given id") != std::string_view::npos) kind = CdpFailure::TargetClosed;
  return failed(kind, fmt::format("{} -> {}", method, to_json_text(error)));
}

// Does nothing while a socket is held. Otherwise it fetches /json/version, requires a string
// webSocketDebuggerUrl, splits it with parse_ws_url, and opens the websocket. The address is
// parsed as a numeric IP and no name lookup is done.
Status CdpConnection::connect() {
  if (socket_) return {};
  auto version = devtools_request(port_, "/json/version", "GET");
  if (!version) return failed(CdpFailure::Connection, version.error().message);
  std::string url;
  if (version->is_object()) {
    auto it = version->find("webSocketDebuggerUrl");
    if (it != version->end() && it->is_string()) url = it->get<std::string>();
    else return failed(CdpFailure::Connection, "no webSocketDebuggerUrl");
  } else {
    return failed(CdpFailure::Connection, "no webSocketDebuggerUrl");
  }
  auto target = parse_ws_url(url);
  if (!target) return failed(CdpFailure::Connection, target.error().message);

  auto ep = tcp::endpoint(net::ip::make_address(target->address), target->port);
  auto socket = std::make_unique<Socket>();
  if (auto s = socket->open(ep, target->host_port, target->path, timeouts_.connect); !s)
    return failed(CdpFailure::Connection, s.error().message);
  // Stored only once open succeeded; a half-opened Socket dies with the local unique_ptr.
  socket_ = std::move(socket);
  return {};
}

// Sessions, parked replies and discarded ids all belong to the old connection, so they go with it.
// notices_, crashed_targets_ and next_id_ are kept, so message ids keep rising across reconnects.
// epoch_ goes up by one per disconnect.
void CdpConnection::disconnect() {
  socket_.reset();
  target_sessions_.clear();
  navigation_pending_.clear();
  open_streams_.clear();
  events_.clear();
  parked_replies_.clear();
  discarded_ids_.clear();
  dead_sessions_.clear();
  closed_sessions_.clear();
  closed_targets_.clear();
  frame_targets_.clear();
  ++epoch_;
}

// Connects first if needed. The id is pre-incremented, so the first one is 1. A discarded id is
// recorded before the write, so its reply is dropped whenever it is read. A write failure
// disconnects, which also clears discarded_ids_.
Result<std::uint64_t> CdpConnection::send_envelope(std::string_view method, const Json& params,
                                                   std::optional<std::string_view> session_id, bool discard) {
  if (auto s = connect(); !s) return std::unexpected(s.error());
  const std::uint64_t id = ++next_id_;
  std::string text = envelope_text(id, method, params, session_id);
  if (discard) discarded_ids_.insert(id);
  std::string why;
  if (!socket_->write(text, timeouts_.write, why)) {
    disconnect();
    return failed(CdpFailure::Connection, fmt::format("{}: connection lost", method));
  }
  return id;
}

Status CdpConnection::send_command_nowait(std::string_view method, const Json& params,
                                          std::optional<std::string_view> session_id) {
  // Fire-and-forget: the reply's id is marked discarded and no one waits for it.
  auto id = send_envelope(method, params, session_id, true);
  if (!id) return std::unexpected(id.error());
  return {};
}

// Sends and waits for the reply. With `parsed` set, a reply that is not JSON
// (even after repairing lone surrogates) is no reply: the wait goes on.
Result<std::string> CdpConnection::call(std::string_view method, const Json& params,
                                        std::optional<std::string_view> session_id, milliseconds timeout,
                                        Json* parsed, MessageHead* head_out) {
  // The command goes out first; a reply already parked under the id is used before reading, and if
  // `accept` rejects it the loop waits for another.
  auto sent = send_envelope(method, params, session_id, false);
  if (!sent) return std::unexpected(sent.error());
  const std::uint64_t id = *sent;
  auto accept = [&](std::string& text) {
    if (!parsed) return true;
    auto value = parse_message(text);
    if (!value || !value->is_object()) return false;
    *parsed = std::move(*value);
    return true;
  };
  if (auto parked = parked_replies_.find(id); parked != parked_replies_.end()) {
    std::string reply = std::move(parked->second);
    parked_replies_.erase(parked);
    if (head_out) read_message_head(reply, *head_out);
    if (accept(reply)) return reply;
  }

  // At least 1 ms, so the deadline always lies after the start, even for a zero or negative
  // timeout.
  const auto deadline = Clock::now() + std::max(timeout, milliseconds(1));
  // A caller that gives up marks the id discarded, so a late reply is dropped, not parked.
  auto give_up = [&](CdpFailure kind, std::string message) {
    discarded_ids_.insert(id);
    return failed(kind, std::move(message));
  };
  std::string text;
  for (;;) {
    if (Clock::now() >= deadline) return give_up(CdpFailure::TimedOut, fmt::format("{} timed out", method));
    // Checked on every pass, because events routed during this wait can mark the session dead.
    // closed_sessions_ tells a closed tab (TargetClosed) from a crash (SessionGone).
    if (session_id && dead_sessions_.contains(std::string(*session_id))) {
      if (closed_sessions_.contains(std::string(*session_id)))
        return give_up(CdpFailure::TargetClosed, fmt::format("{}: the tab closed while it was being read", method));
      return give_up(CdpFailure::SessionGone, fmt::format("{}: the page crashed while it was being read", method));
    }
    switch (socket_->read(deadline, text)) {
      case Socket::Read::Message: break;
      case Socket::Read::Other: continue;
      case Socket::Read::TimedOut:
      // WouldBlock cannot come from a read with a deadline; it is handled as a timeout all the
      // same.
      case Socket::Read::WouldBlock: return give_up(CdpFailure::TimedOut, fmt::format("{} timed out", method));
      case Socket::Read::Closed:
      case Socket::Read::Failed:
        disconnect();
        return failed(CdpFailure::Connection, fmt::format("{}: connection lost", method));
    }
    MessageHead head;
    if (!read_message_head(text, head)) continue;
    // Events read while waiting are routed at once. Answering a dialog sends a command, and a
    // failed write there disconnects and resets socket_.
    if (head.has_method) {
      route_event(std::move(text), head);
      // Answering a dialog may have found the socket gone.
      if (!socket_) return failed(CdpFailure::Connection, fmt::format("{}: connection lost", method));
      continue;
    }
    if (!head.id) continue;
    // A reply must carry the command's session, or none for a browser-level command. For example,
    // for id 7 sent on session "A", a reply with id 7 and no sessionId does not match and is
    // parked.
    const bool session_matches =
        session_id ? (head.session_id && *head.session_id == *session_id) : !head.session_id.has_value();
    if (*head.id == id && session_matches) {
      if (head_out) *head_out = head;  // a whole reply is read once
      if (accept(text)) return text;
      continue;
    }
    // A reply for some other id is parked for whichever caller waits on it.
    park_reply(*head.id, std::move(text));
  }
}

// The reply is parsed whole. An "error" member becomes refused, a "result" member is returned, and
// a reply with neither gives an empty object.
Result<Json> CdpConnection::send_command(std::string_view method, const Json& params,
                                         std::optional<std::string_view> session_id, milliseconds timeout) {
  Json reply;
  auto text = call(method, params, session_id, timeout, &reply);
  if (!text) return std::unexpected(text.error());
  if (auto err = reply.find("error"); err != reply.end()) return refused(method, *err);
  if (auto res = reply.find("result"); res != reply.end()) return std::move(*res);
  return Json::object();
}

// Only the message head is read for a success. An error reply is parsed just to get its "error"
// object, which is null Json if it cannot be read. A reply without "result" becomes the text
// {"id":N,"result":{}}. Otherwise lone surrogates are repaired in place and the padding capacity
// is ensured, so the caller can parse the bytes in place.
Result<RawReply> CdpConnection::send_raw(std::string_view method, const Json& params,
                                         std::optional<std::string_view> session_id, milliseconds timeout) {
  MessageHead head;
  auto text = call(method, params, session_id, timeout, nullptr, &head);
  if (!text) return std::unexpected(text.error());
  if (head.has_error) {
    auto reply = parse_message(*text);
    Json err = (reply && reply->is_object() && reply->contains("error")) ? (*reply)["error"] : Json();
    return refused(method, err);
  }
  RawReply out;
  if (!head.has_result) {
    out.bytes = fmt::format("{{\"id\":{},\"result\":{{}}}}", *head.id);
    out.bytes.reserve(out.bytes.size() + kPadding);
    return out;
  }
  repair_lone_surrogates(*text);
  out.bytes = std::move(*text);
  if (out.bytes.capacity() < out.bytes.size() + kPadding) out.bytes.reserve(out.bytes.size() + kPadding);
  return out;
}

// The id of a discarded reply is dropped together with its mark. Once kMaxParkedReplies are held,
// new replies are lost, and a second reply with the same id overwrites the first.
void CdpConnection::park_reply(std::uint64_t id, std::string reply) {
  if (discarded_ids_.erase(id)) return;
  if (parked_replies_.size() >= kMaxParkedReplies) return;
  parked_replies_[id] = std::move(reply);
}

// A cached session is reused. With flatten set, the session's traffic shares this socket and
// carries its sessionId. A new attach clears the dead and closed marks of the session and target,
// then enables Page and focus emulation without waiting; failures of those two are ignored.
Result<std::string> CdpConnection::attach_target(std::string_view target_id) {
  if (auto it = target_sessions_.find(std::string(target_id)); it != target_sessions_.end()) return it->second;
  Json params = Json::object();
  params["targetId"] = std::string(target_id);
  params["flatten"] = true;
  auto result = send_command("Target.attachToTarget", params, std::nullopt, timeouts_.attach);
  if (!result) return std::unexpected(result.error());
  auto sid = result->is_object() ? result->find("sessionId") : result->end();
  if (!result->is_object() || sid == result->end() || !sid->is_string())
    return failed(CdpFailure::Connection, "attach returned no sessionId");
  std::string session = sid->get<std::string>();
  target_sessions_[std::string(target_id)] = session;
  dead_sessions_.erase(session);
  closed_targets_.erase(std::string(target_id));
  (void)send_command_nowait("Page.enable", Json::object(), session);
  (void)send_command_nowait("Emulation.setFocusEmulationEnabled", Json{{"enabled", true}}, session);
  return session;
}

// Only the cache entry goes, so the next attach_target sends a new Target.attachToTarget.
void CdpConnection::forget_target_session(std::string_view target_id) { target_sessions_.erase(std::string(target_id)); }

// ------------------------------------------------------------------ events

void CdpConnection::route_event(std::string text, const MessageHead& head) {
  // Messages that is_routed_event does not pick are dropped without being parsed.
  if (!head.method || !is_routed_event(*head.method)) return;
  auto event = parse_message(text);
  if (event) handle_event(std::move(*event));
}

// Keeps at most kMaxBufferedEvents by dropping the oldest first; at a cap of 3 with 3 held, one is
// popped before the push.
void CdpConnection::buffer_event(Json event) {
  if (events_.size() >= kMaxBufferedEvents) {
    while (events_.size() >= kMaxBufferedEvents) events_.pop_front();
  }
  events_.push_back(std::move(event));
}

// Buffered events update navigation and stream tracking before they are stored. Crash and detach
// events mark sessions dead, so calls waiting on them end, and dialog events are answered.
// Anything else is ignored.
void CdpConnection::handle_event(Json event) {
  if (!event.is_object()) return;
  auto m = event.find("method");
  if (m == event.end() || !m->is_string()) return;
  const std::string method = m->get<std::string>();
  auto top_session = [&]() -> std::optional<std::string> {
    auto s = event.find("sessionId");
    if (s != event.end() && s->is_string()) return s->get<std::string>();
    return std::nullopt;
  };

  if (is_buffered_event(method)) {
    if (method == "Target.attachedToTarget") frame_targets_.note_attached(event);
    if (auto session = top_session()) {
      const Json* params = member(event, "params");
      const DocumentStep step = document_step(method, params);
      // navigation_pending_ holds a session from a committed main document until that document is
      // parsed.
      if (step == DocumentStep::Committed) navigation_pending_.insert(*session);
      if (step == DocumentStep::Parsed) navigation_pending_.erase(*session);
      // A new main document has closed the old one's streams.
      if (step == DocumentStep::Committed) open_streams_[*session].clear();
      if (method.starts_with("Network.")) open_streams_[*session].note(method, params, SettleClock::now());
    }
    trim_wait_event(method, event);
    buffer_event(std::move(event));
    return;
  }
  // Finds the target attached under this session, records it as crashed for take_crashed_target,
  // marks the session dead and drops it from the caches.
  if (method == "Inspector.targetCrashed") {
    auto session = top_session();
    if (!session) return;
    for (const auto& [target, sid] : target_sessions_) {
      if (sid == *session) {
        crashed_targets_.insert(target);
        break;
      }
    }
    dead_sessions_.insert(*session);
    drop_session_targets(*session);
    push_notice(std::string(kCrashNotice));
    return;
  }
  if (method == "Target.detachedFromTarget") {
    auto params = event.find("params");
    if (params == event.end() || !params->is_object()) return;
    auto sid = params->find("sessionId");
    if (sid == params->end() || !sid->is_string()) return;
    std::string session = sid->get<std::string>();
    // A crashed page keeps its session until the tab is replaced: a detach
    // of a tab's session that did not crash is the tab going away. (Frame
    // sessions come and go with their frames and stay as they were.)
    if (!dead_sessions_.contains(session)) {
      for (const auto& [target, attached] : target_sessions_) {
        if (attached == session) {
          closed_sessions_.insert(session);
          closed_targets_.insert(target);
          break;
        }
      }
    }
    // Every detached session is dead, whether it was a tab, a crashed page or a frame.
    dead_sessions_.insert(session);
    drop_session_targets(session);
    frame_targets_.forget_session(session);
    return;
  }
  if (method == "Page.javascriptDialogOpening") answer_javascript_dialog(event);
}

// Prompts are dismissed and every other dialog type accepted. The answer goes to the event's
// session, or browser-wide when the event has none. A notice records the dialog type, the trimmed
// message and the outcome.
void CdpConnection::answer_javascript_dialog(const Json& event) {
  std::string type = "dialog";
  std::string message;
  auto params = event.find("params");
  if (params != event.end() && params->is_object()) {
    if (auto t = params->find("type"); t != params->end() && t->is_string()) type = t->get<std::string>();
    if (auto m = params->find("message"); m != params->end() && m->is_string()) message = m->get<std::string>();
  }
  message = std::string(trim_unicode_space(message));
  std::optional<std::string> session;
  if (auto s = event.find("sessionId"); s != event.end() && s->is_string()) session = s->get<std::string>();
  const bool accept = type != "prompt";
  (void)send_command_nowait("Page.handleJavaScriptDialog", Json{{"accept", accept}},
                            session ? std::optional<std::string_view>(*session) : std::nullopt);
  const char* outcome = accept ? "accepted" : "dismissed";
  if (!message.empty())
    push_notice(fmt::format("the page opened a JavaScript {} saying \"{}\" and it was {}", type, message, outcome));
  else
    push_notice(fmt::format("the page opened a JavaScript {} and it was {}", type, outcome));
}

// A text already queued is not added twice; beyond kMaxNotices the oldest are dropped.
void CdpConnection::push_notice(std::string text) {
  if (std::find(notices_.begin(), notices_.end(), text) != notices_.end()) return;
  while (notices_.size() >= kMaxNotices) notices_.pop_front();
  notices_.push_back(std::move(text));
}

// Moves the notices out in arrival order and leaves the queue empty.
std::vector<std::string> CdpConnection::take_notices() {
  std::vector<std::string> out(std::make_move_iterator(notices_.begin()), std::make_move_iterator(notices_.end()));
  notices_.clear();
  return out;
}

// Never waits: reads at most `limit` messages that have already arrived. Events are handled only
// after reading stops, and a reply read here is not parked, only its discard mark removed.
void CdpConnection::drain_events(std::size_t limit) {
  if (!socket_ || limit == 0) return;
  std::vector<Json> kept;
  std::string text;
  for (std::size_t n = 0; n < limit; ++n) {
    auto got = socket_->read(std::nullopt, text);
    if (got == Socket::Read::WouldBlock) break;
    if (got == Socket::Read::Closed || got == Socket::Read::Failed) {
      disconnect();
      return;
    }
    if (got != Socket::Read::Message) continue;
    MessageHead head;
    if (!read_message_head(text, head)) continue;
    if (head.has_method) {
      if (head.method && is_routed_event(*head.method)) {
        if (auto event = parse_message(text)) kept.push_back(std::move(*event));
      }
    } else if (head.id) {
      // Nobody waits for it any more; its id must not stay behind.
      discarded_ids_.erase(*head.id);
    }
  }
  for (auto& event : kept) handle_event(std::move(event));
}

// Reads in slices of 1 µs to 60 ms until `duration` ends, parking replies and routing events. With
// a duration of 500 ms, a first 60 ms with nothing to read ends the pump after 60 ms.
void CdpConnection::pump_events(milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  std::string text;
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline || !socket_) return;
    auto slice = std::clamp<Clock::duration>(deadline - now, std::chrono::microseconds(1), milliseconds(60));
    auto got = socket_->read(now + slice, text);
    if (got == Socket::Read::Other) continue;
    // Silence or a broken socket ends the pump; a broken one is found and
    // replaced by the next command.
    if (got != Socket::Read::Message) return;
    MessageHead head;
    if (!read_message_head(text, head)) continue;
    if (head.has_method) route_event(std::move(text), head);
    else if (head.id) park_reply(*head.id, std::move(text));
  }
}

// Moves the matching events out and keeps the rest, both in their original order.
std::vector<Json> CdpConnection::take_events(std::string_view method, std::optional<std::string_view> session_id) {
  std::vector<Json> taken;
  std::deque<Json> rest;
  for (auto& e : events_) {
    if (event_matches(e, method, session_id)) taken.push_back(std::move(e));
    else rest.push_back(std::move(e));
  }
  events_ = std::move(rest);
  return taken;
}

// Drains up to 256 waiting messages so a crash that has already arrived is seen. The mark is
// erased, so each crash is reported once.
bool CdpConnection::take_crashed_target(std::string_view target_id) {
  drain_events(256);
  return crashed_targets_.erase(std::string(target_id)) > 0;
}

// Drains like take_crashed_target, but leaves the mark in place for later checks.
bool CdpConnection::target_closed(std::string_view target_id) {
  drain_events(256);
  return closed_targets_.contains(std::string(target_id));
}

// Removes every target attached under the session, and the session's navigation and stream
// tracking.
void CdpConnection::drop_session_targets(std::string_view session_id) {
  std::erase_if(target_sessions_, [&](const auto& kv) { return kv.second == session_id; });
  navigation_pending_.erase(std::string(session_id));
  open_streams_.erase(std::string(session_id));
}

// An untracked session gives an empty list; channel_runs below likewise gives an empty
// ChannelRuns.
std::vector<std::string> CdpConnection::open_event_streams(std::string_view session_id) const {
  auto it = open_streams_.find(std::string(session_id));
  return it == open_streams_.end() ? std::vector<std::string>() : it->second.ids();
}

ChannelRuns CdpConnection::channel_runs(std::string_view session_id) const {
  auto it = open_streams_.find(std::string(session_id));
  return it == open_streams_.end() ? ChannelRuns() : it->second.runs();
}

}  // namespace an::browser
