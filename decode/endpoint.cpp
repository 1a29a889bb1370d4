/*
 * Turns the user's HOST[:PORT] text into an Endpoint, or refuses it with a message that quotes the
 * text, and writes an endpoint back in that form. ParseEndpoint splits the bracketed and
 * unbracketed forms apart first, then checks host and port the same way for both. FormatEndpoint
 * brackets any host holding a colon, so an IPv6 address's colons are not read as the port's.
 */
#include "decode/endpoint.h"

#include <algorithm>
#include <charconv>

namespace korvan {
namespace {

// The result keeps ok false and an empty endpoint; only the error is set.
EndpointParse Refuse(std::string error) {
  EndpointParse result;
  result.error = std::move(error);
  return result;
}

bool HasBlankOrControl(std::string_view text) {
  // Bytes up to 0x20 take in the space and every C0 control; 0x7F is DEL. Bytes above 0x7F pass.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

}  // namespace

EndpointParse ParseEndpoint(std::string_view text) {
  if (text.empty()) return Refuse("an empty text is no HOST[:PORT]");
  const std::string quoted = "'" + std::string(text) + "'";
  // A blank at either end is most often a copy-and-paste slip; the name it leaves would
  // then fail later with a far less helpful message.
  if (HasBlankOrControl(text)) return Refuse(quoted + " holds a blank or control character");

  std::string_view host;
  std::string_view port;
  bool portGiven = false;
  // For "[::1]:8001", close is 4, host "::1", rest ":8001" and port "8001".
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return Refuse(quoted + " lacks the closing ']'");
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Refuse(quoted + ": only ':PORT' may follow ']'");
      port = rest.substr(1);
      portGiven = true;
    }
    // "[example]" is refused here, and the message offers "example" as the text to write instead.
    if (host.find(':') == std::string_view::npos) {
      return Refuse(quoted + ": brackets are only for IPv6 addresses; write " + std::string(host) +
                    (portGiven ? ":" + std::string(port) : std::string()));
    }
  } else {
    const auto colon = text.find(':');
    // A second colon without brackets means a bare IPv6 address such as "::1", which is refused.
    // With no colon at all, substr(0, npos) below keeps the whole text as the host.
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      return Refuse(quoted + ": an IPv6 address goes in brackets, as in [::1]:" + std::to_string(kDefaultKissPort));
    }
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      portGiven = true;
    }
  }
  // Reached by ":8001" or "[]".
  if (host.empty()) return Refuse(quoted + " names no host");
  if (host.find_first_of("[]") != std::string_view::npos) return Refuse(quoted + " has a stray bracket");

  Endpoint endpoint{std::string(host), kDefaultKissPort};
  if (portGiven) {
    unsigned value = 0;
    // from_chars refuses a sign or blank, and overflow sets ec. The end check refuses trailing
    // text such as "80x", and the empty check refuses a bare "host:".
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      return Refuse(quoted + ": the port must be a number from 1 to 65535");
    }
    endpoint.port = static_cast<std::uint16_t>(value);
  }
  EndpointParse result;
  result.ok = true;
  result.endpoint = std::move(endpoint);
  return result;
}

std::string FormatEndpoint(std::string_view host, std::uint16_t port) {
  std::string text;
  if (host.find(':') != std::string_view::npos) {
    text += '[';
    text += host;
    text += ']';
  } else {
    text += host;
  }
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace korvan
