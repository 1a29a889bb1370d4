#pragma once
// A small HTTP server of the test's own on 127.0.0.1: it answers each request with the next
// reply of its script (200 once the script is used up) and keeps every request's path and body.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace korvan::testing {

class HttpServer {
 public:
  struct Reply {
    Reply(int status) : status(status) {}  // NOLINT: a script is mostly bare statuses
    Reply(int status, std::string headers) : status(status), headers(std::move(headers)) {}
    int status;
    std::string headers;  // extra header lines, each ending in \r\n
    // The answer comes only this long after the request was read (a slow server).
    std::chrono::milliseconds delay{0};
  };

  explicit HttpServer(std::vector<Reply> script = {}, std::uint16_t port = 0)
      : listener_(port), script_(std::move(script)), thread_([this] { Serve(); }) {}
  ~HttpServer() {
    stop_ = true;
    thread_.join();
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const { return listener_.Port(); }
  std::vector<std::string> Bodies() const {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> Paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Answer(client);
      ::close(client);
    }
  }
  // One request per connection (the client's Connection header aside, we close after it).
  void Answer(int client) {
    std::string request;
    char buffer[4096];
    std::size_t bodyAt = std::string::npos, length = 0;
    while (bodyAt == std::string::npos || request.size() < bodyAt + length) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
      if (bodyAt == std::string::npos && request.find("\r\n\r\n") != std::string::npos) {
        bodyAt = request.find("\r\n\r\n") + 4;
        const std::size_t field = request.find("Content-Length: ");
        length = field < bodyAt ? std::stoul(request.substr(field + 16)) : 0;
      }
    }
    Reply reply = 200;
    {
      const std::lock_guard lock(mutex_);
      if (answered_ < script_.size()) reply = script_[answered_];
      ++answered_;
      bodies_.push_back(request.substr(bodyAt, length));
      const std::size_t path = request.find(' ') + 1;
      paths_.push_back(request.substr(path, request.find(' ', path) - path));
    }
    for (const auto until = std::chrono::steady_clock::now() + reply.delay;
         !stop_ && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n" + reply.headers +
                             "Content-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
  }

  LoopbackListener listener_;
  std::vector<Reply> script_;
  std::size_t answered_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_, paths_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace korvan::testing
