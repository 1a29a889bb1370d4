/*
 * Checks that ReceptionStamper puts a KISS timestamp frame with the injected clock's time before
 * each frame that lacks one. It keeps timestamps that are already there, passes bytes outside
 * frames through and counts what it inserts. The stream must come out the same whether fed whole
 * or in small chunks, and DecodePass must read the inserted times back onto the stored frames.
 */
#include "decode/reception_stamp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decode_pass.h"
#include "tests/support/test_frames.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

using encoder::TimestampFrame;

// Feeds the whole string as a single span, so the result is the stamper's output for one
// uninterrupted read.
std::string StampAll(ReceptionStamper& stamper, const std::string& bytes) {
  std::string out;
  stamper.Stamp(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out);
  return out;
}

// Expected form of a stamped frame: the timestamp frame directly ahead of the original bytes.
std::string Stamped(std::int64_t ms, const std::string& frame) { return TimestampFrame(ms) + frame; }

constexpr std::int64_t kNow = 0x019B'1F2A'3C4D;

TEST(ReceptionStamper, PutsATimestampBeforeEveryFrameThatHasNone) {
  const std::string a = encoder::KissWrap(std::string("\x00", 1) + "first frame");
  const std::string b = encoder::KissWrap(std::string("\x00", 1) + "second");
  const std::string nine = encoder::KissWrap("\x09short");  // command 9, but no timestamp
  // In the command 9 case the short frame is itself left unstamped and does not date the frame
  // after it, so only a gains a timestamp.
  const struct {
    const char* name;
    std::string in, out;
    int inserted;
  } cases[] = {
      {"each bare frame", a + b, Stamped(kNow, a) + Stamped(kNow, b), 2},
      {"a receiver's own timestamps kept", TimestampFrame(5) + a + TimestampFrame(6) + b,
       TimestampFrame(5) + a + TimestampFrame(6) + b, 0},
      {"only the frame without one", TimestampFrame(5) + a + b, TimestampFrame(5) + a + Stamped(kNow, b), 1},
      {"empty frames between a timestamp and its frame", TimestampFrame(5) + "\xC0\xC0" + a,
       TimestampFrame(5) + "\xC0\xC0" + a, 0},
      {"a command 9 frame that is no timestamp", nine + a, nine + Stamped(kNow, a), 1},
      {"bytes before the first FEND", "joined mid-frame" + a, "joined mid-frame" + Stamped(kNow, a), 1},
      {"bytes between frames", a + "no frame" + b, Stamped(kNow, a) + "no frame" + Stamped(kNow, b), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stamper per case, so Inserted() counts only that case's insertions.
    ReceptionStamper stamper([] { return kNow; });
    EXPECT_EQ(StampAll(stamper, c.in), c.out);
    EXPECT_EQ(stamper.Inserted(), c.inserted);
  }
}

TEST(ReceptionStamper, GivesTheSameStreamHoweverTheBytesArrive) {
  std::string stream = "noise";
  // Thirty telemetry frames with a receiver timestamp ahead of every fourth (i = 0, 4, ..., 28,
  // eight in all), so 22 need one inserted.
  for (int i = 0; i < 30; ++i) {
    std::array<std::uint8_t, 59> raw{};
    // Readings equal to the FEND and FESC values, plus a third reading of i so that each frame
    // differs.
    raw[0] = 0xC0;
    raw[1] = 0xDB;
    raw[2] = static_cast<std::uint8_t>(i);
    if (i % 4 == 0) stream += TimestampFrame(1000 + i);
    stream += encoder::TelemetryFrame(raw);
  }
  ReceptionStamper whole([] { return kNow; });
  const std::string expected = StampAll(whole, stream);
  std::mt19937 random(9);
  ReceptionStamper pieces([] { return kNow; });
  std::string out;
  for (std::size_t at = 0; at < stream.size();) {
    // Chunks of 1 to 5 bytes from a fixed seed, clamped at the end of the stream, so escapes and
    // frame edges fall across calls.
    const std::size_t n = std::min<std::size_t>(1 + random() % 5, stream.size() - at);
    pieces.Stamp(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()) + at, n), out);
    at += n;
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(pieces.Inserted(), 30 - 8);
}

// Clock bytes that are FEND and FESC are escaped; the pass reads the time back exactly.
TEST(ReceptionStamper, ATimeHoldingFramingBytesIsEscapedAndReadBack) {
  constexpr std::int64_t kAwkward = 0x0000'01C0'DBC0'DB00;
  std::array<std::uint8_t, 59> raw{};
  const std::string frame = encoder::TelemetryFrame(raw);
  ReceptionStamper stamper([] { return kAwkward; });
  const std::string stamped = StampAll(stamper, frame + frame);
  EXPECT_EQ(stamped, Stamped(kAwkward, frame) + Stamped(kAwkward, frame));

  DecoderState state;
  QuietDisplay display;
  DecodePass pass(state, display, nullptr);
  pass.Begin("live.kiss", KissMode::RawKiss);
  pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(stamped.data()), stamped.size()));
  pass.Finish();
  ASSERT_EQ(state.Frames.FrameCount(), 2);
  EXPECT_EQ(state.Frames(1).receptionTime, kAwkward);
  EXPECT_EQ(state.Frames(2).receptionTime, kAwkward);
  EXPECT_EQ(pass.Stats().timestampFrames, 2);
}

}  // namespace
}  // namespace korvan
