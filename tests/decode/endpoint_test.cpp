/*
 * Checks that ParseEndpoint turns HOST, HOST:PORT and bracketed IPv6 texts into a host and port,
 * and uses kDefaultKissPort when no port is given. It also checks that each refused text gives an
 * error naming why. FormatEndpoint is checked to put IPv6 hosts in brackets, so that its output
 * parses back to the same host and port.
 */
#include "decode/endpoint.h"

#include <gtest/gtest.h>

namespace korvan {
namespace {

// The fe80::1%eth0 case shows that a zone suffix after '%' stays part of the host, and 65535 is
// accepted as the top port.
TEST(Endpoint, AcceptedTextsGiveHostAndPort) {
  const struct {
    const char* text;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:8100", "127.0.0.1", 8100},           {"localhost", "localhost", kDefaultKissPort},
      {"tnc.example.org:1", "tnc.example.org", 1},     {"[::1]:37081", "::1", 37081},
      {"[fe80::1%eth0]:65535", "fe80::1%eth0", 65535}, {"[::1]", "::1", kDefaultKissPort},
  };
  for (const auto& c : cases) {
    const EndpointParse parsed = ParseEndpoint(c.text);
    // ASSERT ends the whole test at the first refused text, because host and port mean nothing for
    // a failed parse.
    ASSERT_TRUE(parsed.ok) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.endpoint.host, c.host) << c.text;
    EXPECT_EQ(parsed.endpoint.port, c.port) << c.text;
  }
}

// Each reason is only a fragment the error must contain. Brackets around an IPv4 address or a name
// are refused. A port must be plain digits from 1 to 65535, so an empty port, a sign, a suffix, 0
// or 65536 all fail.
TEST(Endpoint, RefusedTextsSayWhy) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {" 127.0.0.1:8001", "blank"},
      {"127.0.0.1:8001 ", "blank"},
      {"tnc\t:8001", "blank"},
      {"[127.0.0.1]:8001", "only for IPv6"},
      {"[tnc]", "only for IPv6"},
      {"::1:8001", "in brackets"},
      {"[::1:8001", "closing ']'"},
      {"[::1]8001", "only ':PORT'"},
      {":8001", "no host"},
      {"[]:8001", "only for IPv6"},
      {"host]:8001", "stray bracket"},
      {"host:", "1 to 65535"},
      {"host:0", "1 to 65535"},
      {"host:65536", "1 to 65535"},
      {"host:+80", "1 to 65535"},
      {"host:80x", "1 to 65535"},
  };
  for (const auto& c : cases) {
    const EndpointParse parsed = ParseEndpoint(c.text);
    EXPECT_FALSE(parsed.ok) << "'" << c.text << "' accepted";
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << "'" << c.text << "': " << parsed.error;
  }
}

TEST(Endpoint, IPv6IsShownInBracketsAndReadsBackTheSame) {
  EXPECT_EQ(FormatEndpoint("::1", 37081), "[::1]:37081");
  EXPECT_EQ(FormatEndpoint("127.0.0.1", 8001), "127.0.0.1:8001");
  EXPECT_EQ(FormatEndpoint("tnc.local", 9), "tnc.local:9");
  for (const Endpoint& e : {Endpoint{"::1", 37081}, Endpoint{"10.0.0.2", 1}, Endpoint{"fe80::2", 8001}}) {
    const EndpointParse back = ParseEndpoint(FormatEndpoint(e));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.endpoint.host, e.host);
    EXPECT_EQ(back.endpoint.port, e.port);
  }
}

}  // namespace
}  // namespace korvan
