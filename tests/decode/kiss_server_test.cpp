#include "decode/kiss_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace korvan {
namespace {

// A client of the server on 127.0.0.1: connect() returns once the connection is established.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  // What arrives until `size` bytes came, the server closed, or nothing came for 5 s.
  std::string Read(std::size_t size) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < size) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  // True when the server closed the connection (within 5 s); with bytes of ours unread, the
  // close comes as a reset.
  bool Closed() {
    pollfd p{fd_, POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, 5000) != 1) return false;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
};

std::uint16_t Port(const KissServer& server) {
  return static_cast<std::uint16_t>(std::stoi(server.Name().substr(server.Name().rfind(':') + 1)));
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A client whose connection is established before a chunk arrives gets that chunk; one that
// joins mid-frame gets the stream from the next FEND, never the rest of a cut frame.
TEST(KissServer, ClientsGetTheStreamFromTheFirstWholeFrameAfterTheyConnect) {
  KissServer server;
  std::string error;
  ASSERT_TRUE(server.Listen({"127.0.0.1", 0}, error)) << error;
  Client early(Port(server));
  const std::string first =
                        "\xC0\x00"
                        "first\xC0",
                    cut =
                        "\xC0\x00"
                        "cu";
  server.Broadcast(Bytes(first));
  server.Broadcast(Bytes(cut));
  Client late(Port(server));
  const std::string rest = "t\xC0", next =
                                        "\xC0\x00"
                                        "next\xC0";
  server.Broadcast(Bytes(rest + next));
  EXPECT_EQ(early.Read(first.size() + cut.size() + rest.size() + next.size()), first + cut + rest + next);
  EXPECT_EQ(late.Read(1 + next.size()), "\xC0" + next);
}

TEST(KissServer, ClientsBeyondTheLimitAreRefusedUntilOneLeaves) {
  KissServer server(2);
  std::string error;
  ASSERT_TRUE(server.Listen({"127.0.0.1", 0}, error)) << error;
  auto first = std::make_unique<Client>(Port(server));
  Client second(Port(server)), third(Port(server)), fourth(Port(server));
  server.Service();
  EXPECT_EQ(server.Clients(), 2);
  EXPECT_TRUE(third.Closed());
  EXPECT_TRUE(fourth.Closed());
  std::string news = Joined(server.TakeNews());
  EXPECT_NE(news.find("refused: 2 clients are served at most"), std::string::npos) << news;
  first.reset();
  server.Service();
  Client fifth(Port(server));
  server.Broadcast(Bytes("\xC0x\xC0"));
  EXPECT_EQ(server.Clients(), 2);
  EXPECT_EQ(fifth.Read(3), "\xC0x\xC0");
  news = Joined(server.TakeNews());
  EXPECT_NE(news.find("taken again (2 were refused meanwhile)"), std::string::npos) << news;
}

// Frames sent to us are not transmitted: a client that sends far more than a KISS client would
// is dropped, one that sends a little stays.
TEST(KissServer, AClientThatSendsTooMuchIsDropped) {
  KissServer server;
  std::string error;
  ASSERT_TRUE(server.Listen({"127.0.0.1", 0}, error)) << error;
  Client flooding(Port(server)), quiet(Port(server));
  server.Service();
  ASSERT_EQ(server.Clients(), 2);
  const std::string beacon(200, 'b'), junk(16 * 1024, 'j');
  ASSERT_EQ(::send(quiet.fd(), beacon.data(), beacon.size(), MSG_NOSIGNAL), static_cast<ssize_t>(beacon.size()));
  // Sends as long as the client is served; well past the allowance, it must be gone.
  std::size_t sent = 0;
  while (server.Clients() == 2 && sent < 64 * kClientInputAllowance) {
    const ssize_t n = ::send(flooding.fd(), junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    server.Service();
  }
  EXPECT_EQ(server.Clients(), 1);
  EXPECT_TRUE(flooding.Closed());
  const std::string news = Joined(server.TakeNews());
  EXPECT_NE(news.find("dropped: it sent more than 64 KiB"), std::string::npos) << news;
  server.Broadcast(Bytes("\xC0q\xC0"));
  EXPECT_EQ(quiet.Read(3), "\xC0q\xC0");
}

TEST(KissServer, TheDescriptorLimitLeavesRoomForTheSessionsOwnWork) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  KissServer server(1000);
  std::string error;
  const bool listening = server.Listen({"127.0.0.1", 0}, error);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(listening) << error;
  EXPECT_EQ(server.ClientLimit(), 200 - kDescriptorsKept);
  const std::string news = Joined(server.TakeNews());
  EXPECT_NE(news.find("ulimit -n"), std::string::npos) << news;
}

}  // namespace
}  // namespace korvan
