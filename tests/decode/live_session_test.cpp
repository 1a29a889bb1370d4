/*
 * Tests that feeding a byte stream to LiveSession gives the same telemetry, bulletins and report
 * as decoding its recording afterwards with DecodeLogFile, and how the recording is opened. Each
 * test gets its own scratch folder from the fixture. Each LiveSession is given the fixed clock
 * kNow where its output is compared, so a recording can be checked byte for byte against
 * StampedAtNow of the same input. The other tests check that an existing recording is refused
 * unless appending, and that paths which cannot be opened are reported.
 */
#include "decode/live_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "report/telemetry_report.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

// Keeps what a pass showed (bulletin text, FinishPass calls, the numbers given to TelemetryStored)
// so the live pass and the file pass can be compared.
class CountingDisplay : public QuietDisplay {
 public:
  void AppendBulletinText(std::string_view text, Rgb) override { bulletins += text; }
  void FinishPass() override { ++finished; }
  void TelemetryStored(int n) override { stored.push_back(n); }
  std::string bulletins;
  std::vector<int> stored;
  int finished = 0;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class LiveSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests apart; removing first clears
    // anything left by an interrupted earlier run.
    dir_ = fs::temp_directory_path() / ("korvan-live-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Seeded, so the stream is the same on every run. Time frames come before telemetry frames 0, 20
// and 40 with clocks 23:10, 23:11 and 23:12. Bulletins follow frames 0, 25 and 50.
std::string SampleStream() {
  std::mt19937 random(11);
  std::string log = "noise before the first frame";
  for (int i = 0; i < 60; ++i) {
    if (i % 20 == 0)
      log += encoder::TimeFrame(
          encoder::ClockText("KORVAN-1 clock ", "Sat Dec 12", "23:1" + std::to_string(i / 20) + ":00", "2026") +
          std::string(30, ' '));
    std::array<std::uint8_t, 59> raw{};
    // Readings fall in 20..219, so besides the forced byte at index 3, other bytes may also need
    // escaping.
    for (auto& r : raw) r = static_cast<std::uint8_t>(random() % 200 + 20);
    raw[3] = 0xC0;  // escaped on the wire
    log += encoder::TelemetryFrame(raw);
    if (i % 25 == 0) log += encoder::BulletinFrame("AMSAT", "Hello from orbit " + std::to_string(i));
  }
  // The stream is cut in the middle of a telemetry frame.
  const std::string last = encoder::TelemetryFrame({});
  log += last.substr(0, last.size() / 2);
  return log;
}

constexpr std::int64_t kNow = 1'797'000'000'123;

// The stream as the recording keeps it: every frame after a timestamp frame of kNow.
std::string StampedAtNow(const std::string& stream) {
  ReceptionStamper stamper([] { return kNow; });
  std::string out;
  stamper.Stamp(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()), out);
  return out;
}

TEST_F(LiveSessionTest, LiveRecordsEqualAFilePassOverTheRecording) {
  const std::string stream = SampleStream();
  const fs::path recording = dir_ / "live.kss";

  DecoderState live;
  TelemetryReport liveReport(live.Channels);
  CountingDisplay liveDisplay;
  LiveSession session(live, liveDisplay, &liveReport, [] { return kNow; });
  std::string error;
  ASSERT_TRUE(session.Start(recording.string(), error)) << error;
  std::mt19937 random(3);
  // Chunks of 1 to 97 bytes, seeded, so frames and escapes are split at varied places.
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min<std::size_t>(1 + random() % 97, stream.size() - at);
    ASSERT_TRUE(session.Receive(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()) + at, n), error))
        << error;
    at += n;
  }
  session.Stop();
  EXPECT_EQ(liveDisplay.finished, 1);
  // The chunked live recording must equal stamping the whole stream at once.
  EXPECT_EQ(ReadFile(recording), StampedAtNow(stream));
  const std::string liveReportBytes = ReadFile(dir_ / "live.tlm");

  DecoderState file;
  TelemetryReport fileReport(file.Channels);
  CountingDisplay fileDisplay;
  const PassResult result = DecodeLogFile(file, fileDisplay, &fileReport, recording.string());
  ASSERT_TRUE(result.logOpened);

  // The half frame at the end is handed on when Stop finishes the pass, giving 60 + 1.
  ASSERT_EQ(live.Frames.FrameCount(), 61);  // 60 whole frames and the cut-off one
  ASSERT_EQ(live.Frames.FrameCount(), file.Frames.FrameCount());
  for (int n = 1; n <= file.Frames.FrameCount(); ++n) {
    EXPECT_EQ(live.Frames(n).values, file.Frames(n).values) << n;
    EXPECT_EQ(live.Frames(n).time, file.Frames(n).time) << n;
    EXPECT_EQ(live.Frames(n).receptionTime, kNow) << n;
    EXPECT_EQ(file.Frames(n).receptionTime, kNow) << n;
  }
  // Telemetry frame 21 is the first read after the second time frame, whose clock is 23:11:00.
  EXPECT_EQ(live.Frames(21).time, "23:11:00");
  EXPECT_EQ(liveDisplay.bulletins, fileDisplay.bulletins);
  EXPECT_EQ(liveDisplay.stored.size(), 61u);
  // The file pass writes live.tlm again beside the recording; identical bytes show both passes
  // built the same report.
  EXPECT_EQ(ReadFile(dir_ / "live.tlm"), liveReportBytes);  // the file pass rewrote the same report
}

TEST_F(LiveSessionTest, ExistingRecordingIsRefusedUnlessAppendedToAndNeverTruncated) {
  const fs::path recording = dir_ / "kept.kss";
  // "earlier bytes" is 13 bytes, the count the refusal message must name.
  std::ofstream(recording, std::ios::binary) << "earlier bytes";
  DecoderState state;
  CountingDisplay display;
  std::string error;
  {
    LiveSession refused(state, display, nullptr);
    EXPECT_FALSE(refused.Start(recording.string(), error));
    EXPECT_NE(error.find("already holds 13 bytes"), std::string::npos) << error;
    EXPECT_FALSE(refused.Running());
  }
  EXPECT_EQ(ReadFile(recording), "earlier bytes");
  LiveSession session(state, display, nullptr, [] { return kNow; });
  ASSERT_TRUE(session.Start(recording.string(), error, /*append=*/true)) << error;
  const std::string more = "\xC0more\xC0";
  ASSERT_TRUE(session.Receive(std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()), error));
  session.Stop();
  // Appending keeps the earlier bytes untouched and adds only the stamped new input after them.
  EXPECT_EQ(ReadFile(recording), "earlier bytes" + StampedAtNow(more));
}

TEST_F(LiveSessionTest, RecordingThatCannotBeOpenedIsReported) {
  // A named pipe without a reader must not stall the session.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.kss").c_str(), 0644), 0);
  // A missing parent folder, a FIFO with no reader, and the scratch folder itself; only the FIFO
  // error names the pipe.
  for (const fs::path& path : {dir_ / "missing-folder" / "x.kss", dir_ / "pipe.kss", dir_}) {
    DecoderState state;
    CountingDisplay display;
    LiveSession session(state, display, nullptr);
    std::string error;
    EXPECT_FALSE(session.Start(path.string(), error)) << path;
    EXPECT_NE(error.find("Cannot open the recording"), std::string::npos) << error;
    EXPECT_EQ(error.find("a named pipe with no reader") != std::string::npos, path == dir_ / "pipe.kss") << error;
    EXPECT_FALSE(session.Running());
  }
}

}  // namespace
}  // namespace korvan
