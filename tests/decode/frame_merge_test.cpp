#include "decode/frame_merge.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decode/decode_pass.h"
#include "decode/live_session.h"
#include "decode/reception_stamp.h"
#include "tests/support/test_frames.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using encoder::TimestampFrame;

std::vector<std::string> Split(FrameSplitter& splitter, const std::string& bytes, std::size_t piece = 0) {
  std::vector<std::string> frames;
  const auto handle = [&](std::string_view frame) { frames.emplace_back(frame); };
  if (piece == 0) piece = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = std::string_view(bytes).substr(at, piece);
    splitter.Feed(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()), handle);
  }
  return frames;
}

TEST(FrameSplitter, HandsOnWholeFramesEachWithItsTimestamp) {
  const std::string a = encoder::KissWrap(std::string("\x00", 1) + "first \xC0 frame");
  const std::string b = encoder::KissWrap(std::string("\x00", 1) + "second");
  const std::string tooLong = "\xC0" + std::string(kLongestMergedFrame + 10, 'x') + "\xC0";
  const struct {
    const char* name;
    std::string in;
    std::vector<std::string> out;
    int dropped;
  } cases[] = {
      {"frames with and without timestamps", TimestampFrame(7) + a + b, {TimestampFrame(7) + a, b}, 0},
      // As the reader: FEND FEND opens the next frame, bytes after a closing FEND are outside.
      {"bytes outside frames and empty frames", "noise" + a + "\xC0\xC0" + b + "between" + a, {a, b, a}, 0},
      {"a stray FEND", "\xC0" + a + b, {a, b}, 0},
      {"a frame too long to be ours", a + tooLong + b, {a, b}, 1},
      {"a timestamp before a frame too long is dropped with it", TimestampFrame(7) + tooLong + b, {b}, 1},
      {"a frame cut off at the end waits", a + b.substr(0, 4), {a}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      FrameSplitter splitter;
      EXPECT_EQ(Split(splitter, c.in, piece), c.out) << "in pieces of " << piece;
      EXPECT_EQ(splitter.FramesDropped(), c.dropped);
    }
  }
}

// The satellite's pass as sent: a frame every 2 s, a clock every tenth, frame 72 a repeat of 71.
std::vector<std::string> SentFrames() {
  std::vector<std::string> sent;
  for (int i = 0; i < 150; ++i) {
    if (i == 72) {
      sent.push_back(sent.back());
    } else if (i % 10 == 0) {
      const std::string minute = std::to_string(10 + i / 10);
      sent.push_back(encoder::Ax25Frame("TIME", 1, "KORVAN", 1,
                                        encoder::ClockText("A", "Sat Dec 12", "23:" + minute + ":00", "2026")));
    } else {
      testing::Readings raw{};
      for (int k = 0; k < 59; ++k) raw[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(i * 7 + k);
      raw[4] = 0xC0;
      sent.push_back(encoder::Ax25Frame("TLM", 0, "KORVAN", 1, encoder::TelemetryInfo(raw)));
    }
  }
  return sent;
}

// Complementary losses: every frame is heard by at least one receiver; the first frame, a
// run of six and the repeat only by the second; the second receiver sits on its TNC's port 1.
bool Hears(std::size_t receiver, int i) {
  const bool onlySecond = i % 7 == 0 || (i >= 40 && i < 46) || i == 72;
  return receiver == 0 ? !onlySecond : onlySecond || i % 5 != 4;
}

struct MergeRun {
  std::vector<std::string> contents;  // of the frames passed on, after the command byte
  std::string merged;                 // the frames passed on, as the session gets them
};

// Drives the merge as the live loop does, on a clock of its own: each receiver's frames come
// `delay` after they were sent (plus a jitter), each source's stream is stamped and split as
// the live loop does, and the merge is asked to pass frames on every 100 ms.
// With `broken`, the first receiver's stream starts with a stray FEND and the second's connection
// is cut in the middle of frame 60 and comes back with frame 61.
MergeRun RunMerge(std::int64_t delayFirst, std::int64_t delaySecond, bool broken = false) {
  const std::vector<std::string> sent = SentFrames();
  struct Arrival {
    std::int64_t at;
    std::size_t source;
    std::string bytes;
  };
  std::vector<Arrival> arrivals;
  std::mt19937 random(7);
  for (std::size_t r = 0; r < 2; ++r) {
    std::int64_t last = 0;
    for (int i = 0; i < static_cast<int>(sent.size()); ++i) {
      if (!Hears(r, i)) continue;
      std::string frame = sent[static_cast<std::size_t>(i)];
      if (r == 1) frame[0] = '\x10';
      const std::int64_t jitter = static_cast<std::int64_t>(random() % 1500);
      last = std::max(last, 2000 * i + (r == 0 ? delayFirst : delaySecond) + jitter);
      std::string bytes = encoder::KissWrap(frame);
      if (broken && r == 0 && arrivals.empty()) bytes = "\xC0" + bytes;
      if (broken && r == 1 && i == 60) bytes.resize(bytes.size() / 2);
      arrivals.push_back({last, r, bytes});
    }
  }
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

  std::int64_t now = 0;
  std::vector<ReceptionStamper> stampers(2, ReceptionStamper([&now] { return 1'797'000'000'000 + now; }));
  std::vector<FrameSplitter> splitters(2);
  FrameMerge merge(2);
  MergeRun run;
  const auto pass = [&](std::size_t, std::string_view frame) {
    run.contents.push_back(FrameContent(frame));
    run.merged += frame;
  };
  std::size_t next = 0;
  for (; next < arrivals.size() || now < arrivals.back().at + 200'000; now += 100) {
    for (; next < arrivals.size() && arrivals[next].at <= now; ++next) {
      const Arrival& a = arrivals[next];
      std::string stamped;
      stampers[a.source].Stamp(std::span(reinterpret_cast<const std::uint8_t*>(a.bytes.data()), a.bytes.size()),
                               stamped);
      splitters[a.source].Feed(std::span(reinterpret_cast<const std::uint8_t*>(stamped.data()), stamped.size()),
                               [&](std::string_view frame) { merge.Add(a.source, frame, now); });
    }
    merge.Release(now, pass);
  }
  EXPECT_EQ(merge.Held(), 0u) << "everything is passed on without the end of the session";
  merge.Flush(pass);
  EXPECT_EQ(merge.Late(0) + merge.Late(1), 0);
  return run;
}

TEST(FrameMerge, PassesEachFrameOnceInTheOrderSentWhateverTheReceiversDelays) {
  std::vector<std::string> expected;
  for (const std::string& frame : SentFrames()) expected.push_back(frame.substr(1));
  const struct {
    std::int64_t first, second;
  } delays[] = {{200, 700}, {200, 10'200}, {200, 60'200}, {60'200, 200}, {10'200, 200}};
  for (const auto& d : delays) {
    SCOPED_TRACE("receivers " + std::to_string(d.first) + " and " + std::to_string(d.second) + " ms behind");
    const MergeRun run = RunMerge(d.first, d.second);
    ASSERT_EQ(run.contents.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.contents[i], expected[i]) << "frame " << i;
  }
}

// A stray FEND before one receiver's stream and the other's connection cut mid-frame: the
// merge still has every frame once, in order, and the cut one at most once more, as cut.
TEST(FrameMerge, AStrayFendOrAFrameCutOffBreaksNoReceiversPart) {
  std::vector<std::string> expected;
  for (const std::string& frame : SentFrames()) expected.push_back(frame.substr(1));
  for (const std::int64_t second : {700, 10'200}) {
    SCOPED_TRACE(second);
    const MergeRun run = RunMerge(200, second, true);
    std::vector<std::string> whole;
    for (const std::string& content : run.contents) {
      if (std::find(expected.begin(), expected.end(), content) != expected.end()) whole.push_back(content);
    }
    EXPECT_EQ(whole, expected);
    EXPECT_LE(run.contents.size(), expected.size() + 1);
  }
}

// The session's pass over the merged frames equals a file pass over its recording, and both
// read the clock of each telemetry frame the satellite sent before it.
TEST(FrameMerge, TheLivePassEqualsAFilePassOverTheMergedRecording) {
  const fs::path dir = fs::temp_directory_path() / ("korvan-merge-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const MergeRun run = RunMerge(200, 10'200);

  DecoderState live;
  QuietDisplay liveDisplay;
  LiveSession session(live, liveDisplay, nullptr);
  std::string error;
  ASSERT_TRUE(session.Start((dir / "merged.kiss").string(), error)) << error;
  ASSERT_TRUE(
      session.Receive(std::span(reinterpret_cast<const std::uint8_t*>(run.merged.data()), run.merged.size()), error));
  session.Stop();
  EXPECT_EQ(session.StampsAdded(), 0) << "every merged frame keeps its source's timestamp";

  DecoderState file;
  QuietDisplay fileDisplay;
  ASSERT_TRUE(DecodeLogFile(file, fileDisplay, nullptr, (dir / "merged.kiss").string()).logOpened);
  std::string sentStream;
  for (const std::string& frame : SentFrames()) sentStream += encoder::KissWrap(frame);
  DecoderState sent;
  DecodePass sentPass(sent, fileDisplay, nullptr);
  sentPass.Begin("sent.kiss", KissMode::RawKiss);
  sentPass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(sentStream.data()), sentStream.size()));
  sentPass.Finish();

  ASSERT_EQ(sent.Frames.FrameCount(), 135);
  ASSERT_EQ(live.Frames.FrameCount(), sent.Frames.FrameCount());
  ASSERT_EQ(file.Frames.FrameCount(), sent.Frames.FrameCount());
  for (int n = 1; n <= sent.Frames.FrameCount(); ++n) {
    EXPECT_EQ(live.Frames(n).values, sent.Frames(n).values) << n;
    EXPECT_EQ(live.Frames(n).time, sent.Frames(n).time) << n;
    EXPECT_EQ(file.Frames(n).values, live.Frames(n).values) << n;
    EXPECT_EQ(file.Frames(n).time, live.Frames(n).time) << n;
    EXPECT_EQ(file.Frames(n).receptionTime, live.Frames(n).receptionTime) << n;
    EXPECT_NE(live.Frames(n).receptionTime, kUnknownReceptionTime) << n;
  }
  fs::remove_all(dir);
}

// A receiver that never brings a frame (not connected, or out of range) holds the pass up
// for `hold` at most.
TEST(FrameMerge, ASilentSourceHoldsFramesBackNoLongerThanTheHold) {
  const std::string a = encoder::KissWrap(std::string("\x00", 1) + "first");
  FrameMerge merge(2, {.settleMs = 1000, .holdMs = 5000});
  std::vector<std::string> passed;
  const auto pass = [&](std::size_t, std::string_view frame) { passed.emplace_back(frame); };
  merge.Add(0, a, 0);
  merge.Release(4999, pass);
  EXPECT_TRUE(passed.empty());
  merge.Release(5000, pass);
  EXPECT_EQ(passed, std::vector<std::string>{a});
}

// A frame that reaches the merge after later ones were passed on (a source slower than it
// ever was) is passed on at once, and its copies from others are still known.
TEST(FrameMerge, AFrameLaterThanEverIsPassedOnOutOfOrderAndNeverTwice) {
  const std::string a = encoder::KissWrap(std::string("\x00", 1) + "first");
  const std::string b = encoder::KissWrap(std::string("\x00", 1) + "second");
  const std::string c = encoder::KissWrap(std::string("\x00", 1) + "third");
  FrameMerge merge(2, {.settleMs = 1000, .holdMs = 5000});
  std::vector<std::string> passed;
  const auto pass = [&](std::size_t, std::string_view frame) { passed.emplace_back(frame); };
  merge.Add(0, a, 0);
  merge.Add(1, a, 100);  // the second source is 100 ms behind
  merge.Add(0, c, 4000);
  merge.Release(6000, pass);
  EXPECT_EQ(passed, (std::vector<std::string>{a, c}));
  merge.Add(1, b, 20'000);  // sent before c, heard only by the second source, far too late
  merge.Add(1, c, 20'100);
  merge.Release(22'000, pass);
  EXPECT_EQ(passed, (std::vector<std::string>{a, c, b}));
  EXPECT_EQ(merge.Duplicates(1), 2);
}

}  // namespace
}  // namespace korvan
