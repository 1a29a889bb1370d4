#include "tools/special_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

}  // namespace
}  // namespace korvan::sample
