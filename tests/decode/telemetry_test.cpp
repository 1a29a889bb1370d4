#include "decode/telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include "decode/frame_store.h"
#include "decode/kiss_reader.h"
#include "decode/value_text.h"
#include "tests/support/test_frames.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

// A telemetry frame through the reader, every channel at `fill` except the overrides.
TelemetryFrame Convert(std::uint8_t fill, std::initializer_list<std::pair<int, std::uint8_t>> overrides) {
  std::array<std::uint8_t, 59> raw;
  raw.fill(fill);
  for (auto [k, v] : overrides) raw[static_cast<std::size_t>(k)] = v;
  KissReader reader;
  testing::ReadAll(reader, encoder::TelemetryFrame(raw));
  TelemetryFrame record;
  ReadReadings(reader, record.raw);
  return record;
}

struct ConversionCase {
  int channel;
  int raw;
  const char* text;  // value text of the stored value
};

class ConversionCases : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionCases, ConvertsAFilledFrame) {
  const auto& c = GetParam();
  // Fill with 0x55 so no other channel is zero and a wrong position would show.
  const TelemetryFrame record = Convert(0x55, {{c.channel, static_cast<std::uint8_t>(c.raw)}});
  EXPECT_EQ(ValueText(record.values[static_cast<std::size_t>(c.channel)]), c.text);
  EXPECT_EQ(record.values[static_cast<std::size_t>(c.channel)],
            ConvertRaw(c.channel, static_cast<std::uint8_t>(c.raw)));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ConversionCases,
    ::testing::Values(ConversionCase{0, 100, "0.212"}, ConversionCase{0, 0, "9.202"},
                      ConversionCase{0, 5, "8.753"},  // 8.7525: halves go away from zero
                      ConversionCase{20, 100, "40.54"}, ConversionCase{20, 0, "101.05"},
                      ConversionCase{34, 255, "281.272"}, ConversionCase{34, 0, "-6.113"},
                      ConversionCase{15, 11, "0"},  // 0.000407 rounds away (raw 10 cannot pass the reader)
                      ConversionCase{58, 0, "-0.009"}, ConversionCase{58, 2, "0"},  // -0.0001 → never "-0"
                      ConversionCase{50, 0, "-0.029"}, ConversionCase{50, 100, "0.971"},
                      ConversionCase{50, 138, "1.971"}, ConversionCase{50, 139, "2.971"},
                      ConversionCase{50, 181, "3.971"}, ConversionCase{51, 100, "1.006"},
                      ConversionCase{51, 150, "3.006"}, ConversionCase{51, 0, "0.006"}, ConversionCase{1, 200, "200"},
                      ConversionCase{57, 255, "255"}),
    [](const auto& info) {
      return "Channel" + std::to_string(info.param.channel) + "Raw" + std::to_string(info.param.raw);
    });

TEST(Telemetry, Channel15AtRawTenRoundsToZero) {
  // A byte of 10 is a line feed to the reader, so this one is checked on the conversion alone.
  EXPECT_EQ(ValueText(ConvertRaw(15, 10)), "0");
}

TEST(Telemetry, Channels57And58ReadSwappedPositions) {
  const TelemetryFrame record = Convert(0, {{57, 200}, {58, 100}});
  EXPECT_EQ(record.values[57], 200.0f);              // from position 139
  EXPECT_EQ(ValueText(record.values[58]), "0.426");  // 100 × 0.00435 − 0.0088, from 137
  EXPECT_EQ(record.raw[57], 200);
}

TEST(Telemetry, ReadingsComeFromEachChannelsOwnPosition) {
  // Every byte of the frame different, so a reading taken from a neighbour shows.
  std::string frame = "\xC0";
  for (int pos = 1; pos <= 200; ++pos) frame += static_cast<char>(pos == 10 || pos == 0xC0 || pos == 0xDB ? 1 : pos);
  frame += "\xC0";
  KissReader reader;
  ASSERT_EQ(testing::ReadAll(reader, frame).size(), 1u);
  RawReadings raw{};
  ReadReadings(reader, raw);
  for (int k = 0; k < kChannelCount; ++k) {
    EXPECT_EQ(raw[static_cast<std::size_t>(k)], reader.FrameBuffer(kConversions[static_cast<std::size_t>(k)].position))
        << "channel " << k;
  }
}

TEST(Telemetry, SteppedQuadraticIsDefinedForEveryRawValue) {
  // Wide arithmetic: raw² overflows 16 bits from 182 on, but must not change the steps.
  float previous = ConvertRaw(50, 0);
  for (int raw = 1; raw < 256; ++raw) {
    const float value = ConvertRaw(50, static_cast<std::uint8_t>(raw));
    EXPECT_GE(value, previous) << raw;
    previous = value;
  }
  // 255² × 0.000087 = 5.657 → 6; 255 × 0.00361 = 0.921 → 1; 7 − 0.0291.
  EXPECT_EQ(ValueText(ConvertRaw(50, 255)), "6.971");
  // 255² × 0.000118 = 7.673 → 8; 255 × 0.00172 = 0.4386 → 0; 8 + 0.0055.
  EXPECT_EQ(ValueText(ConvertRaw(51, 255)), "8.006");
}

TEST(Telemetry, RoundTo3) {
  const std::pair<double, float> cases[] = {{8.7525, 8.753f},        {-8.7525, -8.753f}, {0.0005, 0.001f},
                                            {-0.0004, 0.0f},         {0.0055, 0.006f},   {1e-20, 0.0f},
                                            {123.4564999, 123.456f}, {0.0, 0.0f}};
  for (auto [x, want] : cases) EXPECT_EQ(RoundTo3(x), want) << x;
  EXPECT_FALSE(std::signbit(RoundTo3(-0.0004)));
}

TEST(Telemetry, RoundTo3AgreesWithTheDecimalTextEverywhere) {
  // Every value the conversions form, then random values of every scale, then values on
  // and next to half-thousandths, where the shortcut must hand over to the text.
  std::vector<double> xs;
  for (const Conversion& c : kConversions) {
    for (int raw = 0; raw < 256; ++raw) {
      xs.push_back(raw * c.a + c.b);
      xs.push_back(std::nearbyint(raw * raw * c.c2) + std::nearbyint(raw * c.c1) + c.c0);
    }
  }
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) xs.push_back(unit(random) * std::pow(10.0, static_cast<int>(random() % 14) - 6));
  for (int n = -5000; n <= 5000; ++n) {
    const double half = (n + 0.5) / 1000.0;
    for (double nudge : {0.0, 1e-12, -1e-12, 1e-9, -1e-9, 1e-7, -1e-7}) xs.push_back(half + nudge);
  }
  for (double x : xs) ASSERT_EQ(RoundTo3(x), RoundTo3ByText(x)) << std::setprecision(17) << x;
}

TEST(Telemetry, TableHoldsExactlyWhatConvertRawComputes) {
  const ConversionTable& table = Conversions();
  for (int k = 0; k < kChannelCount; ++k) {
    for (int raw = 0; raw < 256; ++raw) {
      const auto r = static_cast<std::uint8_t>(raw);
      ASSERT_EQ(table.Value(k, r), ConvertRaw(k, r)) << k << " " << raw;
      ASSERT_EQ(table.Text(k, r), ValueText(ConvertRaw(k, r))) << k << " " << raw;
    }
  }
}

}  // namespace
}  // namespace korvan
