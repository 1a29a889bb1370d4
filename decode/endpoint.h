#pragma once
// Where a KISS TCP stream comes from, as the user writes it and as we show it: one
// text form for the window and the command line.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

// The port TNCs and soundcard modems offer KISS over TCP on by default.
inline constexpr std::uint16_t kDefaultKissPort = 8001;

struct Endpoint {
  std::string host;  // a name or address; an IPv6 address without its brackets
  std::uint16_t port = kDefaultKissPort;
};

struct EndpointParse {
  bool ok = false;
  Endpoint endpoint;
  std::string error;  // when !ok: what is wrong, in words for the user
};

// "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT"; a missing port is kDefaultKissPort.
// Refused with a reason: an empty text, blanks or control characters anywhere, an
// IPv6 address without brackets, brackets around anything but an IPv6 address, and
// a port that is not a decimal number from 1 to 65535.
EndpointParse ParseEndpoint(std::string_view text);

// "host:port", with an IPv6 address in brackets ("[::1]:8001") so its colons are not
// taken for the port's.
std::string FormatEndpoint(std::string_view host, std::uint16_t port);
inline std::string FormatEndpoint(const Endpoint& e) { return FormatEndpoint(e.host, e.port); }

}  // namespace korvan
