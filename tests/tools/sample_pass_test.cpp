// The sample generator: what it writes is what the decoder finds, and the committed
// sample log is what the generator makes today.

#include "tools/sample_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "decode/decode_pass.h"
#include "tests/support/scratch_dir.h"

namespace korvan {
namespace {

// The log as written, each frame as the generator emitted it, and the totals the generator
// returned.
struct Generated {
  std::string log;
  std::vector<sample::Frame> frames;
  sample::Totals totals;
};

// Appends each frame's KISS bytes in emission order, so log is exactly what a log file of these
// options would hold.
Generated Make(const sample::Options& options) {
  Generated g;
  g.totals = sample::Generate(options, [&](const sample::Frame& f) {
    g.log += f.kiss;
    g.frames.push_back(f);
  });
  return g;
}

// Records the source texts, the appended bulletin text with its colour dropped, and the dates; all
// other display calls are ignored.
class SeenDisplay : public Display {
 public:
  void ShowSource(std::string_view text) override { sources.emplace_back(text); }
  void AppendBulletinText(std::string_view text, Rgb) override { bulletins += text; }
  void ShowDate(std::string_view text) override { dates.emplace_back(text); }
  void ShowTime(std::string_view) override {}
  void ShowLeadText(std::string_view) override {}
  void SetWaitCursor(bool) override {}
  void PumpEvents() override {}
  void FinishPass() override {}
  std::vector<std::string> sources, dates;
  std::string bulletins;
};

TEST(SamplePass, DecoderFindsExactlyWhatWasGenerated) {
  const Generated g = Make(sample::Options{});
  DecoderState state;
  SeenDisplay display;
  DecodePass pass(state, display, nullptr);
  pass.Begin("sample.kss");
  // The whole log is fed as a single span, followed by Finish.
  pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(g.log.data()), g.log.size()));
  pass.Finish();

  EXPECT_EQ(g.totals.bytes, g.log.size());
  EXPECT_EQ(pass.Stats().framesRead, g.totals.frames);
  EXPECT_EQ(pass.Stats().timeFrames, g.totals.time);
  EXPECT_EQ(pass.Stats().bulletins, g.totals.bulletins);
  // The decoded telemetry records are numbered from 1, so the loop below increments n before each
  // lookup.
  ASSERT_EQ(state.Frames.FrameCount(), g.totals.telemetry);
  EXPECT_GE(g.totals.telemetry, 100);
  EXPECT_GT(g.totals.other, 0);
  EXPECT_GE(g.totals.bulletins, 2);

  int n = 0;
  std::string bulletins;
  std::vector<std::string> sources;
  for (const sample::Frame& f : g.frames) {
    sources.push_back(f.source);
    // The decoder's bulletin text is expected to be each bulletin's info followed by a newline, in
    // frame order.
    if (f.kind == sample::FrameKind::Bulletin) bulletins += f.info + "\n";
    if (f.kind != sample::FrameKind::Telemetry) continue;
    ++n;
    ASSERT_EQ(state.Frames(n).raw, f.raw) << "telemetry frame " << n;
    for (const std::uint8_t raw : f.raw) ASSERT_NE(raw, 0x0A) << "the log format cannot carry a line feed";
  }
  EXPECT_EQ(display.sources, sources);
  EXPECT_EQ(display.bulletins, bulletins);
}

// A .kss log cannot carry a byte 10 (its reader drops it; after a 13 the two read as 13): the
// timestamps the generator writes there must still read back as the times it reports. The pass
// starts at a reception time ending in 0D 0A, and a few hundred frames bring lone 0A bytes too.
TEST(SamplePass, TimestampsInAKssLogReadBackAsGenerated) {
  sample::Options options;
  options.timestamps = true;
  options.telemetryFrames = 300;
  // Days times 86400 plus 9 h 12 min 5 s, all in milliseconds.
  const std::int64_t firstClockMs = (20941LL * 86400 + 9 * 3600 + 12 * 60 + 5) * 1000;
  // Chooses the delay so that firstClockMs plus the delay ends in 0x0D0A modulo 0x10000; adding
  // 0x10000 and taking the remainder again keeps a negative difference inside 0 to 0xFFFF. If
  // firstClockMs ended in 0x0D0B, the delay would be 0xFFFF.
  options.receptionDelayMs = ((0x0D0A - firstClockMs) % 0x10000 + 0x10000) % 0x10000;

  // Only the first frame's reception time is taken from this raw KISS run, to prove the chosen
  // case really holds 0D 0A.
  sample::Options raw = options;
  raw.rawKiss = true;
  const Generated asRawKiss = Make(raw);
  // Slides a 16-bit window along the time in whole bytes, shifts 48, 40 and so on down to 0, and
  // reports whether any adjacent byte pair is 0D 0A; a time whose lowest two bytes are 0D 0A
  // matches at shift 0.
  const auto holdsCrLf = [](std::int64_t ms) {
    for (int shift = 48; shift >= 0; shift -= 8) {
      if ((ms >> shift & 0xFFFF) == 0x0D0A) return true;
    }
    return false;
  };
  ASSERT_TRUE(holdsCrLf(asRawKiss.frames.front().receptionTime)) << "the case must hold 0D 0A";

  const Generated g = Make(options);
  DecoderState state;
  SeenDisplay display;
  DecodePass pass(state, display, nullptr);
  pass.Begin("sample.kss");
  pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(g.log.data()), g.log.size()));
  pass.Finish();

  EXPECT_EQ(pass.Stats().timestampFrames, g.totals.timestamps);
  EXPECT_EQ(pass.Stats().framesRead, g.totals.frames);
  std::int64_t previous = 0;
  int n = 0;
  for (const sample::Frame& f : g.frames) {
    // Across all frames, telemetry or not, reception times may repeat but never go back.
    EXPECT_GE(f.receptionTime, previous) << "reception times keep their order";
    previous = f.receptionTime;
    if (f.kind != sample::FrameKind::Telemetry) continue;
    ++n;
    // Despite the line-feed rule, each decoded telemetry record must carry exactly the generated
    // reception time.
    ASSERT_EQ(state.Frames(n).receptionTime, f.receptionTime) << "telemetry frame " << n;
  }
  EXPECT_EQ(n, g.totals.telemetry);
}

TEST(SamplePass, ClockTextsHaveTheExpectedShape) {
  const Generated g = Make(sample::Options{});
  int clocks = 0;
  for (const sample::Frame& f : g.frames) {
    if (f.kind != sample::FrameKind::Time) continue;
    ++clocks;
    // The offsets below follow a text such as "Time is Mon May 03 09:12:05 2027": the date at +8
    // with spaces at its positions 3 and 7, a space at +18, the time at +19 with colons at 2 and
    // 5, a space at +27 and four digits from +28.
    ASSERT_GE(f.info.size(), 63u) << f.info;
    const auto mark = f.info.find("Time is ");
    ASSERT_NE(mark, std::string::npos) << f.info;
    const std::string date = f.info.substr(mark + 8, 10), time = f.info.substr(mark + 19, 8);
    const std::string year = f.info.substr(mark + 28, 4);
    EXPECT_EQ(date[3], ' ') << date;
    EXPECT_EQ(date[7], ' ') << date;
    EXPECT_EQ(f.info[mark + 18], ' ');
    EXPECT_EQ(time[2], ':') << time;
    EXPECT_EQ(time[5], ':') << time;
    EXPECT_EQ(f.info[mark + 27], ' ');
    EXPECT_EQ(year.find_first_not_of("0123456789"), std::string::npos) << year;
  }
  EXPECT_GE(clocks, 20);
}

// Channels as the sample models them: temperatures and battery cells drift, array
// currents follow the sun.
TEST(SamplePass, ReadingsVarySmoothlyAndFollowTheSun) {
  const Generated g = Make(sample::Options{});
  std::vector<std::array<std::uint8_t, 59>> raws;
  for (const sample::Frame& f : g.frames) {
    if (f.kind == sample::FrameKind::Telemetry) raws.push_back(f.raw);
  }
  // Each telemetry frame is compared with the one before it; the indices pick six of the 59
  // readings, counted from 0.
  for (std::size_t i = 1; i < raws.size(); ++i) {
    for (const int k : {20, 22, 23, 47, 48, 49}) {
      const int step = std::abs(raws[i][static_cast<std::size_t>(k)] - raws[i - 1][static_cast<std::size_t>(k)]);
      EXPECT_LE(step, 3) << "channel " << k << " frame " << i + 1;
    }
  }
  int sunlit = 0, dark = 0;
  for (const auto& raw : raws) {
    const int z = raw[19];  // +Z array voltage, 0.1023 V a count
    // At 0.1023 V a count, above 150 counts is over about 15.3 V and below 20 is under about 2 V.
    if (z > 150) ++sunlit;
    if (z < 20) ++dark;
  }
  // More than 10 frames on each side makes the sample pass through both sunlight and darkness.
  EXPECT_GT(sunlit, 10);
  EXPECT_GT(dark, 10);
}

TEST(SamplePass, OptionsSetTheSizeAndTheSeedTheNoise) {
  sample::Options big;
  // minBytes is a lower bound: the log must reach at least that many bytes.
  big.minBytes = 200000;
  const Generated large = Make(big);
  EXPECT_GE(large.totals.bytes, 200000u);
  EXPECT_GT(large.totals.telemetry, 100);

  sample::Options other;
  other.seed = 99;
  // The same options twice must give byte-identical logs; only a different seed may change them.
  EXPECT_EQ(Make(sample::Options{}).log, Make(sample::Options{}).log);
  EXPECT_NE(Make(other).log, Make(sample::Options{}).log);
}

// What the generator writes into a .kiss log: readings of 10 as they are, and a timestamp
// frame before every frame, all decoded back in raw KISS mode.
sample::Options RawKissSample() {
  // Thirty telemetry frames, written for a .kiss log with timestamps; the committed raw KISS
  // sample must match these options.
  sample::Options options;
  options.telemetryFrames = 30;
  options.rawKiss = true;
  options.timestamps = true;
  return options;
}

TEST(SamplePass, RawKissPassKeepsReadingsOfTenAndReceptionTimes) {
  const Generated g = Make(RawKissSample());
  DecoderState state;
  SeenDisplay display;
  DecodePass pass(state, display, nullptr);
  // The .kiss name alone selects raw KISS mode, checked before any bytes are fed.
  pass.Begin("sample.kiss");
  ASSERT_EQ(pass.Mode(), KissMode::RawKiss);
  pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(g.log.data()), g.log.size()));
  pass.Finish();

  EXPECT_EQ(pass.Stats().framesRead, g.totals.frames);
  EXPECT_EQ(pass.Stats().timestampFrames, g.totals.timestamps);
  EXPECT_EQ(g.totals.timestamps, g.totals.frames);
  ASSERT_EQ(state.Frames.FrameCount(), g.totals.telemetry);
  int n = 0, tens = 0;
  std::int64_t previous = 0;
  for (const sample::Frame& f : g.frames) {
    // Strictly increasing here, whereas the .kss test only requires that times never go back.
    EXPECT_GT(f.receptionTime, previous);
    previous = f.receptionTime;
    if (f.kind != sample::FrameKind::Telemetry) continue;
    const TelemetryFrame& record = state.Frames(++n);
    EXPECT_EQ(record.raw, f.raw) << "record " << n;
    EXPECT_EQ(record.receptionTime, f.receptionTime) << "record " << n;
    // Counts the readings of 10 in every telemetry frame; the final check demands at least one, so
    // the raw KISS path is really tested with them.
    tens += static_cast<int>(std::count(f.raw.begin(), f.raw.end(), 10));
  }
  EXPECT_GT(tens, 0) << "no reading of 10 to show";
}

TEST(SamplePass, CommittedSamplesAreWhatTheGeneratorMakes) {
  // KORVAN_SOURCE_DIR is joined to the path by string-literal concatenation.
  const std::string committed = testing::ReadBytes(KORVAN_SOURCE_DIR "/samples/sample-pass.kss");
  ASSERT_FALSE(committed.empty());
  // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both whole binary logs.
  EXPECT_TRUE(committed == Make(sample::Options{}).log)
      << "regenerate it with korvan-make-sample samples/sample-pass.kss";
  const std::string raw = testing::ReadBytes(KORVAN_SOURCE_DIR "/samples/raw-kiss-pass.kiss");
  ASSERT_FALSE(raw.empty());
  EXPECT_TRUE(raw == Make(RawKissSample()).log)
      << "regenerate it with korvan-make-sample --telemetry 30 --timestamps samples/raw-kiss-pass.kiss";
}

}  // namespace
}  // namespace korvan
