#include "decode/telemetry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode/kiss_reader.h"
#include "decode/value_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvan {
namespace {

constexpr Conversion Raw(int pos) { return {pos, ConversionKind::Raw, 0, 0, 0, 0, 0}; }
constexpr Conversion Lin(int pos, double a, double b) { return {pos, ConversionKind::Linear, a, b, 0, 0, 0}; }
constexpr Conversion Quad(int pos, double c2, double c1, double c0) {
  return {pos, ConversionKind::SteppedQuadratic, 0, 0, c2, c1, c0};
}

constexpr double kTemp = -0.6051, kTempOffset = 101.05;

}  // namespace

constexpr std::array<Conversion, kChannelCount> kConversions{{
    Lin(23, -0.0899, 9.202),                // 0
    Raw(25),                                // 1
    Lin(27, -0.09277, 9.179),               // 2
    Raw(29),                                // 3
    Lin(31, -0.08838, 9.837),               // 4
    Raw(33),                                // 5
    Lin(35, -0.09144, 9.779),               // 6
    Raw(37),                                // 7
    Lin(39, -0.09911, 10.817),              // 8
    Raw(41),                                // 9
    Lin(43, 0.0305, 0),                     // 10
    Lin(45, 0.00025, 0),                    // 11
    Lin(47, 0.0108, 0),                     // 12
    Lin(49, 0.0391, 0),                     // 13
    Raw(51),                                // 14
    Lin(53, 0.000037, 0),                   // 15
    Lin(55, 0.05, 0),                       // 16
    Lin(57, 0.000026, 0),                   // 17
    Lin(59, 0.01, 0),                       // 18
    Lin(61, 0.1023, 0),                     // 19
    Lin(63, kTemp, kTempOffset),            // 20
    Lin(65, kTemp, kTempOffset),            // 21
    Lin(67, -0.003805, 1.8225),             // 22
    Lin(69, -0.004689, 1.9418),             // 23
    Lin(71, -0.004164, 1.8699),             // 24
    Lin(73, -0.003288, 1.7403),             // 25
    Lin(75, -0.004249, 1.8792),             // 26
    Lin(77, -0.005453, 2.0499),             // 27
    Lin(79, -0.004533, 1.9062),             // 28
    Lin(81, -0.003319, 1.7536),             // 29
    Lin(83, 0.0679, 8.055),                 // 30
    Lin(85, 0.0312, 2.035),                 // 31
    Lin(87, 0.0184, 5.464),                 // 32
    Lin(89, 0.025, 7.65),                   // 33
    Lin(91, 1.127, -6.113),                 // 34
    Lin(93, 0.00767, -0.0477),              // 35
    Lin(95, 0.000894, -0.00179),            // 36
    Lin(97, 0.00406, -0.00104),             // 37
    Lin(99, 0.00243, -0.00995),             // 38
    Lin(101, 0.00254, -0.0237),             // 39
    Lin(103, 0.00273, -0.0222),             // 40
    Lin(105, 0.00259, -0.0181),             // 41
    Lin(107, 0.00221, -0.0223),             // 42
    Lin(109, 0.00232, -0.02),               // 43
    Lin(111, 0.0025, -0.02),                // 44
    Lin(113, 0.00355, -0.02345),            // 45
    Lin(115, 0.00303, 0.00869),             // 46
    Lin(117, kTemp, kTempOffset),           // 47
    Lin(119, kTemp, kTempOffset),           // 48
    Lin(121, kTemp, kTempOffset),           // 49
    Quad(123, 0.000087, 0.00361, -0.0291),  // 50
    Quad(125, 0.000118, 0.00172, 0.0055),   // 51
    Lin(127, kTemp, kTempOffset),           // 52
    Lin(129, kTemp, kTempOffset),           // 53
    Lin(131, kTemp, kTempOffset),           // 54
    Lin(133, kTemp, kTempOffset),           // 55
    Lin(135, kTemp, kTempOffset),           // 56
    Raw(139),                               // 57: positions of 57 and 58 are swapped in the frame
    Lin(137, 0.00435, -0.0088),             // 58
}};

float RoundTo3ByText(double x) {
  if (!std::isfinite(x)) return static_cast<float>(x);
  // Decimal digits of x: mantissa M (15 digits) and exponent e, x = M × 10^(e−14).
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  *res.ptr = '\0';
  const bool negative = buf[0] == '-';
  const char* p = buf + (negative ? 1 : 0);
  std::uint64_t mantissa = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  const int exponent = std::atoi(p + 1);

  // Thousandths: M × 10^(e−14+3).
  const int shift = exponent - 11;
  if (shift >= 0) return static_cast<float>(x);  // |x| ≥ 10^11: already a whole number of thousandths
  std::uint64_t thousandths = 0;
  if (shift >= -15) {
    std::uint64_t divisor = 1;
    for (int i = 0; i < -shift; ++i) divisor *= 10;
    thousandths = mantissa / divisor;
    if ((mantissa % divisor) * 2 >= divisor) ++thousandths;  // halves away from zero
  }
  // Reading the decimal text back gives the float nearest to it.
  // Built piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "literal" + std::string.
  std::string text = negative && thousandths != 0 ? "-" : "";
  text += std::to_string(thousandths);
  text += "e-3";
  float value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

namespace {

// The float nearest to n/1000. The double division is correctly rounded, and n/1000 lies
// at least 2^-35 (relative) away from any float midpoint it is not equal to, far more than
// the double's error: so rounding to double first gives the same float as rounding once.
float FromThousandths(double n) { return static_cast<float>(n / 1000.0); }

}  // namespace

float RoundTo3(double x) {
  // Below 10^6 the 15-digit decimal differs from x by under 10^-6 thousandths, so away from
  // a half-thousandth both round to the same neighbour; only near halves is the text needed.
  if (std::fabs(x) < 1e6) {
    const double y = x * 1000.0;
    const double below = std::floor(y);
    const double fraction = y - below;
    if (std::fabs(fraction - 0.5) > 1e-4) return FromThousandths(fraction < 0.5 ? below : below + 1);
  }
  return RoundTo3ByText(x);
}

float ConvertRaw(int channel, std::uint8_t raw) {
  const Conversion& c = kConversions.at(static_cast<std::size_t>(channel));
  const double r = raw;
  switch (c.kind) {
    case ConversionKind::Raw:
      return static_cast<float>(raw);
    case ConversionKind::Linear:
      return RoundTo3(r * c.a + c.b);
    case ConversionKind::SteppedQuadratic:
      // Each term rounds on its own, halves to even, so the value moves in whole steps.
      return RoundTo3(std::nearbyint(r * r * c.c2) + std::nearbyint(r * c.c1) + c.c0);
  }
  return 0;
}

ConversionTable::ConversionTable() {
  for (int k = 0; k < kChannelCount; ++k) {
    for (int raw = 0; raw < 256; ++raw) {
      const auto i = Index(k, static_cast<std::uint8_t>(raw));
      values_[i] = ConvertRaw(k, static_cast<std::uint8_t>(raw));
      char text[32];
      const std::size_t length = WriteValueText(values_[i], text);
      textLengths_[i] = static_cast<std::uint8_t>(length < texts_[i].size() ? length : texts_[i].size());
      std::memcpy(texts_[i].data(), text, textLengths_[i]);
    }
  }
}

namespace {

// Offsets of each channel's reading from position 1, known when the program is built.
constexpr auto kReadingOffsets = [] {
  std::array<std::uint16_t, kChannelCount> offsets{};
  for (std::size_t k = 0; k < kChannelCount; ++k) offsets[k] = static_cast<std::uint16_t>(kConversions[k].position - 1);
  return offsets;
}();
static_assert(kFrameBufferSize >= 139, "every reading lies within the frame buffer");

// All channels but the last two sit on every other byte from the first one: those can be
// gathered sixteen at a time. The table decides; if it ever changes shape, the plain loop runs.
constexpr std::size_t kEveryOtherCount = kChannelCount - 2;
constexpr bool kEveryOtherByte = [] {
  for (std::size_t k = 0; k < kEveryOtherCount; ++k) {
    if (kReadingOffsets[k] != kReadingOffsets[0] + 2 * k) return false;
  }
  return true;
}();

void ReadEachReading(const std::uint8_t* bytes, RawReadings& raw) {
  for (std::size_t k = 0; k < kChannelCount; ++k) raw[k] = bytes[kReadingOffsets[k]];
}

}  // namespace

void ReadReadings(const KissReader& reader, RawReadings& raw) {
  // The whole buffer as one view: every reading lies inside it, so no per-channel bounds checks.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reader.Text(1, kFrameBufferSize).data());
#if defined(__SSE2__)
  // 64 even bytes from 128, read whole: they end well inside the 512-byte buffer.
  static_assert(kEveryOtherCount <= 64 && kReadingOffsets[0] + 128 <= kFrameBufferSize);
  if constexpr (kEveryOtherByte) {
    const __m128i low = _mm_set1_epi16(0x00FF);  // the even byte of each little-endian pair
    alignas(16) std::uint8_t even[64];
    for (std::size_t j = 0; j < 4; ++j) {
      const std::uint8_t* from = bytes + kReadingOffsets[0] + 32 * j;
      const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), low);
      const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)), low);
      _mm_store_si128(reinterpret_cast<__m128i*>(even + 16 * j), _mm_packus_epi16(a, b));
    }
    std::memcpy(raw.data(), even, kEveryOtherCount);
    for (std::size_t k = kEveryOtherCount; k < kChannelCount; ++k) raw[k] = bytes[kReadingOffsets[k]];
    return;
  }
#endif
  ReadEachReading(bytes, raw);
}

int LastReadingPosition() {
  static constexpr int kLast = [] {
    int last = 0;
    for (const Conversion& c : kConversions) last = c.position > last ? c.position : last;
    return last;
  }();
  return kLast;
}

}  // namespace korvan
