#include "tools/hdlc.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/line_bits.h"
#include "tools/ax25_encoder.h"

namespace korvan::hdlc {
namespace {

TEST(Fcs, KnownValues) {
  struct Case {
    std::string bytes;
    std::uint16_t fcs;
  };
  const Case cases[] = {
      {"123456789", 0x906E},  // the CRC-16/X.25 check value
      {"", 0x0000},
      {std::string("\x00", 1), 0xF078},
  };
  for (const Case& c : cases) EXPECT_EQ(Fcs(c.bytes), c.fcs) << c.bytes;
}

TEST(Fcs, SentLowByteFirstLeavesTheGoodResidue) {
  // A receiver runs the CRC over frame and FCS and expects the fixed residue 0xF0B8 (complemented: 0x0F47).
  const std::string frame = Ax25FromKiss(encoder::TimeFrame("Time is Mon May 03 09:12:05 2027"));
  const std::uint16_t fcs = Fcs(frame);
  const std::string sent = frame + static_cast<char>(fcs & 0xFF) + static_cast<char>(fcs >> 8);
  EXPECT_EQ(Fcs(sent), 0x0F47);
}

TEST(Ax25FromKiss, DropsCommandByteAndUndoesEscapes) {
  using namespace std::string_literals;
  const std::string info = "a\xC0 b\xDB c\xDC\xDD\x0A\x00"s;
  const std::string kiss = encoder::StationFrame("CQ", "ZX1GND", 0, info);
  const std::string frame = Ax25FromKiss(kiss);
  EXPECT_EQ(frame, encoder::Ax25Frame("CQ", 0, "ZX1GND", 0, info).substr(1));
}

TEST(Ax25FromKiss, RefusesWhatIsNotOneWholeFrame) {
  using namespace std::string_literals;
  const std::string start = "\xC0\x00"s;  // FEND and the command byte
  const std::string cases[] = {
      "",
      "\xC0\xC0",
      start + "abc",                // no closing FEND
      start + "ab\xC0" + "cd\xC0",  // two frames
      start + "ab\xDB" + "x\xC0",   // an escape of nothing
      start + "ab\xDB\xC0",         // an escape at the end
  };
  for (const std::string& c : cases) EXPECT_EQ(Ax25FromKiss(c), "") << testing::PrintToString(c);
}

TEST(FrameBits, FlagsFrameAndFcsLeastSignificantBitFirst) {
  // The FCS of 0x01 is 0xE1F1: sent F1 then E1, with five 1s across the two bytes, so a zero is stuffed there.
  const std::vector<std::uint8_t> expected = {
      0, 1, 1, 1, 1, 1, 1, 0,     // flag
      1, 0, 0, 0, 0, 0, 0, 0,     // 0x01
      1, 0, 0, 0, 1, 1, 1, 1,     // 0xF1
      1, 0, 0, 0, 0, 0, 1, 1, 1,  // 0xE1 with a stuffed zero after its first bit
      0, 1, 1, 1, 1, 1, 1, 0,     // flag
  };
  EXPECT_EQ(FrameBits("\x01", 1, 1), expected);
}

TEST(FrameBits, StuffsAZeroAfterFiveOnes) {
  struct Case {
    std::string name;
    std::string frame;
  };
  const Case cases[] = {
      {"all ones", std::string(20, '\xFF')},
      {"flag bytes in the data", std::string(20, '\x7E')},
      {"ones across byte boundaries", std::string("\xF8\x0F\xF0\x1F\x3E\x7C", 6)},
      {"telemetry frame", Ax25FromKiss(encoder::TelemetryFrame({}))},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bits = FrameBits(c.frame, 3, 2);
    // Between the lead and tail flags no six 1s follow each other, so nothing there reads as a flag.
    int ones = 0, longest = 0;
    for (std::size_t i = 24; i + 16 < bits.size(); ++i) {
      ones = bits[i] != 0 ? ones + 1 : 0;
      longest = std::max(longest, ones);
    }
    EXPECT_LE(longest, 5) << c.name;
    const auto frames = test::HdlcFrames(bits);
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0], c.frame) << c.name;
  }
}

TEST(NrziEncode, ZeroTogglesOneKeepsAndLevelCarriesOver) {
  std::vector<std::uint8_t> bits = {0, 0, 1, 1, 0, 1};
  std::uint8_t level = 0;
  NrziEncode(bits, level);
  EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(level, 1);
  std::vector<std::uint8_t> next = {0, 1};
  NrziEncode(next, level);
  EXPECT_EQ(next, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(test::NrziDecode(bits, 0), (std::vector<std::uint8_t>{0, 0, 1, 1, 0, 1}));
}

}  // namespace
}  // namespace korvan::hdlc
