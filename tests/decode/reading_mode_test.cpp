// Raw KISS against the .kss log format: which mode a file gets, and what each makes of the
// bytes 10 and 13, from a file and live.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "decode/decode_pass.h"
#include "decode/kiss_reader.h"
#include "decode/live_session.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_frames.h"

namespace korvan {
namespace {

using testing::MakeAwkwardLog;
using testing::Readings;
using testing::ScratchDir;

TEST(ReadingMode, FollowsTheFileName) {
  const struct {
    const char* path;
    KissMode mode;
  } cases[] = {
      {"pass.kiss", KissMode::RawKiss},
      {"/data/gr/pass.kiss", KissMode::RawKiss},
      {"PASS.KISS", KissMode::RawKiss},
      {"pass.Kiss", KissMode::RawKiss},
      {"pass.kss", KissMode::KssLog},
      {"pass.txt", KissMode::KssLog},
      {"pass", KissMode::KssLog},
      {"pass.kiss.kss", KissMode::KssLog},
      {"kiss", KissMode::KssLog},
      {".kiss", KissMode::KssLog},
      {"/data/x.kiss/pass", KissMode::KssLog},
      {"pass.kiss ", KissMode::KssLog},
  };
  for (const auto& c : cases) EXPECT_EQ(KissModeForPath(c.path), c.mode) << c.path;
}

Readings Raw(const TelemetryFrame& record) { return record.raw; }

// Decodes bytes written under name, optionally in a mode given instead of the name's.
struct FilePass {
  FilePass(const std::string& bytes, const std::string& name, std::optional<KissMode> mode = std::nullopt) {
    ScratchDir dir;
    QuietDisplay display;
    result = DecodeLogFile(state, display, nullptr, dir.Write(name, bytes), LogKinds::RegularFilesOnly, mode);
  }
  DecoderState state;
  PassResult result;
};

TEST(ReadingMode, RawKissKeepsEveryReadingAndTheLogFormatAppliesItsLineFeedRule) {
  const auto log = MakeAwkwardLog();
  const struct {
    const char* name;
    std::optional<KissMode> given;
    KissMode used;
  } cases[] = {
      {"pass.kiss", std::nullopt, KissMode::RawKiss},
      {"pass.kss", std::nullopt, KissMode::KssLog},
      {"pass.txt", std::nullopt, KissMode::KssLog},
      {"pass.kss", KissMode::RawKiss, KissMode::RawKiss},  // --raw-kiss
      {"pass.kiss", KissMode::KssLog, KissMode::KssLog},   // --kss-log
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePass pass(log.bytes, c.name, c.given);
    EXPECT_EQ(pass.result.mode, c.used);
    ASSERT_EQ(pass.state.Frames.FrameCount(), 2);
    EXPECT_EQ(Raw(pass.state.Frames(1)), log.plain);
    EXPECT_EQ(Raw(pass.state.Frames(2)), c.used == KissMode::RawKiss ? log.awkward : log.awkwardAsKssLog);
  }
}

TEST(ReadingMode, BulletinKeepsCrLfOnlyInRawKiss) {
  const std::string log = encoder::BulletinFrame("LSTAT", "one\r\ntwo\nthree");
  struct Seen : QuietDisplay {
    void AppendBulletinText(std::string_view text, Rgb) override { bulletins += text; }
    std::string bulletins;
  };
  for (const KissMode mode : {KissMode::RawKiss, KissMode::KssLog}) {
    DecoderState state;
    Seen display;
    DecodePass pass(state, display, nullptr);
    pass.Begin("bulletin", mode);
    pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(log.data()), log.size()));
    pass.Finish();
    // The .kss log drops the line feeds: the one after CR is taken back, the lone one leaves a stale zero.
    EXPECT_EQ(display.bulletins,
              mode == KissMode::RawKiss ? std::string("one\r\ntwo\nthree\n") : std::string("one\rtwo\0three\n", 14))
        << KissModeName(mode);
  }
}

// Live input is a TNC's stream: raw KISS, whatever the recording is called, and the
// recording read back as a .kiss file gives the same readings.
TEST(ReadingMode, LiveSessionReadsRawKissAndItsKissRecordingReadsTheSame) {
  const auto log = MakeAwkwardLog();
  for (const char* name : {"live.kiss", "live.kss"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    DecoderState state;
    QuietDisplay display;
    LiveSession session(state, display, nullptr);
    std::string error;
    ASSERT_TRUE(session.Start(dir.Path(name), error)) << error;
    EXPECT_EQ(session.Pass().Mode(), KissMode::RawKiss);
    // In pieces, as a socket delivers them; one cut falls between CR and LF.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(log.bytes.data());
    const std::size_t cr = log.bytes.find("\r\n");
    ASSERT_NE(cr, std::string::npos);
    ASSERT_TRUE(session.Receive(std::span(bytes, cr + 1), error)) << error;
    ASSERT_TRUE(session.Receive(std::span(bytes + cr + 1, log.bytes.size() - cr - 1), error)) << error;
    session.Stop();
    ASSERT_EQ(state.Frames.FrameCount(), 2);
    EXPECT_EQ(Raw(state.Frames(2)), log.awkward);
  }
  FilePass recording(log.bytes, "live.kiss");
  ASSERT_EQ(recording.state.Frames.FrameCount(), 2);
  EXPECT_EQ(Raw(recording.state.Frames(2)), log.awkward);
}

}  // namespace
}  // namespace korvan
