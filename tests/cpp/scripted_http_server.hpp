// A plain-HTTP server on 127.0.0.1 for the unit tests of the HTTPS client: it
// records every request it reads and answers from a queue of raw replies, with
// delays, stalls and early closes, so that each transport failure can be
// produced on purpose.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace an::test {

// Bytes go out verbatim, so broken or truncated replies can be queued.
struct RawReply {
  std::string bytes;                  // status line, headers and body as sent
  std::chrono::milliseconds delay{0}; // before the first byte
  // With drip set, split only decides how many bytes go out at once before dripping starts.
  std::size_t split = std::string::npos;  // send this many bytes, then pause
  std::chrono::milliseconds pause{0};
  std::chrono::milliseconds drip{0};  // send byte by byte (after `split`) with this gap
  bool close = false;                 // close the connection after the reply
  // Such a reply also ends the connection once it is sent.
  bool read_body = true;              // false: read only the head, never the body
};

struct SeenRequest {
  std::string head;  // request line and headers
  std::string body;
  // Numbered from 1 per accepted connection, so tests can tell keep-alive reuse from a new
  // connection.
  int connection = 0;
};

// The reason phrase is always "X", and each extra header must end in CRLF; http_reply(200, "ok")
// gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\nok".
inline RawReply http_reply(int status, std::string body, std::string extra_headers = "") {
  RawReply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + extra_headers + "\r\n" + body;
  return r;
}

class ScriptedHttpServer {
 public:
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back.
  ScriptedHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  // The accept thread is joined before the workers, so workers_ can no longer grow while they are
  // joined.
  ~ScriptedHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : workers_) t.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/v1") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void push(RawReply r) {
    std::lock_guard l(m_);
    replies_.push_back(std::move(r));
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard l(m_);
    return seen_;
  }

 private:
  // The 100 ms poll timeout lets the loop notice stop_ without a new connection.
  void accept_loop() {
    int n = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int id = ++n;
      workers_.emplace_back([this, c, id] { serve(c, id); });
    }
  }

  // Returns true after one chunk, and false on peer close, error or stop.
  bool read_more(int c, std::string& buf) {
    char tmp[65536];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r == 0) continue;
      ssize_t got = ::recv(c, tmp, sizeof tmp, 0);
      if (got <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(got));
      return true;
    }
    return false;
  }

  // Gives up quietly on error, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  void send_all(int c, const char* d, std::size_t n) {
    while (n) {
      ssize_t w = ::send(c, d, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      d += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  // Sleeping in 10 ms steps keeps long delays from holding up the destructor.
  void sleep_for(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Replies are taken from the shared queue in the order requests finish their heads, across all
  // connections; an empty queue gives a 500 reply.
  void serve(int c, int id) {
    std::string buf;
    while (!stop_) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!read_more(c, buf)) { ::close(c); return; }
      SeenRequest req;
      // The head keeps the CRLF of its last header, and the erase also drops the blank line.
      req.head = buf.substr(0, end + 2);
      req.connection = id;
      buf.erase(0, end + 4);
      std::size_t length = 0;
      {
        std::string lower;
        for (char ch : req.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Matching after a CRLF anchors the header at a line start; 17 is the length of
        // "\r\ncontent-length:", and stoul skips the space after the colon.
        auto p = lower.find("\r\ncontent-length:");
        if (p != std::string::npos) length = std::stoul(lower.substr(p + 17));
      }
      RawReply reply = http_reply(500, "no reply queued");
      {
        std::lock_guard l(m_);
        if (!replies_.empty()) {
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
      }
      if (reply.read_body) {
        while (buf.size() < length)
          if (!read_more(c, buf)) { ::close(c); return; }
        req.body = buf.substr(0, length);
        buf.erase(0, length);
      }
      {
        std::lock_guard l(m_);
        seen_.push_back(req);
      }
      sleep_for(reply.delay);
      const std::string& b = reply.bytes;
      if (reply.drip.count()) {
        // For example, split 10 on a 30-byte reply sends 10 bytes at once, then 20 single bytes,
        // each followed by the drip gap.
        std::size_t first = reply.split < b.size() ? reply.split : 0;
        send_all(c, b.data(), first);
        for (std::size_t i = first; i < b.size(); ++i) {
          send_all(c, &b[i], 1);
          sleep_for(reply.drip);
        }
      } else if (reply.split < b.size()) {
        send_all(c, b.data(), reply.split);
        sleep_for(reply.pause);
        send_all(c, b.data() + reply.split, b.size() - reply.split);
      } else {
        send_all(c, b.data(), b.size());
      }
      // Otherwise the loop waits for the next request on the same connection.
      if (reply.close || !reply.read_body) break;
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  // Guards replies_ and seen_, which the test thread and the workers both touch.
  std::mutex m_;
  std::deque<RawReply> replies_;
  std::vector<SeenRequest> seen_;
};

}  // namespace an::test
