#pragma once
// Conversion of the 59 raw telemetry bytes of a frame into engineering values.

#include <array>
#include <cstdint>
#include <string_view>

#include "decode/channels.h"

namespace korvan {

class KissReader;

// The raw byte of each channel, in channel order.
using RawReadings = std::array<std::uint8_t, kChannelCount>;

enum class ConversionKind : std::uint8_t { Raw, Linear, SteppedQuadratic };

struct Conversion {
  int position;  // frame buffer position of the raw byte
  ConversionKind kind;
  double a, b;        // linear: raw × a + b
  double c2, c1, c0;  // stepped quadratic: N(raw² × c2) + N(raw × c1) + c0
};

// One row per channel, in channel order.
extern const std::array<Conversion, kChannelCount> kConversions;

// x rounded to a multiple of 0.001 and stored as the nearest float. The double is
// first taken as its 15-significant-digit decimal form; halves go away from zero.
float RoundTo3(double x);
// The same result by way of the decimal text alone: the reference RoundTo3 falls back on near halves.
float RoundTo3ByText(double x);

// The engineering value of one raw byte of channel k (0..58), computed afresh.
float ConvertRaw(int channel, std::uint8_t raw);

// Every (channel, raw) value and its value text, built once by ConvertRaw.
class ConversionTable {
 public:
  ConversionTable();
  float Value(int channel, std::uint8_t raw) const { return values_[Index(channel, raw)]; }
  // Text(…).data() always has kTextSlot readable bytes, so writers may copy a whole slot.
  static constexpr std::size_t kTextSlot = 16;
  std::string_view Text(int channel, std::uint8_t raw) const {
    const auto i = Index(channel, raw);
    return {texts_[i].data(), textLengths_[i]};
  }

 private:
  static std::size_t Index(int channel, std::uint8_t raw) { return static_cast<std::size_t>(channel) * 256 + raw; }
  static constexpr std::size_t kSize = static_cast<std::size_t>(kChannelCount) * 256;
  std::array<float, kSize> values_{};
  std::array<std::array<char, kTextSlot>, kSize> texts_{};
  std::array<std::uint8_t, kSize> textLengths_{};
};

// The immutable table, built on first use. Inline: every read of a stored value comes here.
inline const ConversionTable& Conversions() {
  static const ConversionTable table;
  return table;
}

// Takes each channel's raw byte from its fixed position of the frame buffer
// (stale bytes of earlier frames included).
void ReadReadings(const KissReader& reader, RawReadings& raw);
// The frame buffer position of the last reading: a frame that ends before it holds stale bytes.
int LastReadingPosition();

}  // namespace korvan
