// korvan-decode --kiss-tcp against a KISS server of the test's own on 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "cli/decode_command.h"
#include "decode/address.h"
#include "decode/dead_peer.h"
#include "decode/decode_pass.h"
#include "decode/reception_stamp.h"
#include "decode/reception_time.h"
#include "report/csv_export.h"
#include "tests/cli/decoder_process.h"
#include "tests/support/generated_log.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/network_namespace.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_frames.h"
#include "tools/sample_pass.h"

namespace korvan::cli {
namespace {

using namespace std::chrono_literals;
using testing::ReadBytes;
using testing::ScratchDir;

using Listener = testing::LoopbackListener;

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
  // Standard output goes to outPath (a file of the scratch folder unless given).
  LiveDecoder(const ScratchDir& dir, std::vector<std::string> args, const std::string& outPath = {})
      : dir_(dir),
        pid_(testing::StartDecoder(std::move(args), outPath.empty() ? dir.Path("live.stdout") : outPath,
                                   dir.Path("live.stderr"))) {}
  ~LiveDecoder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Sends the signal and waits (bounded) for the exit code; -1 when it did not end.
  int Stop(int signal = SIGINT) {
    ::kill(pid_, signal);
    return Wait(10s);
  }
  // Waits up to `limit` for the end; the exit code, or -1 when it is still running.
  int Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return testing::ExitCode(status);
      }
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return -1;
  }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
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

// Polls (bounded) until the text shows up in the file.
bool WaitForText(const std::string& path, std::string_view text) {
  for (int i = 0; i < 2000; ++i) {
    if (ReadBytes(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The read end of a named pipe that never reads: the writer blocks once it is full.
class StalledFifo {
 public:
  explicit StalledFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "cannot make a named pipe";
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StalledFifo() { CloseReader(); }
  void CloseReader() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Measured from the signal to the end, for the record of the run.
int StopAndMeasure(LiveDecoder& decoder, int signal = SIGINT) {
  const auto start = std::chrono::steady_clock::now();
  ::kill(decoder.Pid(), signal);
  const int code = decoder.Wait(5s);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ::testing::Test::RecordProperty("stop_ms", static_cast<int>(ms.count()));
  std::printf("[ stopped  ] %lld ms after the signal\n", static_cast<long long>(ms.count()));
  return code;
}

// With `timestamps`, every frame comes after its receiver's timestamp frame, as a satellite
// decoder suite sends them: the recording then holds exactly what was sent.
std::string GeneratedLog(int telemetryFrames, bool timestamps = false) {
  return testing::GeneratedLog(telemetryFrames, sample::Options().seed, false, timestamps);
}

TEST(LiveMode, StreamCutMidFrameAndResumedDecodesLikeTheRecordingAndStopsCleanly) {
  ScratchDir dir;
  const std::string log = GeneratedLog(40, true);
  const std::size_t cut = log.size() / 2 + 13;  // almost surely inside a frame
  Listener server;
  const std::string recording = dir.Path("rec.kiss");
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

// Bytes 10 and 13 are data in a TNC's stream: live and from the .kiss recording every reading
// comes back as sent; the same bytes named .kss get the line-feed rule of that log format.
TEST(LiveMode, EveryReadingSurvivesLiveAndFromTheKissRecording) {
  ScratchDir dir;
  const auto awkward = korvan::testing::MakeAwkwardLog();
  constexpr std::int64_t kReceived = 0x01A26CFB5F6C;
  constexpr std::int64_t kSecondReceived = kReceived + 1000;
  const std::string plain = encoder::TelemetryFrame(awkward.plain);
  const std::string log = encoder::TimestampFrame(kReceived) + plain + encoder::TimestampFrame(kSecondReceived) +
                          awkward.bytes.substr(plain.size());
  const auto csv = [](const korvan::testing::Readings& second) {
    ChannelTable channels;
    InitChannels(channels);
    std::string text = CsvHeader(channels);
    TelemetryFrame record;
    record.raw = korvan::testing::MakeAwkwardLog().plain;
    record.receptionTime = kReceived;
    AppendCsvRow(text, 1, record);
    record.raw = second;
    record.receptionTime = kSecondReceived;
    AppendCsvRow(text, 2, record);
    return text;
  };
  const std::string raw = csv(awkward.awkward);
  const std::string kssLog = csv(awkward.awkwardAsKssLog);

  Listener server;
  const std::string recording = dir.Path("rec.kiss");
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording,
                            "--no-report", "--csv", dir.Path("live.csv")});
  const int client = server.Accept();
  ASSERT_GE(client, 0);
  std::mt19937 random(3);
  SendInPieces(client, log, random);
  ASSERT_TRUE(WaitForSize(recording, log.size()));
  ASSERT_TRUE(WaitForSize(dir.Path("live.csv"), raw.size()));
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
  ::close(client);
  EXPECT_EQ(ReadBytes(dir.Path("live.csv")), raw);
  EXPECT_NE(decoder.Err().find("read as raw KISS: 2 frames read"), std::string::npos) << decoder.Err();
  EXPECT_NE(decoder.Err().find("2 timestamp frames,"), std::string::npos) << decoder.Err();

  const std::string copy = dir.Write("copy.kss", log);
  const struct {
    std::vector<std::string> args;
    const std::string& expected;
  } passes[] = {
      {{recording}, raw},
      {{copy}, kssLog},
      {{"--raw-kiss", copy}, raw},
      {{"--kss-log", recording}, kssLog},
  };
  for (const auto& pass : passes) {
    std::vector<std::string> args = {"--no-report", "--quiet", "--csv", dir.Path("file.csv")};
    args.insert(args.end(), pass.args.begin(), pass.args.end());
    SCOPED_TRACE(pass.args.front());
    ASSERT_EQ(testing::RunDecoderToEnd(args, dir.Path("file.stdout"), dir.Path("file.stderr")), 0)
        << ReadBytes(dir.Path("file.stderr"));
    EXPECT_EQ(ReadBytes(dir.Path("file.csv")), pass.expected);
  }
}

// A TNC whose host loses power, or a link that drops without a reset, sends nothing more:
// not even the reset that would end the connection. In a network of the test's own the
// loopback goes down under an idle connection, the server is gone meanwhile, and a new one
// comes up on the same port. A quiet peer that is still there is kept.
TEST(LiveMode, APeerThatStopsAnsweringIsNoticedAndAQuietOneIsKept) {
  ScratchDir dir;
  const std::string log = GeneratedLog(40, true);
  const std::size_t cut = log.size() / 2 + 13;
  const std::string recording = dir.Path("rec.kiss");
  const testing::NamespaceVerdict verdict = testing::RunInNetworkNamespace([&]() -> std::string {
    auto server = std::make_unique<Listener>();
    const std::uint16_t port = server->Port();
    LiveDecoder decoder(
        dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(port), "--record", recording, "--retry", "1", "--no-report"});
    const int first = server->Accept();
    if (first < 0) return "no connection: " + decoder.Err();
    if (::send(first, log.data(), cut, MSG_NOSIGNAL) != static_cast<ssize_t>(cut)) return "cannot send";
    if (!WaitForSize(recording, cut)) return "the first half was not recorded";

    // Silent for longer than a dead peer is given: the kernel answers the probes.
    std::this_thread::sleep_for(std::chrono::seconds(kDeadPeerSeconds + 5));
    if (decoder.Err().find("lost") != std::string::npos) return "a quiet peer was dropped: " + decoder.Err();

    // The link dies and the server with it; its reset never reaches the client.
    const auto downAt = std::chrono::steady_clock::now();
    if (!testing::SetLoopbackUp(false)) return "cannot take the loopback down";
    const linger reset{1, 0};
    ::setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(first);
    server.reset();
    bool noticed = false;
    while (!noticed && std::chrono::steady_clock::now() - downAt < std::chrono::seconds(kDeadPeerSeconds + 20)) {
      noticed =
          decoder.Err().find("lost (no answer for " + std::to_string(kDeadPeerSeconds) + " s)") != std::string::npos;
      std::this_thread::sleep_for(100ms);
    }
    const auto noticedAfter = std::chrono::steady_clock::now() - downAt;
    if (!noticed) return "the dead peer was not noticed: " + decoder.Err();
    std::printf("[ noticed  ] %lld s after the link went down\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(noticedAfter).count()));
    std::fflush(stdout);  // the child leaves by _exit

    if (!testing::SetLoopbackUp(true)) return "cannot bring the loopback up again";
    Listener again(port);
    const int second = again.Accept(std::chrono::seconds(10));
    if (second < 0) return "no reconnect to the new server: " + decoder.Err();
    const std::string rest = log.substr(cut);
    if (::send(second, rest.data(), rest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rest.size())) {
      return "cannot send the rest";
    }
    if (!WaitForSize(recording, log.size())) return "the rest was not recorded";
    const int code = decoder.Stop(SIGINT);
    ::close(second);
    if (code != 0) return "exit " + std::to_string(code) + ": " + decoder.Err();
    if (ReadBytes(recording) != log) return "the recording differs from what was sent";
    return {};
  });
  if (!verdict.ran) GTEST_SKIP() << verdict.why;
  EXPECT_EQ(verdict.failure, "");
}

// Points the stand-in for /dev/ttyUSB0 at a pseudo-terminal, as udev does at a plugged adapter.
bool PlugIn(const std::string& link, const testing::PtyPair& tnc) {
  const std::string fresh = link + ".new";
  std::filesystem::remove(fresh);
  std::error_code ec;
  std::filesystem::create_symlink(tnc.SlavePath(), fresh, ec);
  return !ec && std::rename(fresh.c_str(), link.c_str()) == 0;
}

// A serial TNC: every byte value through the line (control characters a terminal would act
// on included), a second program refused the locked device, the cable pulled out and put
// back in the middle of a frame.
TEST(LiveMode, SerialTncGivesEveryByteIsLockedAndComesBackAfterUnplugging) {
  ScratchDir dir;
  std::string log = GeneratedLog(20, true);
  for (int first = 0; first < 256; first += 59) {
    std::array<std::uint8_t, 59> raw{};
    for (int k = 0; k < 59; ++k) raw[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((first + k) % 256);
    log += encoder::TimestampFrame(1'797'000'000'000 + first) + encoder::TelemetryFrame(raw);
  }
  const std::size_t cut = log.size() / 2 + 13;
  auto tnc = std::make_unique<testing::PtyPair>();
  ASSERT_TRUE(tnc->Ok());
  const std::string device = dir.Path("ttyTNC");
  ASSERT_TRUE(PlugIn(device, *tnc));
  const std::string recording = dir.Path("rec.kiss");
  LiveDecoder decoder(dir, {"--kiss-serial", device + ":9600", "--record", recording, "--retry", "1", "--no-report",
                            "--csv", dir.Path("live.csv")});
  ASSERT_TRUE(WaitForText(dir.Path("live.stderr"), "opened " + device + "\n")) << decoder.Err();

  {
    ScratchDir other;
    LiveDecoder second(other, {"--kiss-serial", device, "--record", other.Path("second.kiss"), "--no-report"});
    EXPECT_TRUE(WaitForText(other.Path("live.stderr"), "cannot open " + device + " (in use by another program)"))
        << second.Err();
    ASSERT_TRUE(tnc->Write(log.substr(0, cut)));
    ASSERT_TRUE(WaitForSize(recording, cut)) << decoder.Err();
    EXPECT_EQ(second.Stop(SIGINT), 0) << second.Err();
    EXPECT_TRUE(ReadBytes(other.Path("second.kiss")).empty());
  }

  tnc->Unplug();
  ASSERT_TRUE(WaitForText(dir.Path("live.stderr"), device + " lost (the device went away); retrying every 1 s"))
      << decoder.Err();
  tnc = std::make_unique<testing::PtyPair>();
  ASSERT_TRUE(tnc->Ok() && PlugIn(device, *tnc));
  bool reopened = false;
  for (int i = 0; i < 1000 && !reopened; ++i) {
    const std::string err = decoder.Err();
    reopened = err.find("opened " + device, err.find(" lost (")) != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(reopened) << decoder.Err();
  ASSERT_TRUE(tnc->Write(log.substr(cut)));
  ASSERT_TRUE(WaitForSize(recording, log.size())) << decoder.Err();
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();

  EXPECT_TRUE(ReadBytes(recording) == log) << "the recording differs from what the TNC sent";
  const std::string copy = dir.Write("sent.kiss", log);
  const testing::RunResult file =
      testing::RunDecoder(dir, {"--no-report", "--quiet", "--csv", dir.Path("file.csv"), copy});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  EXPECT_EQ(ReadBytes(dir.Path("live.csv")), ReadBytes(dir.Path("file.csv")));
  EXPECT_NE(decoder.Err().find(" 25 telemetry frames stored"), std::string::npos) << decoder.Err();
}

TEST(LiveMode, RefusedConnectionIsToldOnceWhileRetriedAndTerminateEndsCleanly) {
  ScratchDir dir;
  int port = 0;
  {
    Listener closed;  // a port that was free a moment ago and now refuses
    port = closed.Port();
  }
  const std::string recording = dir.Path("rec.kiss");
  LiveDecoder decoder(
      dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(port), "--record", recording, "--retry", "1", "--no-report"});
  bool told = false;
  for (int i = 0; i < 500 && !told; ++i) {
    told = decoder.Err().find("cannot connect") != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(told) << decoder.Err();
  std::this_thread::sleep_for(2500ms);  // two or three more refused attempts
  EXPECT_EQ(decoder.Stop(SIGTERM), 0) << decoder.Err();
  const std::string err = decoder.Err();
  EXPECT_EQ(err.find("cannot connect"), err.rfind("cannot connect")) << "told more than once:\n" << err;
  EXPECT_NE(err.find("Connection refused); retrying every 1 s (attempt 1)"), std::string::npos) << err;
  EXPECT_TRUE(testing::Exists(recording));
  EXPECT_TRUE(ReadBytes(recording).empty());
  EXPECT_FALSE(testing::Exists(dir.Path("rec.tlm")));
  EXPECT_TRUE(decoder.Out().empty());
}

TEST(LiveMode, PeerThatNeverSendsLeavesAnEmptyRecordingAndAHeaderOnlyReport) {
  ScratchDir dir;
  Listener server;
  const std::string recording = dir.Path("quiet.kiss");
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

// A server that accepts one client and sends the whole log to it.
class OneShotServer {
 public:
  explicit OneShotServer(std::string log) : log_(std::move(log)) {}
  ~OneShotServer() {
    if (client_ >= 0) ::close(client_);
  }
  int Port() const { return listener_.Port(); }
  void Serve() {
    client_ = listener_.Accept();
    ASSERT_GE(client_, 0);
    std::mt19937 random(7);
    SendInPieces(client_, log_, random);
  }

 private:
  Listener listener_;
  std::string log_;
  int client_ = -1;
};

// Column `index` (0-based) of every data row of a CSV without quoted commas.
std::vector<std::string> CsvColumn(const std::string& csv, std::size_t index) {
  std::vector<std::string> column;
  std::size_t start = csv.find('\n') + 1;  // past the header
  while (start < csv.size()) {
    const std::size_t end = csv.find('\n', start);
    std::size_t from = start;
    for (std::size_t k = 0; k < index; ++k) from = csv.find(',', from) + 1;
    column.push_back(csv.substr(from, csv.find_first_of(",\r\n", from) - from));
    start = end + 1;
  }
  return column;
}

// A soundcard TNC sends no timestamps: each frame gets the system clock's time on arrival,
// kept in the recording, so the live CSV, the archive and a later file pass agree.
TEST(LiveMode, FramesWithoutTimestampsGetTheSystemClockEverywhere) {
  ScratchDir dir;
  const std::string log = GeneratedLog(30);
  OneShotServer server(log);
  const std::string recording = dir.Path("rec.kiss");
  const std::string before = ReceptionTimeText(SystemClockMilliseconds());
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording,
                            "--no-report", "--csv", dir.Path("live.csv"), "--archive", dir.Path("archive.db")});
  server.Serve();
  bool allRows = false;
  for (int i = 0; i < 2000 && !allRows; ++i) {
    allRows = Lines(ReadBytes(dir.Path("live.csv"))) == 31u;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(allRows) << decoder.Err();
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
  const std::string after = ReceptionTimeText(SystemClockMilliseconds());

  const std::string liveCsv = ReadBytes(dir.Path("live.csv"));
  const std::vector<std::string> times = CsvColumn(liveCsv, 3);
  ASSERT_EQ(times.size(), 30u);
  for (const std::string& time : times) {
    EXPECT_TRUE(before <= time && time <= after) << before << " <= " << time << " <= " << after;
  }
  EXPECT_NE(decoder.Err().find(" timestamp frames ("), std::string::npos) << decoder.Err();
  EXPECT_NE(decoder.Err().find("added from this computer's clock"), std::string::npos) << decoder.Err();

  const testing::RunResult file =
      testing::RunDecoder(dir, {"--no-report", "--quiet", "--csv", dir.Path("file.csv"), recording});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  EXPECT_EQ(ReadBytes(dir.Path("file.csv")), liveCsv);

  const testing::RunResult exported =
      testing::RunDecoder(dir, {"--archive", dir.Path("archive.db"), "--export-csv", dir.Path("export.csv")});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  std::vector<std::string> archived = CsvColumn(ReadBytes(dir.Path("export.csv")), 1);
  std::vector<std::string> liveSeconds;
  for (const std::string& time : times) liveSeconds.push_back(time.substr(0, 19) + "Z");  // the archive keeps seconds
  std::sort(archived.begin(), archived.end());
  std::sort(liveSeconds.begin(), liveSeconds.end());
  EXPECT_EQ(archived, liveSeconds);
}

// A client of --serve-kiss: connects with a small receive buffer and, unless stuck, reads
// everything on a thread of its own until the server closes or `until` bytes arrived.
class ServedClient {
 public:
  ServedClient(std::uint16_t port, bool reads) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (reads && connected_) {
      reader_ = std::thread([this] {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
          received_.append(buffer, static_cast<std::size_t>(n));
      });
    }
  }
  ~ServedClient() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  bool Connected() const { return connected_; }
  // Everything read; the reader has stopped (the server closed the connection).
  const std::string& Received() {
    if (reader_.joinable()) reader_.join();
    return received_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::thread reader_;
  std::string received_;
};

TEST(LiveMode, ServedStreamReachesEveryClientWhileAStuckOneIsDropped) {
  ScratchDir dir;
  const std::string log = GeneratedLog(8000, true);  // megabytes: far more than a stuck client's buffers
  OneShotServer tnc(log);
  const std::string recording = dir.Path("rec.kiss");
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.Port()), "--record", recording,
                            "--no-report", "--serve-kiss", "0", "--csv", dir.Path("live.csv")});
  ASSERT_TRUE(WaitForText(dir.Path("live.stderr"), "serving KISS on 127.0.0.1:")) << decoder.Err();
  const std::string err = decoder.Err();
  const auto port = static_cast<std::uint16_t>(std::stoi(err.substr(err.find("serving KISS on 127.0.0.1:") + 26)));
  {
    ServedClient first(port, true), stuck(port, false), second(port, true);
    ASSERT_TRUE(first.Connected() && stuck.Connected() && second.Connected());
    ASSERT_TRUE(WaitForText(dir.Path("live.stderr"), "(3 clients)")) << decoder.Err();
    tnc.Serve();
    ASSERT_TRUE(WaitForSize(recording, log.size())) << decoder.Err();
    EXPECT_TRUE(WaitForText(dir.Path("live.stderr"), "KiB behind (2 clients left)")) << decoder.Err();
    EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
    EXPECT_TRUE(first.Received() == log) << first.Received().size() << " of " << log.size() << " bytes";
    EXPECT_TRUE(second.Received() == log) << second.Received().size() << " of " << log.size() << " bytes";
  }
  EXPECT_TRUE(ReadBytes(recording) == log);
  EXPECT_EQ(Lines(ReadBytes(dir.Path("live.csv"))), 8001u);
}

// Two receivers of one pass: each recorded apart, their frames merged into one pass, a frame
// both heard counted once, every row naming its source; the second's junk and its lost
// connection leave the first alone.
TEST(LiveMode, TwoReceiversMakeOnePassWithEachFrameOnce) {
  ScratchDir dir;
  std::vector<std::string> frames;
  sample::Options options;
  options.telemetryFrames = 30;
  sample::Generate(options, [&](const sample::Frame& f) { frames.push_back(f.kiss); });
  // The first receiver misses every fourth frame, the second every fifth the first heard.
  const auto heardByFirst = [](std::size_t i) { return i % 4 != 3; };
  const auto heardBySecond = [](std::size_t i) { return i % 5 != 0 || i % 4 == 3; };
  std::string first, second;
  std::size_t secondFrames = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (heardByFirst(i)) first += frames[i];
    if (heardBySecond(i)) {
      second += frames[i];
      ++secondFrames;
    }
  }
  Listener a, b;
  const std::string recording = dir.Path("pass.kiss");
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(a.Port()), "--kiss-tcp",
                            "127.0.0.1:" + std::to_string(b.Port()), "--record", recording, "--retry", "1",
                            "--no-report", "--csv", dir.Path("live.csv")});
  const int fromA = a.Accept();
  const int fromB = b.Accept();
  ASSERT_GE(fromA, 0);
  ASSERT_GE(fromB, 0);
  // The second sends junk first: a frame far too long, then bytes outside any frame.
  const std::string junk = "\xC0" + std::string(10000, 'j') + "\xC0" + "stray bytes";
  ASSERT_EQ(::send(fromB, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
  // Frame by frame, each receiver in turn: what both heard arrives twice within moments.
  std::mt19937 random(4);
  std::size_t atA = 0, atB = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (heardByFirst(i)) {
      SendInPieces(fromA, std::string_view(first).substr(atA, frames[i].size()), random);
      atA += frames[i].size();
    }
    if (heardBySecond(i)) {
      SendInPieces(fromB, std::string_view(second).substr(atB, frames[i].size()), random);
      atB += frames[i].size();
    }
    std::this_thread::sleep_for(5ms);
  }
  ::close(fromB);  // the second receiver goes away; the first stays
  bool allRows = false;
  for (int i = 0; i < 2000 && !allRows; ++i) {
    allRows = Lines(ReadBytes(dir.Path("live.csv"))) == 31u;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(allRows) << Lines(ReadBytes(dir.Path("live.csv"))) << " lines\n" << decoder.Err();
  ASSERT_TRUE(WaitForText(dir.Path("live.stderr"), "] connection to 127.0.0.1:" + std::to_string(b.Port()) + " lost"))
      << decoder.Err();
  EXPECT_TRUE(decoder.Running());
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
  ::close(fromA);

  // Every telemetry frame once, in order, each row naming the recording of the source that brought it.
  const std::string liveCsv = ReadBytes(dir.Path("live.csv"));
  const std::vector<std::string> logs = CsvColumn(liveCsv, 0);
  ASSERT_EQ(logs.size(), 30u);
  for (const std::string& log : logs) {
    EXPECT_TRUE(log == dir.Path("pass-1.kiss") || log == dir.Path("pass-2.kiss")) << log;
  }
  const testing::RunResult file = testing::RunDecoder(
      dir, {"--no-report", "--quiet", "--csv", dir.Path("file.csv"), dir.Write("sent.kiss", GeneratedLog(30))});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  // Which receiver's copy comes first is up to the network: the rows hold the same readings.
  const auto readings = [](const std::string& csv, std::size_t firstChannelColumn) {
    std::vector<std::string> rows;
    std::size_t start = csv.find('\n') + 1;
    while (start < csv.size()) {
      const std::size_t end = csv.find('\n', start);
      std::size_t from = start;
      for (std::size_t k = 0; k < firstChannelColumn; ++k) from = csv.find(',', from) + 1;
      rows.push_back(csv.substr(from, end - from));
      start = end + 1;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  EXPECT_EQ(readings(liveCsv, 5), readings(ReadBytes(dir.Path("file.csv")), 4));
  const std::string err = decoder.Err();
  EXPECT_NE(err.find("frames another source brought first"), std::string::npos) << err;
  EXPECT_NE(err.find("1 frames too long to be ours"), std::string::npos) << err;
  EXPECT_NE(err.find("frames of 2 sources merged"), std::string::npos) << err;

  // The merged recording gives the live pass again; each source's own recording is its stream.
  const testing::RunResult merged =
      testing::RunDecoder(dir, {"--no-report", "--quiet", "--csv", dir.Path("merged.csv"), recording});
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(CsvColumn(ReadBytes(dir.Path("merged.csv")), 3), CsvColumn(liveCsv, 4)) << "reception times";
  EXPECT_EQ(CsvColumn(ReadBytes(dir.Path("merged.csv")), 10), CsvColumn(liveCsv, 11));
  const testing::RunResult own = testing::RunDecoder(dir, {"--no-report", dir.Path("pass-2.kiss")});
  EXPECT_NE(own.err.find(std::to_string(secondFrames + 1) + " frames read"), std::string::npos)  // and the long one
      << own.err;
}

// The satellite's frames as a telemetry server receives them: the AX.25 bytes in hex.
std::vector<std::string> SatelliteFramesInHex(const std::string& log) {
  std::vector<std::string> frames;
  sample::Options options;
  for (const auto& frame : korvan::testing::ReadAll(log, KissMode::RawKiss)) {
    if (frame.bytes.size() < 16 || frame.bytes[0] != '\0') continue;
    char source[kAddressTextMax];
    const int length = WriteFieldText(reinterpret_cast<const std::uint8_t*>(frame.bytes.data()) + 8, source);
    if (std::string_view(source, static_cast<std::size_t>(length)) != kSatellite) continue;
    std::string hex;
    for (std::size_t i = 1; i < frame.bytes.size(); ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(frame.bytes[i]));
      hex += two;
    }
    frames.push_back(hex);
  }
  return frames;
}

// The value of one field of a URL-encoded form (hex frames need no decoding).
std::string FormField(const std::string& form, const std::string& name) {
  const std::size_t at = form.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 1;
  return form.substr(from, form.find('&', from) - from);
}

// Frames wait while the server is away, across a restart, and go once each, in order; a
// frame the server refuses is told and not sent again.
TEST(LiveMode, ForwardedFramesWaitForTheServerAndGoOnceEach) {
  ScratchDir dir;
  const std::string firstHalf = GeneratedLog(6, true);
  const std::string secondHalf = GeneratedLog(4, true);
  std::vector<std::string> expected = SatelliteFramesInHex(firstHalf);
  for (const std::string& hex : SatelliteFramesInHex(secondHalf)) expected.push_back(hex);
  std::uint16_t port = 0;
  { port = Listener().Port(); }  // nobody answers there yet
  const std::vector<std::string> forward = {"--forward",  "http://127.0.0.1:" + std::to_string(port) + "/telemetry",
                                            "--station",  "ZX4TST",
                                            "--locator",  "JO62qm",
                                            "--spool",    dir.Path("spool"),
                                            "--no-report"};
  // Runs one session over the log and stops it once `done` (given standard error so far) is true.
  const auto run = [&](const std::string& log, const std::string& recording,
                       const std::function<bool(const std::string&)>& done) {
    OneShotServer tnc(log);
    std::vector<std::string> args = {"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.Port()), "--record", recording};
    args.insert(args.end(), forward.begin(), forward.end());
    LiveDecoder decoder(dir, args);
    tnc.Serve();
    EXPECT_TRUE(WaitForSize(recording, log.size())) << decoder.Err();
    for (int i = 0; i < 1000 && !done(decoder.Err()); ++i) std::this_thread::sleep_for(10ms);
    const int code = decoder.Stop(SIGINT);
    EXPECT_EQ(code, 0) << decoder.Err();
    return decoder.Err();
  };

  const std::string away = run(firstHalf, dir.Path("first.kiss"), [](const std::string& err) {
    return err.find("cannot take frames now") != std::string::npos;
  });
  EXPECT_NE(away.find("cannot take frames now"), std::string::npos) << away;
  EXPECT_NE(away.find(" waiting in the spool"), std::string::npos) << away;

  testing::HttpServer server({200, 200, 400}, port);  // the third frame is refused
  const std::string back = run(secondHalf, dir.Path("second.kiss"),
                               [&](const std::string&) { return server.Bodies().size() >= expected.size(); });
  EXPECT_NE(back.find("frames of an earlier session wait"), std::string::npos) << back;
  EXPECT_NE(back.find("the server refused the frame received"), std::string::npos) << back;
  EXPECT_NE(back.find(std::to_string(expected.size() - 1) + " frames posted, 1 refused, 0 waiting"), std::string::npos)
      << back;

  const std::vector<std::string> bodies = server.Bodies();
  std::vector<std::string> posted;
  for (const std::string& body : bodies) {
    posted.push_back(FormField(body, "frame"));
    EXPECT_EQ(FormField(body, "source"), "ZX4TST");
    EXPECT_EQ(FormField(body, "noradID"), "99999");
    EXPECT_EQ(FormField(body, "latitude"), "52.5208N");
    EXPECT_EQ(FormField(body, "longitude"), "13.3750E");
    EXPECT_EQ(FormField(body, "timestamp").size(), 28u) << body;  // 2026-…T…%3A…%3A….mmmZ
  }
  EXPECT_EQ(posted, expected) << "each frame once, in order, the refused one included once";
}

// Two sessions on one spool would each post and mark what the other spooled: the second one
// ends at start, saying why and what to do, with nothing written.
TEST(LiveMode, ASecondSessionOnTheSameSpoolEndsAtStartWithNothingWritten) {
  ScratchDir dir;
  Listener tnc;
  const std::vector<std::string> forward = {"--forward",  "http://127.0.0.1:1/telemetry",
                                            "--station",  "ZX4TST",
                                            "--locator",  "JO62qm",
                                            "--spool",    dir.Path("spool"),
                                            "--no-report"};
  std::vector<std::string> first = {"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.Port()), "--record",
                                    dir.Path("first.kiss")};
  first.insert(first.end(), forward.begin(), forward.end());
  LiveDecoder running(dir, first);
  ASSERT_GE(tnc.Accept(), 0) << running.Err();
  std::vector<std::string> second = {"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.Port()), "--record",
                                     dir.Path("second.kiss")};
  second.insert(second.end(), forward.begin(), forward.end());
  ScratchDir elsewhere;  // the second one's standard output and error
  LiveDecoder refused(elsewhere, second);
  EXPECT_EQ(refused.Wait(60s), kExitFailed) << refused.Err();
  EXPECT_NE(refused.Err().find("is in use by another session"), std::string::npos) << refused.Err();
  EXPECT_NE(refused.Err().find("--spool FILE"), std::string::npos) << refused.Err();
  EXPECT_FALSE(testing::Exists(dir.Path("second.kiss")));
  EXPECT_TRUE(running.Running());
  EXPECT_EQ(running.Stop(SIGINT), 0) << running.Err();
}

TEST(LiveMode, StandardOutputThatNobodyReadsHoldsUpNeitherReceptionNorTheStop) {
  ScratchDir dir;
  const std::string log = GeneratedLog(1200, true);  // far more frame lines than a pipe holds
  OneShotServer server(log);
  StalledFifo out(dir.Path("out.fifo"));
  const std::string recording = dir.Path("rec.kiss");
  LiveDecoder decoder(dir,
                      {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording, "--csv",
                       dir.Path("live.csv")},
                      dir.Path("out.fifo"));
  server.Serve();
  ASSERT_TRUE(WaitForSize(recording, log.size())) << decoder.Err();
  ASSERT_TRUE(WaitForSize(dir.Path("live.csv"), 1));
  EXPECT_EQ(StopAndMeasure(decoder), 0) << decoder.Err();
  EXPECT_EQ(ReadBytes(recording), log);
  EXPECT_EQ(Lines(ReadBytes(dir.Path("live.csv"))), 1201u);
  EXPECT_NE(decoder.Err().find("were not printed: standard output is not being read"), std::string::npos)
      << decoder.Err();
  EXPECT_NE(decoder.Err().find("1200 telemetry frames stored"), std::string::npos) << decoder.Err();
}

TEST(LiveMode, RecordingPipeThatStallsIsToldNotWaitedFor) {
  ScratchDir dir;
  const std::string log = GeneratedLog(1200);
  OneShotServer server(log);
  StalledFifo recording(dir.Path("rec-fifo.kiss"));
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record",
                            dir.Path("rec-fifo.kiss"), "--csv", dir.Path("live.csv"), "--no-report"});
  server.Serve();
  // Decoding goes on while the recording's bytes are held back.
  bool allRows = false;
  for (int i = 0; i < 2000 && !allRows; ++i) {
    allRows = Lines(ReadBytes(dir.Path("live.csv"))) == 1201u;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(allRows) << decoder.Err();
  EXPECT_EQ(StopAndMeasure(decoder), 1) << decoder.Err();
  const std::string err = decoder.Err();
  EXPECT_NE(err.find("the recording '" + dir.Path("rec-fifo.kiss") + "' lacks its last "), std::string::npos) << err;
  EXPECT_NE(err.find(std::to_string(log.size()) + " bytes received, "), std::string::npos) << err;
}

TEST(LiveMode, ClosedStandardOutputStopsThePrintingButNotTheRecording) {
  ScratchDir dir;
  const std::string log = GeneratedLog(300, true);
  OneShotServer server(log);
  StalledFifo out(dir.Path("out.fifo"));
  const std::string recording = dir.Path("rec.kiss");
  LiveDecoder decoder(dir,
                      {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording, "--csv",
                       dir.Path("live.csv")},
                      dir.Path("out.fifo"));
  ASSERT_TRUE(WaitForText(dir.Path("live.stderr"), "connecting to"));  // standard output is open by now
  out.CloseReader();                                                   // as `| head -3` does once it has its lines
  server.Serve();
  ASSERT_TRUE(WaitForSize(recording, log.size())) << decoder.Err();
  ASSERT_TRUE(WaitForText(dir.Path("live.stderr"), "standard output was closed")) << decoder.Err();
  EXPECT_TRUE(decoder.Running());
  EXPECT_EQ(StopAndMeasure(decoder), 0) << decoder.Err();
  EXPECT_EQ(ReadBytes(recording), log);
  EXPECT_EQ(Lines(ReadBytes(dir.Path("live.csv"))), 301u);
  EXPECT_NE(decoder.Err().find("300 telemetry frames stored"), std::string::npos) << decoder.Err();
}

TEST(LiveMode, AFullDiskIsToldWithItsReasonWhenItHappens) {
  ScratchDir dir;
  OneShotServer server(GeneratedLog(20));
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record",
                            dir.Path("rec.kiss"), "--csv", "/dev/full", "--no-report"});
  server.Serve();
  // Told while the session runs, not only at its end.
  EXPECT_TRUE(WaitForText(dir.Path("live.stderr"), "cannot write the CSV file '/dev/full': No space left on device"))
      << decoder.Err();
  EXPECT_TRUE(decoder.Running());
  EXPECT_EQ(decoder.Stop(SIGINT), 1) << decoder.Err();
  EXPECT_NE(decoder.Err().find("the CSV file '/dev/full' lacks its last "), std::string::npos) << decoder.Err();
}

TEST(LiveMode, AHostNameThatDoesNotResolveEndsAtStartWithNothingWritten) {
  ScratchDir dir;
  const std::string recording = dir.Path("rec.kiss");
  LiveDecoder decoder(dir, {"--kiss-tcp", "no-such-tnc.invalid", "--record", recording});
  // The system's resolver decides how long it takes; a missing name server takes longest.
  EXPECT_EQ(decoder.Wait(60s), 2) << decoder.Err();
  EXPECT_NE(decoder.Err().find("cannot resolve 'no-such-tnc.invalid'"), std::string::npos) << decoder.Err();
  EXPECT_FALSE(testing::Exists(recording));
  EXPECT_FALSE(testing::Exists(dir.Path("rec.tlm")));
}

TEST(LiveMode, AnExistingRecordingIsRefusedUnlessAppendedTo) {
  ScratchDir dir;
  const std::string log = GeneratedLog(5, true);
  const std::string recording = dir.Write("rec.kiss", "an earlier session");
  {
    Listener server;
    LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording,
                              "--csv", dir.Path("live.csv")});
    EXPECT_EQ(decoder.Wait(10s), 2) << decoder.Err();
    EXPECT_NE(decoder.Err().find("already holds 18 bytes"), std::string::npos) << decoder.Err();
    EXPECT_NE(decoder.Err().find("--append"), std::string::npos) << decoder.Err();
  }
  EXPECT_EQ(ReadBytes(recording), "an earlier session");
  EXPECT_FALSE(testing::Exists(dir.Path("live.csv")));
  EXPECT_FALSE(testing::Exists(dir.Path("rec.tlm")));

  OneShotServer server(log);
  LiveDecoder decoder(dir, {"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording,
                            "--append", "--no-report"});
  server.Serve();
  ASSERT_TRUE(WaitForSize(recording, 18 + log.size())) << decoder.Err();
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
  EXPECT_EQ(ReadBytes(recording), "an earlier session" + log);
  EXPECT_NE(decoder.Err().find(std::to_string(log.size()) + " bytes received, " + std::to_string(log.size()) +
                               " bytes recorded"),
            std::string::npos)
      << decoder.Err();
}

TEST(LiveMode, AnIPv6EndpointIsShownInBrackets) {
  ScratchDir dir;
  LiveDecoder decoder(dir, {"--kiss-tcp", "[::1]:9", "--record", dir.Path("rec.kiss"), "--no-report"});
  EXPECT_TRUE(WaitForText(dir.Path("live.stderr"), "cannot connect to [::1]:9 (")) << decoder.Err();
  EXPECT_EQ(decoder.Stop(SIGINT), 0) << decoder.Err();
  EXPECT_NE(decoder.Err().find("connecting to [::1]:9\n"), std::string::npos) << decoder.Err();
}

}  // namespace
}  // namespace korvan::cli
