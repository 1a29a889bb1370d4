/*
 * Serves one byte stream to many TCP clients without ever blocking. Listen opens a single
 * nonblocking listener. Broadcast queues each chunk into every client's pending string and then
 * calls Service, which accepts waiting connections, reads and discards what clients send, and
 * pushes queued bytes with nonblocking sends. Clients live in one vector and leave it only through
 * Drop, so Flush and StillOpen work out their own index from the client's address and return false
 * once the client is gone. Each connection, refusal and drop becomes a line in news_, which
 * TakeNews hands out and empties.
 */
#include "decode/kiss_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "decode/endpoint.h"
#include "decode/kiss.h"

namespace korvan {
namespace {

// Bounds what the kernel keeps for one client, so falling behind shows in our backlog soon.
constexpr int kClientSendBuffer = 64 * 1024;

// Turns an accepted or bound address into host and port text for messages; a family other than
// IPv4 or IPv6 keeps the "?" host and port 0.
std::string AddressText(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
  }
  return FormatEndpoint(host, port);
}

// Plural(1, "client", "clients") gives "1 client"; Plural(3, ...) gives "3 clients".
std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

ServeAddressParse ParseServeAddress(std::string_view text) {
  ServeAddressParse result;
  std::string_view portText = text;
  // The last colon splits host from port, so "[::1]:8002" gives host "::1" and port 8002. A bare
  // "8002" keeps ServeAddress's default host.
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      result.error = "an IPv6 address goes in brackets: [::1]:PORT";
      return result;
    }
    if (host.empty()) {
      result.error = "the host before ':' is empty";
      return result;
    }
    result.address.host = host;
    portText = text.substr(colon + 1);
  }
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars must consume the whole text: "80x" stops at 'x' and "" parses nothing, so both are
  // refused; "70000" parses but fails the range check.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    result.error = "the port must be a number from 0 (any free one) to 65535";
    return result;
  }
  result.address.port = static_cast<std::uint16_t>(port);
  result.ok = true;
  return result;
}

KissServer::~KissServer() {
  for (Client& client : clients_) ::close(client.fd);
  if (listener_ >= 0) ::close(listener_);
}

bool KissServer::Listen(const ServeAddress& where, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(where.port);
  if (const int rc = ::getaddrinfo(where.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error =
        "cannot serve KISS on '" + where.host + "': " + (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    return false;
  }
  // Preset so that an empty address list still reports "no address"; each failed bind or listen
  // overwrites it with the latest errno text.
  error = "cannot serve KISS on " + FormatEndpoint(where.host, where.port) + ": no address";
  // The loop stops at the first address that binds and listens, because listener_ is then set;
  // later addresses are never tried.
  for (const addrinfo* a = found; a != nullptr && listener_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
      error = "cannot serve KISS on " + FormatEndpoint(where.host, where.port) + ": " + std::strerror(errno);
      ::close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    listener_ = fd;
    name_ = AddressText(bound);
  }
  ::freeaddrinfo(found);
  if (listener_ < 0) return false;
  error.clear();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // Lowers the client limit to the open-file limit minus kDescriptorsKept, never below 1. With a
    // limit of 100, room is -28 and one client is still allowed.
    const auto room = static_cast<long long>(limit.rlim_cur) - kDescriptorsKept;
    if (room < clientLimit_) {
      clientLimit_ = static_cast<int>(std::max(room, 1LL));
      news_.push_back("serving at most " + Plural(clientLimit_, "KISS client", "KISS clients") +
                      ": the descriptor limit (ulimit -n) is " + std::to_string(limit.rlim_cur) + ", and " +
                      std::to_string(kDescriptorsKept) + " are kept for the session's own files and connections");
    }
  }
  return true;
}

void KissServer::Accept() {
  // Accepts until accept4 fails, which on the nonblocking listener happens as soon as no
  // connection is waiting.
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (Clients() >= clientLimit_) {
      // Closed at once, so it knows; told once until a place is free again.
      ::close(fd);
      // full_ lets only the first refused client produce a message; later ones are just counted in
      // refusedSinceFull_, which Drop reports once a place frees up.
      if (!full_) {
        news_.push_back("KISS client " + AddressText(peer) +
                        " refused: " + Plural(clientLimit_, "client is", "clients are") +
                        " served at most (--serve-kiss-clients); more are refused until one leaves");
      }
      full_ = true;
      ++refusedSinceFull_;
      continue;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof kClientSendBuffer);
    const auto now = std::chrono::steady_clock::now();
    Client client;
    client.fd = fd;
    client.name = AddressText(peer);
    // Both clocks start at accept time, so the stall check and the input refill count from the
    // connection, not from the clock's epoch.
    client.lastProgress = client.lastInput = now;
    clients_.push_back(std::move(client));
    news_.push_back("KISS client " + clients_.back().name + " connected (" + Plural(Clients(), "client", "clients") +
                    ")");
  }
}

// Sends from sentFrom until the socket would block. EINTR retries; a zero return or any other
// error drops the client.
bool KissServer::Flush(Client& client) {
  while (client.sentFrom < client.pending.size()) {
    const ssize_t n = ::send(client.fd, client.pending.data() + client.sentFrom,
                             client.pending.size() - client.sentFrom, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      client.sentFrom += static_cast<std::size_t>(n);
      client.lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The index comes from the client's address, which works because client refers into clients_.
    // After Drop the reference is dangling, hence the immediate return.
    Drop(static_cast<std::size_t>(&client - clients_.data()),
         n < 0 ? "lost (" + std::string(std::strerror(errno)) + ")" : "closed the connection");
    return false;
  }
  // Emptying the queue also refreshes lastProgress, so a client with nothing waiting is never
  // counted as stalled.
  if (client.sentFrom == client.pending.size()) {
    client.pending.clear();
    client.sentFrom = 0;
    client.lastProgress = std::chrono::steady_clock::now();
    return true;
  }
  // Sent bytes are dropped from the front once they are the larger part.
  if (client.sentFrom > client.pending.size() / 2) {
    // Example: with 1000 pending bytes and sentFrom 600 (more than 500), the first 600 are erased
    // and sentFrom becomes 0; at sentFrom 400 nothing moves.
    client.pending.erase(0, client.sentFrom);
    client.sentFrom = 0;
  }
  const std::size_t behind = client.pending.size() - client.sentFrom;
  const auto index = static_cast<std::size_t>(&client - clients_.data());
  // behind counts only unsent bytes. The backlog is checked before the stall, so a client that
  // took bytes recently is still dropped if it is too far behind.
  if (behind > kClientBacklogLimit) {
    Drop(index, "dropped: it fell more than " + std::to_string(kClientBacklogLimit / 1024) + " KiB behind");
    return false;
  }
  // lastProgress advances only on a positive send or an emptied queue, so a client that takes
  // nothing for kClientStallLimit while bytes wait is dropped.
  if (std::chrono::steady_clock::now() - client.lastProgress > kClientStallLimit) {
    Drop(index, "dropped: it took no bytes for " + std::to_string(kClientStallLimit.count()) + " s");
    return false;
  }
  return true;
}

// A client may send frames to transmit; there is no transmitter here, so they are read and
// dropped, which is also how a client that went away is noticed. One read per turn, and a
// client that sends more than a KISS client would is dropped: its bytes cost us time.
bool KissServer::StillOpen(Client& client) {
  char sink[4096];
  const auto index = static_cast<std::size_t>(&client - clients_.data());
  ssize_t n = 0;
  do {
    n = ::recv(client.fd, sink, sizeof sink, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Would-block means the client is alive and has sent nothing; a return of 0 below is the peer
  // closing the connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) {
    Drop(index, n == 0 ? "closed the connection" : "lost (" + std::string(std::strerror(errno)) + ")");
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - client.lastInput).count();
  client.lastInput = now;
  // Works as a token bucket: the allowance refills at kClientInputPerSecond since the last read,
  // capped at kClientInputAllowance, and each read spends its byte count. From 65536, a 4096-byte
  // read leaves 61440; four quiet seconds restore it to 65536.
  client.inputAllowance = std::min<double>(
      kClientInputAllowance, client.inputAllowance + seconds * static_cast<double>(kClientInputPerSecond));
  client.inputAllowance -= static_cast<double>(n);
  if (client.inputAllowance < 0) {
    Drop(index, "dropped: it sent more than " + std::to_string(kClientInputAllowance / 1024) +
                    " KiB, which is not transmitted");
    return false;
  }
  return true;
}

// Closes and erases the client, so each later client moves down one index and the caller must not
// touch the erased one. A drop while full_ is set reopens the server and reports the refusal
// count.
void KissServer::Drop(std::size_t index, const std::string& why) {
  ::close(clients_[index].fd);
  // Copied because erase destroys the element holding the name.
  const std::string name = clients_[index].name;
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
  news_.push_back("KISS client " + name + " " + why + " (" + Plural(Clients(), "client", "clients") + " left)");
  if (full_) {
    news_.push_back("KISS clients are taken again (" + Plural(static_cast<int>(refusedSinceFull_), "was", "were") +
                    " refused meanwhile)");
    full_ = false;
    refusedSinceFull_ = 0;
  }
}

void KissServer::Service() {
  if (listener_ < 0) return;
  Accept();
  // i advances only when the client stays, since after a drop the next client has moved into slot
  // i. StillOpen runs first, so a closed peer is noticed before anything is sent to it.
  for (std::size_t i = 0; i < clients_.size();) {
    if (StillOpen(clients_[i]) && Flush(clients_[i])) ++i;
  }
}

void KissServer::Broadcast(std::span<const std::uint8_t> bytes) {
  // Whoever is connected by now gets these bytes.
  if (listener_ >= 0) Accept();
  const std::string_view chunk(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (Client& client : clients_) {
    if (client.inStream) {
      client.pending.append(chunk);
      continue;
    }
    // A FEND closes a frame or opens one: either way a KISS reader starts a frame there.
    if (const std::size_t fend = chunk.find(static_cast<char>(kiss::FEND)); fend != std::string_view::npos) {
      client.pending.append(chunk.substr(fend));
      client.inStream = true;
    }
  }
  // Sends at once rather than leaving the new bytes until the caller's next Service.
  Service();
}

void KissServer::Drain(const std::function<bool()>& giveUp) {
  const auto waiting = [this] {
    return std::any_of(clients_.begin(), clients_.end(), [](const Client& c) { return c.sentFrom < c.pending.size(); });
  };
  // Services first, then polls every 5 ms while any client has unsent bytes and giveUp() is false.
  // Drops still apply meanwhile, so a stuck client's removal also ends the wait.
  for (Service(); waiting() && !giveUp(); Service()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<std::string> KissServer::TakeNews() {
  std::vector<std::string> news;
  // The swap hands over the collected lines and leaves news_ empty for the next events.
  news.swap(news_);
  return news;
}

}  // namespace korvan
