// The command line's KISS TCP client in-process, against servers of the test's own on 127.0.0.1.

#include "cli/kiss_tcp_client.h"
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace korvan::cli {
namespace {

using namespace std::chrono_literals;

using Listener = testing::LoopbackListener;

// Fills byte i with i * 7 % 251, so values stay in 0..250 and the run repeats only every 251 bytes
// (byte 36 is 252 % 251 = 1). A lost, doubled or reordered chunk therefore shows up in the
// comparison.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// Sends, waits until the peer's kernel acknowledged every byte, then resets (SO_LINGER 0).
bool SendAndReset(int client, const std::string& bytes) {
  // MSG_NOSIGNAL keeps a send to a peer that has gone away from raising SIGPIPE in the test
  // process. A short send counts as a failure.
  bool ok = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  int unacknowledged = 1;
  // Polls SIOCOUTQ, the bytes still held in the send queue, every 5 ms for at most 2000 rounds
  // (about 10 s). A failing ioctl ends the wait.
  for (int i = 0; i < 2000 && ok && unacknowledged > 0; ++i) {
    if (::ioctl(client, SIOCOUTQ, &unacknowledged) != 0) ok = false;
    if (unacknowledged > 0) std::this_thread::sleep_for(5ms);
  }
  // With l_onoff 1 and l_linger 0, close() sends a reset instead of an orderly close, so the
  // client sees a loss rather than an end of stream.
  const linger reset{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(client);
  // Returns true only when every byte was sent and acknowledged before the reset.
  return ok && unacknowledged == 0;
}

TEST(KissTcpClient, BytesQueuedBeforeAResetAreDeliveredBeforeTheLoss) {
  Listener server;
  const std::string sent = Pattern(20000);
  std::string received;
  std::vector<std::string> states;
  bool served = false;
  std::atomic<bool> stop = false;
  TcpClientHooks hooks;
  // The client asks whether to stop right before every poll(): the server does all its
  // work there, as soon as the connection exists, so the reset is in before the client looks.
  hooks.stopRequested = [&] {
    // The served flag makes later calls skip the accept, so exactly one connection is served and
    // reset.
    if (!served) {
      const int client = ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        served = true;
        EXPECT_TRUE(SendAndReset(client, sent));
      }
    }
    return stop.load();
  };
  hooks.bytes = [&](std::span<const std::uint8_t> bytes) { received.append(bytes.begin(), bytes.end()); };
  hooks.state = [&](const std::string& text) {
    states.push_back(text);
    // The first state that reports a loss or a failed connect stops the client, so the run ends
    // right after the reset is told.
    if (text.find("lost") != std::string::npos || text.find("cannot") != std::string::npos) stop = true;
  };
  // Sets stop after at most 1000 × 10 ms = 10 s, so a client that never reports the loss cannot
  // hang the test.
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !stop; ++i) std::this_thread::sleep_for(10ms);
    stop = true;
  });
  RunKissTcpClient({"127.0.0.1", server.Port()}, hooks, 10s);
  stop = true;
  watchdog.join();

  ASSERT_TRUE(served);
  // Every byte queued before the reset must arrive, in order, before the loss is reported.
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
  // Expects three states: one before the connection (its text is not checked), the connection,
  // then the loss with the system's error text.
  ASSERT_EQ(states.size(), 3u) << ::testing::PrintToString(states);
  EXPECT_EQ(states[1], "connected to 127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_NE(states[2].find("lost (Connection reset by peer)"), std::string::npos) << states[2];
}

TEST(KissTcpClient, RepeatedRefusalsAreToldOnceAndAConnectionCountsTheAttempts) {
  int port = 0;
  { port = Listener().Port(); }  // free a moment ago, refusing now
  std::vector<std::string> states;
  std::atomic<int> attempts = 0;
  std::unique_ptr<Listener> late;
  std::atomic<bool> stop = false;
  TcpClientHooks hooks;
  hooks.stopRequested = [&] { return stop.load(); };
  hooks.bytes = [](std::span<const std::uint8_t>) {};
  hooks.state = [&](const std::string& text) {
    states.push_back(text);
    if (text.starts_with("connected")) stop = true;
  };
  // Counts each resolve call as one attempt and passes it on to the real resolver.
  hooks.resolve = [&](const std::string& host, std::uint16_t p) {
    ++attempts;
    return ResolveHost(host, p);
  };
  std::thread opener([&] {
    // Waits up to 500 × 10 ms = 5 s for six attempts, so several refusals happen before the port
    // starts listening.
    for (int i = 0; i < 500 && attempts < 6; ++i) std::this_thread::sleep_for(10ms);
    // The same port comes up: a later attempt finds it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // If bind or listen fails, the port was taken by something else. fd becomes -1, and the test
    // is skipped below when only two states arrive.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
    for (int i = 0; i < 500 && !stop; ++i) std::this_thread::sleep_for(10ms);
    stop = true;
    if (fd >= 0) ::close(fd);
  });
  RunKissTcpClient({"127.0.0.1", static_cast<std::uint16_t>(port)}, hooks, 20ms);
  opener.join();

  const std::string name = "127.0.0.1:" + std::to_string(port);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], "connecting to " + name);
  // Only one "cannot connect" state, although six or more attempts were refused: repeated refusals
  // are told once.
  EXPECT_EQ(states[1], "cannot connect to " + name + " (Connection refused); retrying every 1 s (attempt 1)");
  if (states.size() == 2) GTEST_SKIP() << "the port was taken meanwhile";
  ASSERT_EQ(states.size(), 3u) << ::testing::PrintToString(states);
  EXPECT_TRUE(states[2].starts_with("connected to " + name + " (attempt ")) << states[2];
  EXPECT_GE(attempts.load(), 6);
}

TEST(KissTcpClient, AResolverThatNeverAnswersDoesNotHoldUpAStop) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> stop = false;
  TcpClientHooks hooks;
  hooks.stopRequested = [&] { return stop.load(); };
  hooks.bytes = [](std::span<const std::uint8_t>) {};
  hooks.state = [](const std::string&) {};
  // Blocks until the promise is set. It captures the shared_future by value, so the resolver can
  // outlive this test body's locals.
  hooks.resolve = [released](const std::string&, std::uint16_t) {
    released.wait();
    return Resolution{{}, "released"};
  };
  // Runs the client on its own thread, so the test can request a stop while the resolver is still
  // blocked.
  auto run = std::async(std::launch::async, [&] {
    return RunKissTcpClient({"tnc.invalid", 8001}, hooks, std::chrono::seconds(1));
  });
  std::this_thread::sleep_for(100ms);
  stop = true;
  // Gives the client 5 s to return after the stop. A client waiting on the resolver would still be
  // blocked here.
  const bool ended = run.wait_for(5s) == std::future_status::ready;
  release->set_value();  // lets the resolver's thread finish either way
  ASSERT_TRUE(ended) << "still waiting for the resolver after a stop";
  // A run ended by a stop before any resolution answered is not reported as unresolved.
  EXPECT_FALSE(run.get().unresolved);
}

TEST(KissTcpClient, AFirstResolutionThatFailsEndsTheClient) {
  TcpClientHooks hooks;
  hooks.stopRequested = [] { return false; };
  hooks.bytes = [](std::span<const std::uint8_t>) {};
  hooks.state = [](const std::string&) {};
  hooks.resolve = [](const std::string&, std::uint16_t) { return Resolution{{}, "Name or service not known"}; };
  // The resolver fails at once, so the run returns after the first resolution, with the resolver's
  // text quoted in the error.
  const ClientEnd end = RunKissTcpClient({"tnc.invalid", 8001}, hooks, 10ms);
  EXPECT_TRUE(end.unresolved);
  EXPECT_EQ(end.error, "cannot resolve 'tnc.invalid': Name or service not known");
}

}  // namespace
}  // namespace korvan::cli
