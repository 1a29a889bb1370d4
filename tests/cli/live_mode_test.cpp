// korvan-decode --kiss-tcp against a KISS server of the test's own on 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "tests/cli/decoder_process.h"
#include "tests/report/scratch_dir.h"
#include "tools/sample_pass.h"

namespace korvan::cli {
namespace {

using namespace std::chrono_literals;
using testing::ReadBytes;
using testing::ScratchDir;

// A listening socket on a free loopback port.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Waits (bounded) for the next client; -1 when none came.
  int Accept(std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < until) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) return client;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sends bytes in random pieces with short pauses, as a modem would.
void SendInPieces(int fd, std::string_view bytes, std::mt19937& random) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(1 + random() % 700, bytes.size() - at);
    ASSERT_EQ(::send(fd, bytes.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    at += n;
    if (random() % 4 == 0) std::this_thread::sleep_for(2ms);
  }
}

class LiveDecoder {
 public:
  LiveDecoder(const ScratchDir& dir, std::vector<std::string> args)
      : dir_(dir), pid_(testing::StartDecoder(std::move(args), dir.Path("live.stdout"), dir.Path("live.stderr"))) {}
  ~LiveDecoder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Sends the signal and waits (bounded) for the exit code; -1 when it did not end.
  int Stop(int signal = SIGINT) {
    ::kill(pid_, signal);
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return testing::ExitCode(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string Out() const { return ReadBytes(dir_.Path("live.stdout")); }
  std::string Err() const { return ReadBytes(dir_.Path("live.stderr")); }

 private:
  const ScratchDir& dir_;
  pid_t pid_ = 0;
};

// Polls (bounded) until the file holds `size` bytes.
bool WaitForSize(const std::string& path, std::size_t size) {
  for (int i = 0; i < 2000; ++i) {
    if (ReadBytes(path).size() >= size) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string GeneratedLog(int telemetryFrames) {
  sample::Options options;
  options.telemetryFrames = telemetryFrames;
  std::string log;
  sample::Generate(options, [&](const sample::Frame& f) { log += f.kiss; });
  return log;
}

TEST(LiveMode, StreamCutMidFrameAndResumedDecodesLikeTheRecordingAndStopsCleanly) {
  ScratchDir dir;
  const std::string log = GeneratedLog(40);
  const std::size_t cut = log.size() / 2 + 13;  // almost surely inside a frame
  Listener server;
  const std::string recording = dir.Path("rec.kss");
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording,
                            "--retry", "1", "--csv", dir.Path("live.csv"), "--bulletins", dir.Path("live.txt")});
  std::mt19937 random(5);

  const int first = server.Accept();
  ASSERT_GE(first, 0);
  SendInPieces(first, std::string_view(log).substr(0, cut), random);
  ASSERT_TRUE(WaitForSize(recording, cut));
  ::close(first);  // the peer goes away in the middle of a frame

  const int second = server.Accept();
  ASSERT_GE(second, 0) << "no reconnect";
  SendInPieces(second, std::string_view(log).substr(cut), random);
  ASSERT_TRUE(WaitForSize(recording, log.size()));
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
  ::close(second);

  EXPECT_EQ(ReadBytes(recording), log);
  const std::string out = decoder.Out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 40) << out;
  EXPECT_NE(out.find("#40  "), std::string::npos) << out;
  EXPECT_NE(decoder.Err().find("lost"), std::string::npos) << decoder.Err();

  // A file pass over the recording gives the same report, CSV and bulletins.
  ASSERT_EQ(testing::RunDecoderToEnd({"--quiet", "--report", dir.Path("file.tlm"), "--csv", dir.Path("file.csv"),
                                      "--bulletins", dir.Path("file.txt"), recording},
                                     dir.Path("file.stdout"), dir.Path("file.stderr")),
            0)
      << ReadBytes(dir.Path("file.stderr"));
  EXPECT_EQ(ReadBytes(dir.Path("rec.tlm")), ReadBytes(dir.Path("file.tlm")));
  EXPECT_EQ(ReadBytes(dir.Path("live.csv")), ReadBytes(dir.Path("file.csv")));
  EXPECT_EQ(ReadBytes(dir.Path("live.txt")), ReadBytes(dir.Path("file.txt")));
  EXPECT_FALSE(ReadBytes(dir.Path("file.tlm")).empty());
}

TEST(LiveMode, RefusedConnectionIsRetriedAndTerminateEndsCleanly) {
  ScratchDir dir;
  int port = 0;
  {
    Listener closed;  // a port that was free a moment ago and now refuses
    port = closed.Port();
  }
  const std::string recording = dir.Path("rec.kss");
  LiveDecoder decoder(
      dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(port), "--record", recording, "--retry", "1", "--no-report"});
  bool retried = false;
  for (int i = 0; i < 500 && !retried; ++i) {
    const std::string err = decoder.Err();
    retried = err.find("cannot connect") != err.rfind("cannot connect");  // told at least twice
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(retried) << decoder.Err();
  EXPECT_EQ(decoder.Stop(SIGTERM), 0) << decoder.Err();
  EXPECT_TRUE(testing::Exists(recording));
  EXPECT_TRUE(ReadBytes(recording).empty());
  EXPECT_FALSE(testing::Exists(dir.Path("rec.tlm")));
  EXPECT_TRUE(decoder.Out().empty());
}

TEST(LiveMode, PeerThatNeverSendsLeavesAnEmptyRecordingAndAHeaderOnlyReport) {
  ScratchDir dir;
  Listener server;
  const std::string recording = dir.Path("quiet.kss");
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording});
  const int client = server.Accept();
  ASSERT_GE(client, 0);
  bool connected = false;
  for (int i = 0; i < 500 && !connected; ++i) {
    connected = decoder.Err().find("connected to") != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(connected) << decoder.Err();
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
  ::close(client);
  EXPECT_TRUE(ReadBytes(recording).empty());
  EXPECT_EQ(ReadBytes(dir.Path("quiet.tlm")).substr(0, 24), "KORVAN Telemetry Decoder");
  EXPECT_NE(decoder.Err().find("0 telemetry frames stored"), std::string::npos) << decoder.Err();
}

TEST(LiveMode, BadLiveArgumentsAreUsageErrors) {
  const struct {
    std::vector<std::string_view> args;
    const char* reason;
  } cases[] = {
      {{"--kiss-tcp", "127.0.0.1:8001"}, "needs --record"},
      {{"--kiss-tcp", "localhost", "--record", "r.kss"}, "HOST:PORT"},
      {{"--kiss-tcp", "localhost:0", "--record", "r.kss"}, "HOST:PORT"},
      {{"--kiss-tcp", "localhost:70000", "--record", "r.kss"}, "HOST:PORT"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "a.kss"}, "exclude"},
      {{"--record", "r.kss", "a.kss"}, "--record goes with --kiss-tcp"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "--csv", "-"}, "standard output"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "--retry", "0"}, "--retry needs"},
      {{"--kiss-tcp", "h:1", "--record", "r.kss", "--csv", "r.kss"}, "same file"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Error) << c.reason;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << "got: " << parsed.error;
  }
  const ParsedCommandLine ok = ParseCommandLine(std::vector<std::string_view>{
      "--kiss-tcp", "[::1]:8100", "--record", "r.kss", "--retry", "5", "--no-report", "--quiet"});
  ASSERT_EQ(ok.action, ParsedCommandLine::Action::Run) << ok.error;
  EXPECT_EQ(ok.options.kissTcp, "[::1]:8100");
  EXPECT_EQ(ok.options.retrySeconds, 5);
  EXPECT_TRUE(ok.options.logPaths.empty());
}

}  // namespace
}  // namespace korvan::cli
