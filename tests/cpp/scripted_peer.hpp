// A scripted DevTools peer for the unit tests: one loopback port that answers
// plain HTTP requests (the /json endpoints) and WebSocket upgrades, like the
// browser does. Every connection is served on a thread of its own.
//
//   ScriptedPeer peer;                       // listens on 127.0.0.1:peer.port()
//   peer.on_http([](const std::string& request) { return http_json(R"({"a":1})"); });
//   peer.on_websocket([](PeerSocket& ws) {   // one script per WebSocket connection, in order
//     auto cmd = ws.recv();                  // the next command, parsed
//     ws.send(reply_for(cmd, R"({"ok":true})"));
//   });
//
// answer_commands(ws, fn) answers every command with fn's result text.
// A script's end drops the TCP connection; ws.close() sends a close frame first.
// By default /json/version names this peer's own WebSocket URL and every other
// path answers "[]". Raw request heads are recorded in requests().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "lib/json.hpp"

namespace peer {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// A complete HTTP answer with a Content-Length.
inline std::string http_json(const std::string& body) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                     body.size(), body);
}

// The reply text for a command: {"id":<its id>,"result":<result>[,"sessionId":..]}.
inline std::string reply_for(const an::Json& command, const std::string& result_json) {
  std::string out = fmt::format("{{\"id\":{},\"result\":{}", command.at("id").get<std::uint64_t>(), result_json);
  if (command.contains("sessionId"))
    out += fmt::format(",\"sessionId\":{}", an::to_json_text(command["sessionId"]));
  return out + "}";
}

// The server end of one WebSocket connection, handed to a script.
class PeerSocket {
 public:
  explicit PeerSocket(websocket::stream<tcp::socket>& ws) : ws_(ws) {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
    ws_.auto_fragment(false);
    ws_.read_message_max(std::size_t{1} << 30);
  }
  // The next text message from the client, parsed (null when the client left).
  an::Json recv() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) return an::Json();
    return an::Json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
  }
  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  // One message in several frames.
  void send_fragments(const std::vector<std::string>& parts) {
    ws_.text(true);
    for (std::size_t i = 0; i < parts.size(); ++i) ws_.write_some(i + 1 == parts.size(), net::buffer(parts[i]));
  }
  void ping() { ws_.ping({}); }
  // The bytes of an unmasked text frame holding `payload`, for writing a
  // frame a few bytes at a time with write_bytes.
  static std::string frame_bytes(const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x81));
    const std::size_t n = payload.size();
    if (n < 126) {
      f.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
      f.push_back(static_cast<char>(126));
      f.push_back(static_cast<char>(n >> 8));
      f.push_back(static_cast<char>(n & 0xFF));
    } else {
      f.push_back(static_cast<char>(127));
      for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> s) & 0xFF));
    }
    return f + payload;
  }
  void write_bytes(std::string_view bytes) { net::write(ws_.next_layer(), net::buffer(bytes.data(), bytes.size())); }
  // A close frame; waits for the client's answer, so the client must be reading.
  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  // Drops the TCP connection without a close frame.
  void drop() {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }
  std::atomic<int> pongs{0};

 private:
  websocket::stream<tcp::socket>& ws_;
};

// Answers the client's commands until it leaves: `answer(command)` gives
// the result JSON text, or nothing to stop answering (the script then ends,
// which drops the connection). Target.attachToTarget gets session "S"
// unless `answer` says otherwise.
inline void answer_commands(PeerSocket& ws,
                            const std::function<std::optional<std::string>(const an::Json& command)>& answer) {
  for (;;) {
    an::Json cmd = ws.recv();
    if (cmd.is_null()) return;
    auto result = answer(cmd);
    if (!result) return;
    if (result->empty()) result = cmd.value("method", "") == "Target.attachToTarget" ? R"({"sessionId":"S"})" : "{}";
    ws.send(reply_for(cmd, *result));
  }
}

class ScriptedPeer {
 public:
  using HttpHandler = std::function<std::string(const std::string& request_head)>;
  using Script = std::function<void(PeerSocket&)>;

  ScriptedPeer() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    ws_url_ = fmt::format("ws://127.0.0.1:{}/devtools/browser/peer", port_);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedPeer() {
    stopping_ = true;
    beast::error_code ec;
    // Wake the blocking accept with a connection of our own.
    tcp::socket poke(ioc_);
    poke.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  std::uint16_t port() const { return port_; }
  const std::string& ws_url() const { return ws_url_; }
  void set_ws_url(std::string url) {
    std::lock_guard lk(mu_);
    ws_url_ = std::move(url);
  }
  void on_http(HttpHandler h) {
    std::lock_guard lk(mu_);
    http_ = std::move(h);
  }
  // Scripts are used in order, one per WebSocket connection; a connection
  // without a script is closed at once.
  void on_websocket(Script s) {
    std::lock_guard lk(mu_);
    scripts_.push_back(std::move(s));
  }
  std::vector<std::string> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  int websocket_connections() const { return ws_count_.load(); }
  // Waits until every script that started has returned.
  void wait_scripts_done() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(30), [&] { return running_ == 0; });
  }

 private:
  void accept_loop() {
    for (;;) {
      tcp::socket s(ioc_);
      beast::error_code ec;
      acceptor_.accept(s, ec);
      if (stopping_) return;
      if (ec) continue;
      std::lock_guard lk(mu_);
      ++running_;
      threads_.emplace_back([this, sock = std::move(s)]() mutable {
        serve(std::move(sock));
        std::lock_guard lk2(mu_);
        --running_;
        cv_.notify_all();
      });
    }
  }

  void serve(tcp::socket sock) {
    std::string head;
    beast::error_code ec;
    net::read_until(sock, net::dynamic_buffer(head), "\r\n\r\n", ec);
    if (ec) return;
    {
      std::lock_guard lk(mu_);
      requests_.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
    }
    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    parser.put(net::buffer(head), ec);
    if (!ec && websocket::is_upgrade(parser.get())) {
      Script script;
      {
        std::lock_guard lk(mu_);
        if (!scripts_.empty()) {
          script = std::move(scripts_.front());
          scripts_.pop_front();
        }
      }
      ++ws_count_;
      websocket::stream<tcp::socket> ws(std::move(sock));
      ws.accept(parser.get(), ec);
      if (ec) return;
      PeerSocket peer(ws);
      try {
        if (script) script(peer);
      } catch (const std::exception&) {
        // The client went away mid-script; nothing to report here.
      }
      // No closing handshake: the client may not be reading any more.
      peer.drop();
      return;
    }
    HttpHandler handler;
    std::string url;
    {
      std::lock_guard lk(mu_);
      handler = http_;
      url = ws_url_;
    }
    std::string answer;
    if (handler) answer = handler(head);
    else if (head.starts_with("GET /json/version "))
      answer = http_json(fmt::format("{{\"Browser\":\"Peer/1.0\",\"webSocketDebuggerUrl\":\"{}\"}}", url));
    else
      answer = http_json("[]");
    net::write(sock, net::buffer(answer), ec);
    sock.shutdown(tcp::socket::shutdown_send, ec);
    // Let the client read to the end before the socket goes.
    char sink[256];
    while (!ec) sock.read_some(net::buffer(sink), ec);
  }

  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string ws_url_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> ws_count_{0};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
  HttpHandler http_;
  std::deque<Script> scripts_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

}  // namespace peer
