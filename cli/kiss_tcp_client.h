#pragma once
// A KISS-over-TCP client for the command line: connects, reads whatever arrives,
// and reconnects after a refused or lost connection until told to stop.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/endpoint.h"

namespace korvan::cli {

struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

struct Resolution {
  std::vector<ResolvedAddress> addresses;  // empty: error says why
  std::string error;
};

// getaddrinfo() for a TCP stream; it may take as long as the system's resolver does.
Resolution ResolveHost(const std::string& host, std::uint16_t port);

struct TcpClientHooks {
  std::function<bool()> stopRequested;                       // polled at least every 100 ms
  std::function<void(std::span<const std::uint8_t>)> bytes;  // every chunk as it arrives
  std::function<void(const std::string&)> state;             // told once per change of state
  std::function<void()> idle;                                // optional: about every 100 ms
  // Optional, ResolveHost by default. It runs on a helper thread, so a resolver that
  // never answers cannot keep a stop request waiting.
  std::function<Resolution(const std::string& host, std::uint16_t port)> resolve;
};

struct ClientEnd {
  bool unresolved = false;  // the host name did not resolve on the first try
  std::string error;
};

// Waits up to `delay`, running hooks.idle; true when a stop was requested meanwhile.
bool WaitOrStop(const TcpClientHooks& hooks, std::chrono::milliseconds delay);

// The read loop of a live source: waits for fd to be readable (running hooks.idle every
// 100 ms meanwhile) and lets readOnce take what is there, until readOnce says the source is
// lost (false, with why) or a stop is requested (then true).
using ReadOnce = std::function<bool(short revents, std::string& why)>;
bool ReadUntilLostOrStopped(int fd, const TcpClientHooks& hooks, const ReadOnce& readOnce, std::string& why);

// Resolves on a helper thread and waits for it, answering stop requests; nullopt when a
// stop came first.
std::optional<Resolution> ResolveOrStop(const Endpoint& endpoint, const TcpClientHooks& hooks);

// Runs until hooks.stopRequested() is true, or the very first name resolution fails
// (`first`, when given, is that resolution done by the caller).
// Later network errors, a failing resolution included, only change the state and lead
// to another try after retryDelay. Bytes the kernel received before a connection error
// are delivered before the error is told.
ClientEnd RunKissTcpClient(const Endpoint& endpoint, const TcpClientHooks& hooks,
                           std::chrono::milliseconds retryDelay = std::chrono::seconds(3),
                           std::optional<Resolution> first = std::nullopt);

}  // namespace korvan::cli
