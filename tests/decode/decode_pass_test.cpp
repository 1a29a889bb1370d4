// End-to-end passes over small logs built by our encoder: dispatch, the store, time stamps,
// bulletins and frames cut off by the end of the log.

#include "decode/decode_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/decode/decode_pass_fixture.h"
#include "tests/support/generated_log.h"

namespace korvan::testing {
namespace {

// None of these six frames is stored: ground-station sources, KORVAN with SSID 0, a destination
// SSID of 1, a lowercase "tlm" destination, and a TIME frame from another station. Each is still
// read and has its source shown, and the last source wins. Only the wait cursor and finish reach
// the display, so no date, time or lead is set.
TEST_F(DecodePassTest, OtherStationsOnlyStoreNothingAndTouchNoSatelliteField) {
  // An earlier pass leaves two records, so the count of 0 shows a pass's own count starts empty.
  ASSERT_TRUE(Run("earlier.kss", enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2))).logOpened);
  display = RecordingDisplay{};

  const std::string log = enc::StationFrame("CQ", "ZX1GND", 0, "hello") +
                          enc::StationFrame("TLM", "KORVAN", 0, enc::TelemetryInfo(Marked(3))) +  // SSID 0
                          enc::StationFrame("LSTAT", "ZX4TST", 1, "not a bulletin") +
                          enc::KissWrap(enc::Ax25Frame("TLM", 1, "KORVAN", 1, enc::TelemetryInfo(Marked(4)))) +
                          enc::KissWrap(enc::Ax25Frame("tlm", 0, "KORVAN", 1, enc::TelemetryInfo(Marked(5)))) +
                          enc::StationFrame("TIME", "ZX2RLY", 7, Clock("10:00:00"));
  const PassResult result = Run("others.kss", log);

  EXPECT_EQ(state.Frames.FrameCount(), 0);
  EXPECT_EQ(result.stats.framesRead, 6);
  EXPECT_EQ(display.sources, 6);
  EXPECT_EQ(display.source, "ZX2RLY-7");
  EXPECT_EQ(display.calls, (std::vector<std::string>{"wait:on", "finish"}));
  EXPECT_EQ(BlockCount(ReadBytes(dir.Path("others.tlm"))), 0) << "header only";
}

// Each record carries the latest clock seen so far in this pass. Record 1 has an empty time
// because no time frame precedes it, and records 2 and 3 share 09:12:05 until the next time frame.
TEST_F(DecodePassTest, TelemetryIsStampedWithTheLatestClockOfThisPass) {
  const std::string log = enc::TelemetryFrame(Marked(1)) + enc::TimeFrame(Clock("09:12:05")) +
                          enc::TelemetryFrame(Marked(2)) + enc::TelemetryFrame(Marked(3)) +
                          enc::TimeFrame(Clock("09:13:05")) + enc::TelemetryFrame(Marked(4));
  Run("stamps.kss", log);

  ASSERT_EQ(state.Frames.FrameCount(), 4);
  const char* expected[] = {"", "09:12:05", "09:12:05", "09:13:05"};
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(state.Frames(n).time, expected[n - 1]) << "record " << n;
    EXPECT_EQ(state.Frames(n).raw[1], n) << "record " << n;
  }

  const std::string reportText = ReadBytes(dir.Path("stamps.tlm"));
  ASSERT_EQ(BlockCount(reportText), 4);
  EXPECT_EQ(BlockLine(reportText, 1, 2), "") << "no clock before the first time frame";
  EXPECT_EQ(BlockLine(reportText, 2, 2), Clock("09:12:05").substr(0, 63));
  EXPECT_EQ(BlockLine(reportText, 4, 2), Clock("09:13:05").substr(0, 63));

  // A later pass starts without a clock, whatever the earlier one saw.
  Run("stamps2.kss", enc::TelemetryFrame(Marked(9)));
  // Record 1 of the new pass gets an empty time because each pass starts without a clock.
  EXPECT_EQ(state.Frames(1).time, "");
}

struct ClockCase {
  const char* name;
  std::string info;
  std::string date, time, lead;
};

// With "Time is" present, the date, time and lead are cut from around it. Without it they come
// from fixed positions: bytes 8 to 17 and 28 to 31 form the date, 19 to 26 the time, and the first
// 30 bytes the lead. Every case keeps the first 30 bytes as the lead.
TEST_F(DecodePassTest, TimeFrameSetsDateTimeAndLeadText) {
  const std::string plain = Clock("09:12:05");
  // "Time is" at position 41: the time is cut by the end of the 63-byte clock text, the year lies past it.
  const std::string late = std::string(40, '-') + enc::ClockText("", "Mon May 03", "09:12:05", "2027");
  const ClockCase cases[] = {
      {"usual shape", plain, "Mon May 03, 2027", "09:12:05", plain.substr(0, 30)},
      {"no Time is", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?", "789ABCDEFG, RSTU", "IJKLMNOP",
       "0123456789ABCDEFGHIJKLMNOPQRST"},
      {"clock text cut short", late, "Mon May 03, ", "09:1", std::string(30, '-')},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    display = RecordingDisplay{};
    Feed(enc::TimeFrame(c.info) + enc::TelemetryFrame(Marked(1)));
    // Display calls come in the order date, time, lead, and the following record is stamped with
    // the same time that was shown.
    EXPECT_EQ(display.calls, (std::vector<std::string>{"date:" + c.date, "time:" + c.time, "lead:" + c.lead}));
    EXPECT_EQ(state.Frames(1).time, c.time);
  }
}

// The clock text is read as 63 bytes from the frame buffer. A short time frame therefore leaves
// the rest filled with whatever the previous, longer telemetry frame put there, and its marker is
// found at position 1.
TEST_F(DecodePassTest, ClockTextIsAlways63BytesEvenFromAShortFrame) {
  // The short time frame's positions past its end still hold the telemetry frame's bytes.
  const std::string shortClock = "Time is Mon May 03 09:12:05 2027";
  const std::string tlm = enc::TelemetryFrame(Filled(0x41));
  const DecodePass pass = Feed(tlm + enc::TimeFrame(shortClock));

  ASSERT_EQ(pass.LastTimeText().size(), 63u);
  EXPECT_EQ(pass.LastTimeText().substr(0, shortClock.size()), shortClock);
  EXPECT_EQ(pass.LastTimeText().substr(shortClock.size()),
            enc::TelemetryInfo(Filled(0x41)).substr(shortClock.size(), 63 - shortClock.size()));
  EXPECT_EQ(pass.TimeMarkPos(), 1);
}

// Bulletins from the satellite to LSTAT and to AMSAT with SSID 0 are appended with one line feed
// each, so an empty one shows as a lone "\n". Ground-station and AMSAT-2 frames are skipped, and
// raw bytes reach the display unconverted.
TEST_F(DecodePassTest, BulletinsToLstatAndAmsatAlikeEachWithOneLineFeed) {
  const std::string log = enc::BulletinFrame("LSTAT", "First bulletin.") + enc::BulletinFrame("AMSAT", "Second.") +
                          enc::BulletinFrame("AMSAT", "") +  // ends at position 17
                          enc::StationFrame("LSTAT", "ZX1GND", 0, "from a ground station") +
                          enc::KissWrap(enc::Ax25Frame("AMSAT", 2, "KORVAN", 1, "to AMSAT-2")) +
                          enc::BulletinFrame("LSTAT", "Raw \xB0 and \x01 bytes.");
  const DecodePass pass = Feed(log);

  EXPECT_EQ(display.bulletins, "First bulletin.\nSecond.\n\nRaw \xB0 and \x01 bytes.\n");
  EXPECT_EQ(pass.Stats().bulletins, 4);
  EXPECT_EQ(display.calls, (std::vector<std::string>{"bulletin", "bulletin", "bulletin", "bulletin"}));
}

// The mark n % 200 + 20 stays in 20..219 and repeats only every 200 frames, so each record's slot
// can be checked against its frame number well past 200.
TEST_F(DecodePassTest, StoreGrowsPastTwoHundredRecords) {
  constexpr int kFrames = 450;
  std::string log;
  for (int n = 1; n <= kFrames; ++n) log += enc::TelemetryFrame(Marked(static_cast<std::uint8_t>(n % 200 + 20)));
  const PassResult result = Run("long.kss", log);

  ASSERT_EQ(state.Frames.FrameCount(), kFrames);
  EXPECT_EQ(result.stats.telemetryFrames, kFrames);
  for (int n = 1; n <= kFrames; ++n) ASSERT_EQ(state.Frames(n).raw[1], n % 200 + 20) << "record " << n;
  EXPECT_EQ(BlockCount(ReadBytes(dir.Path("long.tlm"))), kFrames);
}

// The second pass overwrites records 1 and 2 and sets the count to 2, but records 3 and 4 of the
// first pass stay readable.
TEST_F(DecodePassTest, ShorterSecondPassLeavesLaterRecordsInPlace) {
  Run("first.kss", enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2)) + enc::TelemetryFrame(Marked(3)) +
                       enc::TelemetryFrame(Marked(4)));
  Run("second.kss", enc::TelemetryFrame(Marked(21)) + enc::TelemetryFrame(Marked(22)));

  EXPECT_EQ(state.Frames.FrameCount(), 2);
  const int expected[] = {21, 22, 3, 4};
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(state.Frames(n).raw[1], expected[n - 1]) << "record " << n;
}

struct TruncationCase {
  const char* name;
  std::string before;        // complete frames ahead of the cut one
  // The cut frame's first byte is its opening FEND, so keep 1 + 60 lets 60 frame bytes through.
  std::size_t keep;          // bytes of the cut frame's KISS form that reach the log
  int expectedCount;         // FrameCount after the pass
  std::uint8_t lowChannel;   // channel 0 (position 23) of the last record
  std::uint8_t highChannel;  // channel 56 (position 135) of the last record
};

// A frame cut off by the end of the log still becomes a record with its own block. When the cut
// falls at 1 + 60 bytes, channel 0 at position 23 is new, while channel 56 at position 135 still
// holds 0x44 left in the buffer by the previous frame.
TEST_F(DecodePassTest, TelemetryFrameCutOffByTheEndIsANewRecord) {
  const std::string cut = enc::TelemetryFrame(Filled(0x55));
  const std::string earlier = enc::TelemetryFrame(Filled(0x33)) + enc::TelemetryFrame(Filled(0x44));
  const TruncationCase cases[] = {
      {"closing FEND missing", earlier, cut.size() - 1, 3, 0x55, 0x55},
      {"only frame of the log", "", cut.size() - 1, 1, 0x55, 0x55},
      // Positions past the cut keep the previous frame's bytes.
      {"cut inside the readings", earlier, 1 + 60, 3, 0x55, 0x44},
  };
  for (const TruncationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case keeps records from one case out of the next.
    DecoderState fresh;
    const PassResult result =
        DecodeLogFile(fresh, display, &report, dir.Write("cut.kss", c.before + cut.substr(0, c.keep)));

    ASSERT_EQ(fresh.Frames.FrameCount(), c.expectedCount);
    const TelemetryFrame& last = fresh.Frames(c.expectedCount);
    EXPECT_EQ(last.raw[0], c.lowChannel);
    EXPECT_EQ(last.raw[56], c.highChannel);
    if (c.expectedCount > 1) {
      // The frame before the cut one stays a separate record and is not overwritten by the partial
      // frame.
      EXPECT_EQ(fresh.Frames(c.expectedCount - 1).raw[0], 0x44) << "not replaced";
    }
    EXPECT_EQ(BlockCount(ReadBytes(dir.Path("cut.tlm"))), c.expectedCount) << "the cut frame has its block";
    EXPECT_EQ(result.stats.telemetryFrames, c.expectedCount);
  }
}

// The window decodes a log in small steps while each read fills a larger block: however the
// steps fall across frames and blocks, the pass sees and stores what whole blocks give.
TEST_F(DecodePassTest, SmallStepsDecodeWhatWholeBlocksDecode) {
  // Keeps every byte the pass reports reading, so each stepped run can be compared with the log
  // itself.
  struct Seen : RecordingDisplay {
    void LogBytesRead(std::span<const std::uint8_t> bytes) override { read.append(bytes.begin(), bytes.end()); }
    std::string read;
  };
  const std::string log = GeneratedLog(6000);  // over a megabyte: several blocks
  ASSERT_GT(log.size(), 1u << 20);
  const std::string path = dir.Write("steps.kss", log);
  // Step sizes cycle through step, step+1 and step+2, so step boundaries fall at changing offsets
  // across frames and blocks.
  const auto pass = [&](std::size_t step, DecoderState& decoder, Seen& seen) {
    LogPass logPass(decoder, seen, nullptr, path);
    int steps = 0;
    while (logPass.Step(step + static_cast<std::size_t>(steps++ % 3))) {
    }
    const PassResult result = logPass.Finish();
    EXPECT_TRUE(result.logError.empty()) << result.logError;
  };
  DecoderState whole;
  Seen wholeSeen;
  // A step of 2^30 bytes is far beyond the log's size and gives the whole-block baseline.
  pass(std::size_t{1} << 30, whole, wholeSeen);
  for (const std::size_t step : {std::size_t{1}, std::size_t{4093}, std::size_t{16384}}) {
    SCOPED_TRACE(step);
    DecoderState stepped;
    Seen steppedSeen;
    pass(step, stepped, steppedSeen);
    // The bytes read must equal the whole log, so no step size loses or repeats input at block
    // boundaries.
    EXPECT_EQ(steppedSeen.read, log);
    EXPECT_EQ(steppedSeen.bulletins, wholeSeen.bulletins);
    EXPECT_EQ(steppedSeen.calls, wholeSeen.calls);
    EXPECT_EQ(steppedSeen.sources, wholeSeen.sources);
    ASSERT_EQ(stepped.Frames.FrameCount(), whole.Frames.FrameCount());
    for (int n = 1; n <= whole.Frames.FrameCount(); ++n) {
      ASSERT_EQ(stepped.Frames(n).raw, whole.Frames(n).raw) << "record " << n;
      ASSERT_EQ(stepped.Frames(n).time, whole.Frames(n).time) << "record " << n;
    }
  }
}

}  // namespace
}  // namespace korvan::testing
