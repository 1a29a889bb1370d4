/*
 * Connects to a KISS TCP server, hands what arrives to hooks.bytes, and reconnects after failures
 * until a stop is requested; it also provides the waiting, polling and resolving helpers the
 * serial client shares. RunKissTcpClient takes the caller's first resolution or runs
 * ResolveOrStop, which resolves on a detached thread. It tries each address with ConnectTo, then
 * reads through ReadUntilLost, built on ReadUntilLostOrStopped. A connection that reports an error
 * at once is still drained with ReadQueued, so its bytes come before the error is told. Every wait
 * is cut into 50 or 100 ms steps, so stopRequested is checked and hooks.idle runs between them.
 */
#include "cli/kiss_tcp_client.h"

#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "decode/dead_peer.h"

namespace korvan::cli {
namespace {

// poll() timeout. It bounds how long a stop request waits during reads and connects, and it is the
// step of the connect limit: 10000 / 100 gives at most 100 polls.
constexpr int kPollMs = 100;
constexpr std::size_t kReadBytes = 64 * 1024;

// Owns a descriptor. Reset closes the one it holds before taking the new one.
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

 private:
  int fd_;
};

void Idle(const TcpClientHooks& hooks) {
  if (hooks.idle) hooks.idle();
}

// The resolver runs on a thread of its own that is left behind if a stop comes first:
// getaddrinfo() cannot be interrupted, and a hung resolver must not hold the program.
struct PendingResolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Resolution result;
};

}  // namespace

// Sleeps in 50 ms steps: a 3000 ms delay gives about 60 stop checks. The check after the deadline
// catches a stop that came during the last sleep. A zero delay skips the loop and only checks for
// a stop.
bool WaitOrStop(const TcpClientHooks& hooks, std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (hooks.stopRequested()) return true;
    Idle(hooks);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return hooks.stopRequested();
}

bool ReadUntilLostOrStopped(int fd, const TcpClientHooks& hooks, const ReadOnce& readOnce, std::string& why) {
  pollfd p{fd, POLLIN, 0};
  while (!hooks.stopRequested()) {
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0) {
      // An interrupting signal is not a loss; any other poll() failure ends the loop with its
      // reason.
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    if (ready == 0) {
      Idle(hooks);
      continue;
    }
    // readOnce runs whenever revents is set, including POLLHUP or POLLERR alone. Those flags are
    // reported even though only POLLIN was asked for. True is returned only after a stop.
    if (!readOnce(p.revents, why)) return false;
  }
  return true;
}

std::optional<Resolution> ResolveOrStop(const Endpoint& endpoint, const TcpClientHooks& hooks) {
  auto pending = std::make_shared<PendingResolution>();
  // The resolver function, host and port are captured by value, so the thread never refers to the
  // caller's endpoint or hooks after a return.
  auto resolve = hooks.resolve ? hooks.resolve : ResolveHost;
  std::thread([pending, resolve, host = endpoint.host, port = endpoint.port] {
    Resolution result = resolve(host, port);
    const std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->finished = true;
    pending->done.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  // wait_for returns false after 50 ms with finished still unset. The lock is released while
  // stopRequested and idle run, so the resolver can store its result meanwhile.
  while (!pending->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return pending->finished; })) {
    lock.unlock();
    const bool stop = hooks.stopRequested();
    if (!stop) Idle(hooks);
    lock.lock();
    // finished is checked again after relocking. A result that arrived during the unlock is used
    // despite the stop: the predicate then holds and the loop ends.
    if (stop && !pending->finished) return std::nullopt;
  }
  return std::move(pending->result);
}

namespace {

// One Attempt serves all addresses of a try; ConnectTo resets its socket and error each time.
struct Attempt {
  Socket socket;      // the socket, also when the connection failed after it was made
  std::string error;  // why it failed; empty when connected
};

// One address: a non-blocking connect that keeps answering stop requests.
void ConnectTo(const ResolvedAddress& a, const TcpClientHooks& hooks, Attempt& attempt) {
  // The socket is non-blocking, so connect() answers EINPROGRESS instead of waiting.
  attempt.socket.Reset(::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol));
  attempt.error.clear();
  if (attempt.socket.fd() < 0 || !WatchForDeadPeer(attempt.socket.fd(), attempt.error)) {
    // errno is taken only when socket() itself failed; otherwise the reason WatchForDeadPeer left
    // stays. The socket is closed either way, which tells the caller to try the next address.
    if (attempt.socket.fd() < 0) attempt.error = std::strerror(errno);
    attempt.socket.Reset();
    return;
  }
  if (::connect(attempt.socket.fd(), reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) return;
  // A connect error other than EINPROGRESS keeps the socket open, with the reason set. The
  // caller's ReadQueued then usually finds nothing and treats the address as failed.
  if (errno != EINPROGRESS) {
    attempt.error = std::strerror(errno);
    return;
  }
  pollfd p{attempt.socket.fd(), POLLOUT, 0};
  for (int waited = 0; waited < 10000; waited += kPollMs) {
    if (hooks.stopRequested()) {
      attempt.error = "stopped";
      return;
    }
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) {
      attempt.error = std::strerror(errno);
      return;
    }
    if (ready > 0) {
      // An error here may also be a reset that came after the connection was made and
      // data had arrived: the caller still reads what is queued.
      int soError = 0;
      socklen_t len = sizeof soError;
      // SO_ERROR gives the connect's outcome. If getsockopt itself fails, its own errno stands in
      // as the outcome.
      if (::getsockopt(attempt.socket.fd(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
      if (soError != 0) attempt.error = std::strerror(soError);
      return;
    }
    Idle(hooks);
  }
  // The socket stays open here too, so the caller still reads whatever is queued.
  attempt.error = "timed out";
}

// Delivers what the kernel has queued for the socket without waiting; how many bytes.
std::size_t ReadQueued(int fd, const TcpClientHooks& hooks) {
  std::vector<std::uint8_t> buffer(kReadBytes);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      hooks.bytes(std::span(buffer.data(), static_cast<std::size_t>(n)));
      total += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return total;
    }
  }
}

// Reads until the peer closes, an error, or a stop request; true when stopped. The
// kernel hands out queued bytes before it reports an error, so none are lost.
bool ReadUntilLost(int fd, const TcpClientHooks& hooks, std::string& why) {
  std::vector<std::uint8_t> buffer(kReadBytes);
  return ReadUntilLostOrStopped(
      fd, hooks,
      [&](short, std::string& lost) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
          hooks.bytes(std::span(buffer.data(), static_cast<std::size_t>(n)));
        } else if (n == 0) {
          lost = "closed by the peer";
          return false;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          lost = ConnectionErrorText(errno);
          return false;
        }
        return true;
      },
      why);
}

}  // namespace

// AF_UNSPEC asks for IPv4 and IPv6 alike; the port is given to getaddrinfo as a decimal service
// string.
Resolution ResolveHost(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  Resolution result;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    // EAI_SYSTEM means the reason is in errno rather than in gai_strerror.
    result.error = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return result;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // An address too long for sockaddr_storage is skipped, since memcpy would overrun it.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress r;
    r.family = a->ai_family;
    r.socktype = a->ai_socktype;
    r.protocol = a->ai_protocol;
    std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
    r.length = a->ai_addrlen;
    result.addresses.push_back(r);
  }
  ::freeaddrinfo(found);
  // error is set exactly when no address was kept, whether getaddrinfo failed or every address was
  // skipped.
  if (result.addresses.empty()) result.error = "no address";
  return result;
}

ClientEnd RunKissTcpClient(const Endpoint& endpoint, const TcpClientHooks& hooks, std::chrono::milliseconds retryDelay,
                           std::optional<Resolution> first) {
  const std::string name = FormatEndpoint(endpoint);
  // Whole seconds, at least 1, as in the serial client.
  const std::string retrying =
      "retrying every " + std::to_string(std::max<long long>(1, retryDelay.count() / 1000)) + " s";
  bool everResolved = false;
  int attempts = 0;         // since the last connection
  std::string lastFailure;  // told already; a repeat of it is not told again
  hooks.state("connecting to " + name);
  while (!hooks.stopRequested()) {
    ++attempts;
    // first serves only the first try; it is moved out and reset, so every later try resolves
    // afresh.
    std::optional<Resolution> resolution = std::move(first);
    first.reset();
    if (!resolution) resolution = ResolveOrStop(endpoint, hooks);
    // nullopt means a stop came during resolution.
    if (!resolution) return {};
    // Starts as the resolution's error, which is empty when addresses came back. Each failed
    // address overwrites it, so the last address's reason is the one told.
    std::string failure = resolution->error;
    // Only a resolution failure before any success ends the run, with unresolved set. Once a name
    // has resolved, later failures lead to a retry like any network error.
    if (resolution->addresses.empty() && !everResolved) {
      return {true, "cannot resolve '" + endpoint.host + "': " + resolution->error};
    }
    everResolved = everResolved || !resolution->addresses.empty();

    Attempt attempt;
    for (const ResolvedAddress& address : resolution->addresses) {
      if (hooks.stopRequested()) return {};
      ConnectTo(address, hooks, attempt);
      // No socket, or a stop during connect, moves on to the next address; the stop itself is
      // caught before the next address or after the loop.
      if (attempt.socket.fd() < 0 || attempt.error == "stopped") {
        failure = attempt.error;
        continue;
      }
      if (!attempt.error.empty()) {
        // Refused, or reset before we looked: what arrived in between is still the stream's.
        const std::string why = attempt.error;
        // Example: the server sends 200 bytes and resets before poll sees the socket writable.
        // ReadQueued delivers the 200 bytes, then "connected" and "lost" are told in that order.
        // With nothing queued, the address counts as failed.
        if (ReadQueued(attempt.socket.fd(), hooks) == 0) {
          failure = why;
          continue;
        }
        hooks.state("connected to " + name);
        hooks.state("connection to " + name + " lost (" + why + "); " + retrying);
      } else {
        hooks.state("connected to " + name + (attempts > 1 ? " (attempt " + std::to_string(attempts) + ")" : ""));
        std::string why;
        if (ReadUntilLost(attempt.socket.fd(), hooks, why)) return {};
        hooks.state("connection to " + name + " lost (" + why + "); " + retrying);
      }
      // After any connection the attempt count and the remembered failure are cleared, so the next
      // failure is told even if its reason repeats.
      attempts = 0;
      failure.clear();
      lastFailure.clear();
      // After a connection ends, the remaining addresses are not tried; the next try waits
      // retryDelay and resolves again.
      break;
    }
    // Checked before telling a failure, so a "stopped" reason is never told.
    if (hooks.stopRequested()) return {};
    if (!failure.empty() && failure != lastFailure) {
      hooks.state("cannot connect to " + name + " (" + failure + "); " + retrying + " (attempt " +
                  std::to_string(attempts) + ")");
      lastFailure = failure;
    }
    if (WaitOrStop(hooks, retryDelay)) return {};
  }
  return {};
}

}  // namespace korvan::cli
