#include "tools/special_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "decode/decode_pass.h"
#include "decode/reception_time.h"
#include "tools/ax25_encoder.h"

namespace korvan::sample {
namespace {

TEST(SpecialBytes, EveryAwkwardByteReachesReadingsAndBulletinsGetCrLf) {
  Options options;
  options.telemetryFrames = 30;
  SpecialBytes special;
  std::set<std::uint8_t> readings;
  int changedTelemetry = 0, bulletins = 0;
  Generate(options, [&](const Frame& generated) {
    Frame f = generated;
    special.Apply(f);
    if (f.kind == FrameKind::Telemetry) {
      EXPECT_EQ(f.kiss, encoder::TelemetryFrame(f.raw));  // the log bytes follow the readings
      if (f.raw != generated.raw) ++changedTelemetry;
      readings.insert(f.raw.begin(), f.raw.end());
    } else if (f.kind == FrameKind::Bulletin) {
      ++bulletins;
      EXPECT_TRUE(f.info.ends_with("\r\n73\r\n"));
      EXPECT_EQ(f.kiss, encoder::BulletinFrame(f.destination, f.info));
    } else {
      EXPECT_EQ(f.kiss, generated.kiss);
    }
  });
  for (std::uint8_t b : kSpecialBytes) EXPECT_TRUE(readings.contains(b)) << int{b};
  EXPECT_EQ(changedTelemetry, 10);  // the first and every third after it
  EXPECT_GE(bulletins, 1);
}

// Special frames are rewritten whole; a timestamp frame before one is kept, so every frame
// still has one and the count the generator gives is what the log holds.
TEST(SpecialBytes, RewrittenFramesKeepTheirTimestampFrames) {
  Options options;
  options.telemetryFrames = 30;
  options.timestamps = true;
  SpecialBytes special;
  std::string log;
  const Totals totals = Generate(options, [&](const Frame& generated) {
    Frame f = generated;
    special.Apply(f);
    log += f.kiss;
  });
  DecoderState state;
  QuietDisplay display;
  DecodePass pass(state, display, nullptr);
  pass.Begin("special.kiss");
  pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(log.data()), log.size()));
  pass.Finish();
  EXPECT_EQ(pass.Stats().timestampFrames, totals.timestamps);
  EXPECT_EQ(pass.Stats().framesRead, totals.frames);
  for (int n = 1; n <= state.Frames.FrameCount(); ++n) EXPECT_NE(state.Frames(n).receptionTime, kUnknownReceptionTime);
}

}  // namespace
}  // namespace korvan::sample
