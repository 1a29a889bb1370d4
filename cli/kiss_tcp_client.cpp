#include "cli/kiss_tcp_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

namespace korvan::cli {
namespace {

constexpr int kPollMs = 200;

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() { Reset(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string Name(const Endpoint& e) { return e.host + ":" + std::to_string(e.port); }

// Waits up to `delay`; true when a stop was requested meanwhile.
bool WaitOrStop(const TcpClientHooks& hooks, std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (hooks.stopRequested()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return hooks.stopRequested();
}

// One address: a non-blocking connect that keeps answering stop requests.
int ConnectTo(const addrinfo& a, const TcpClientHooks& hooks, std::string& error) {
  Socket s(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
  if (s.fd() < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::connect(s.fd(), a.ai_addr, a.ai_addrlen) == 0) return s.Release();
  if (errno != EINPROGRESS) {
    error = std::strerror(errno);
    return -1;
  }
  pollfd p{s.fd(), POLLOUT, 0};
  for (int waited = 0; waited < 10000; waited += kPollMs) {
    if (hooks.stopRequested()) {
      error = "stopped";
      return -1;
    }
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
    if (ready > 0) {
      int soError = 0;
      socklen_t len = sizeof soError;
      ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soError, &len);
      if (soError != 0) {
        error = std::strerror(soError);
        return -1;
      }
      return s.Release();
    }
  }
  error = "timed out";
  return -1;
}

int Connect(const Endpoint& endpoint, const TcpClientHooks& hooks, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (const int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0 && !hooks.stopRequested(); a = a->ai_next) {
    fd = ConnectTo(*a, hooks, error);
  }
  ::freeaddrinfo(found);
  return fd;
}

// Reads until the peer closes, an error, or a stop request; true when stopped.
bool ReadUntilLost(int fd, const TcpClientHooks& hooks, std::string& why) {
  std::uint8_t buffer[64 * 1024];
  pollfd p{fd, POLLIN, 0};
  while (!hooks.stopRequested()) {
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      hooks.bytes(std::span(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0) {
      why = "closed by the peer";
      return false;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      why = std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return Endpoint{std::string(host), static_cast<std::uint16_t>(value)};
}

void RunKissTcpClient(const Endpoint& endpoint, const TcpClientHooks& hooks, std::chrono::milliseconds retryDelay) {
  const std::string name = Name(endpoint);
  while (!hooks.stopRequested()) {
    hooks.state("connecting to " + name);
    std::string why;
    Socket socket(Connect(endpoint, hooks, why));
    if (socket.fd() >= 0) {
      hooks.state("connected to " + name);
      if (ReadUntilLost(socket.fd(), hooks, why)) return;
      hooks.state("connection to " + name + " lost (" + why + "); reconnecting");
    } else if (!hooks.stopRequested()) {
      hooks.state("cannot connect to " + name + " (" + why + "); retrying");
    }
    if (WaitOrStop(hooks, retryDelay)) return;
  }
}

}  // namespace korvan::cli
