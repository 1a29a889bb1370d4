#pragma once
// A KISS-over-TCP client for the command line: connects, reads whatever arrives,
// and reconnects after a refused or lost connection until told to stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvan::cli {

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// "HOST:PORT" or "[IPv6]:PORT"; nullopt for anything else (no port, port 0 or > 65535).
std::optional<Endpoint> ParseEndpoint(std::string_view text);

struct TcpClientHooks {
  std::function<bool()> stopRequested;                       // polled at least every 200 ms
  std::function<void(std::span<const std::uint8_t>)> bytes;  // every chunk as it arrives
  std::function<void(const std::string&)> state;             // "connected to …", "connection lost …"
};

// Runs until hooks.stopRequested() is true. Never throws; network errors only
// change the state and lead to another try after retryDelay.
void RunKissTcpClient(const Endpoint& endpoint, const TcpClientHooks& hooks,
                      std::chrono::milliseconds retryDelay = std::chrono::seconds(3));

}  // namespace korvan::cli
