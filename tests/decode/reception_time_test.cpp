// KISS timestamp frames (command 0x09, eight bytes of milliseconds) date the frame after them.

#include "decode/reception_time.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "decode/decode_pass.h"
#include "tests/support/test_frames.h"

namespace korvan {
namespace {

// Takes an unsigned value so tests can also build times above the int64 range, such as all bits
// set.
std::string Timestamp(std::uint64_t ms) { return encoder::TimestampFrame(ms); }

// All 59 readings are set to one byte, so frames built from different readings can be told apart.
std::string Telemetry(std::uint8_t reading) {
  std::array<std::uint8_t, 59> raw{};
  raw.fill(reading);
  return encoder::TelemetryFrame(raw);
}

TEST(ReceptionTime, TextIsIso8601UtcWithMilliseconds) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0x01A26CFB5F6C, "2026-12-13T01:19:03.020Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000 - 1, "2000-02-28T23:59:59.999Z"},
      {951782400000 + 86400000, "2000-03-01T00:00:00.000Z"},  // 2000 is a leap year
      {1709164800123, "2024-02-29T00:00:00.123Z"},
      {kLastReceptionTime, "9999-12-31T23:59:59.999Z"},
      {kUnknownReceptionTime, ""},
  };
  // The cases cover the epoch, the 2000 leap day (951782400000 - 1 is the last millisecond of 28
  // February) and the last representable time. They also cover the unknown marker, which gives
  // empty text.
  for (const auto& c : cases) EXPECT_EQ(ReceptionTimeText(c.ms), c.text) << c.ms;
}

TEST(ReceptionTime, TheWireExampleReadsAsItsTime) {
  const std::string frame = Timestamp(0x01A26CFB5F6C);
  // Eleven bytes: FEND, command 0x09, the eight bytes of the milliseconds most significant first,
  // and a closing FEND.
  EXPECT_EQ(frame, std::string("\xC0\x09\x00\x00\x01\xA2\x6C\xFB\x5F\x6C\xC0", 11));
}

struct Seen : QuietDisplay {
  void ShowSource(std::string_view) override { ++sources; }
  int sources = 0;
};

// Runs a whole decode pass in the constructor; state, display and stats are members, so they stay
// readable after the local DecodePass is gone.
struct Pass {
  explicit Pass(const std::string& log, KissMode mode = KissMode::RawKiss) {
    DecodePass pass(state, display, nullptr);
    pass.Begin("pass", mode);
    pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(log.data()), log.size()));
    pass.Finish();
    stats = pass.Stats();
  }
  std::vector<std::int64_t> Times() const {
    std::vector<std::int64_t> times;
    // Frame numbers run from 1 to FrameCount inclusive.
    for (int n = 1; n <= state.Frames.FrameCount(); ++n) times.push_back(state.Frames(n).receptionTime);
    return times;
  }
  DecoderState state;
  Seen display;
  PassStats stats;
};

TEST(ReceptionTime, ATimestampFrameDatesOnlyTheFrameRightAfterIt) {
  constexpr std::int64_t t1 = 1797124743020, t2 = 1797124744000, t3 = 1797124745000, t4 = 1797124746500;
  const std::string log = Timestamp(t1) + Telemetry(1) + Telemetry(2) +                     // dated, then not
                          Timestamp(t2) + encoder::StationFrame("CQ", "N0CALL", 0, "hi") +  // dates another frame
                          Telemetry(3) +                                                    //
                          Timestamp(t3) + Timestamp(t4) + Telemetry(4) +                    // the later one wins
                          Timestamp(t1);                                                    // nothing after it
  const Pass pass(log);
  // Only telemetry is stored: Telemetry(1) takes t1 and Telemetry(2) none. The station frame uses
  // up t2, Telemetry(3) gets none, and t4 replaces t3.
  EXPECT_EQ(pass.Times(), (std::vector<std::int64_t>{t1, kUnknownReceptionTime, kUnknownReceptionTime, t4}));
  // framesRead leaves out the five timestamp frames (four telemetry plus one station frame), while
  // the display is shown all ten.
  EXPECT_EQ(pass.stats.framesRead, 5);
  EXPECT_EQ(pass.stats.timestampFrames, 5);
  EXPECT_EQ(pass.stats.telemetryFrames, 4);
  EXPECT_EQ(pass.display.sources, 10) << "timestamp frames are dispatched like every frame";
}

TEST(ReceptionTime, OnlyCommandNineWithEightBytesIsATimestamp) {
  // Nine bytes after the command, one too many; seven is one too few, and otherCommand uses 0x19
  // instead of 0x09.
  const std::string nine = encoder::KissWrap(std::string("\x09\x00\x00\x01\xA2\x6C\xFB\x5F\x6C\x00", 10));
  const std::string seven = encoder::KissWrap(std::string("\x09\x00\x01\xA2\x6C\xFB\x5F\x6C", 8));
  const std::string otherCommand = encoder::KissWrap(std::string("\x19\x00\x00\x01\xA2\x6C\xFB\x5F\x6C", 9));
  for (const std::string& notTimestamp : {nine, seven, otherCommand}) {
    const Pass pass(notTimestamp + Telemetry(1));
    EXPECT_EQ(pass.stats.timestampFrames, 0);
    // The rejected frame is still read as an ordinary frame, so two are read and the telemetry
    // stays undated.
    EXPECT_EQ(pass.stats.framesRead, 2);
    EXPECT_EQ(pass.Times(), std::vector<std::int64_t>{kUnknownReceptionTime});
  }
}

TEST(ReceptionTime, EscapedAndAwkwardBytesOfTheTimeAreRead) {
  // FEND and FESC go escaped; 0x0A passes raw KISS as it is.
  const std::int64_t ms = 0x0000C0DB0A0DDCDD;
  // Besides the escaped 0xC0 and 0xDB, the value holds 0xDC and 0xDD, which are only special after
  // FESC and here must read as plain data.
  const Pass pass(Timestamp(static_cast<std::uint64_t>(ms)) + Telemetry(1));
  EXPECT_EQ(pass.Times(), std::vector<std::int64_t>{ms});
  EXPECT_EQ(pass.stats.timestampFrames, 1);
}

TEST(ReceptionTime, ATimeBeyondYear9999IsAFrameOfItsKindButDatesNothing) {
  const Pass pass(Timestamp(static_cast<std::uint64_t>(kLastReceptionTime) + 1) + Telemetry(1) +
                  Timestamp(~std::uint64_t{0}) + Telemetry(2));
  // Both values lie past kLastReceptionTime; each still counts as a timestamp frame, but the
  // telemetry after it is left undated.
  EXPECT_EQ(pass.Times(), (std::vector<std::int64_t>{kUnknownReceptionTime, kUnknownReceptionTime}));
  EXPECT_EQ(pass.stats.timestampFrames, 2);
}

}  // namespace
}  // namespace korvan
