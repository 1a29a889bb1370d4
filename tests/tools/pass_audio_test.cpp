/*
 * Checks the modulators and the whole audio path by turning samples back into bits with a
 * deliberately simple receiver, then handing them to the NRZI and HDLC helpers from line_bits.h.
 * At 1200 bd the receiver compares the tone energies in each bit; at 9600 bd it reads each bit's
 * sign at its middle and descrambles it. The round trip applies the special bytes to every
 * generated frame and expects each one back exactly. The other tests check the tone frequencies,
 * the samples per bit, that non-frames and KISS command frames add no samples, and that the WAV
 * header's data size matches the samples written.
 */
#include "tools/pass_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "tests/tools/line_bits.h"
#include "tools/hdlc.h"
#include "tools/special_bytes.h"

namespace korvan::modem {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Tone energy over one bit's samples.
double Energy(const std::vector<std::int16_t>& s, std::size_t first, int count, double hz) {
  // Correlates the samples with a complex exponential at hz; the squared magnitude of the sum is
  // large when that tone is present, whatever its phase.
  std::complex<double> sum;
  for (int n = 0; n < count; ++n)
    sum +=
        static_cast<double>(s[first + static_cast<std::size_t>(n)]) * std::polar(1.0, -2 * kPi * hz * n / kSampleRate);
  return std::norm(sum);
}

// A receiver that knows where the bits start: the stronger tone of each 1200 bd bit, or the sign
// of each 9600 bd bit in its middle (after the transmit filter's delay), then descrambling.
std::vector<std::uint8_t> LineLevels(const std::vector<std::int16_t>& samples, int baud) {
  std::vector<std::uint8_t> levels;
  if (baud == 1200) {
    // Bit windows start at sample 0 with no delay; i + n <= size drops a trailing partial bit, and
    // a 1 is read when the mark tone is stronger than the space tone.
    constexpr int n = kSampleRate / 1200;
    for (std::size_t i = 0; i + n <= samples.size(); i += n)
      levels.push_back(Energy(samples, i, n, kMarkHz) > Energy(samples, i, n, kSpaceHz) ? 1 : 0);
    return levels;
  }
  constexpr int n = kSampleRate / 9600;
  g3ruh::Descrambler descrambler;
  // The first sample read is the middle of the first bit, n / 2, moved on by kTaps / 2 for the
  // transmit filter's delay; every later read is n samples further, one per bit. The descrambled
  // levels still need NRZI decoding in the caller.
  for (std::size_t i = n / 2 + FskModulator::kTaps / 2; i < samples.size(); i += n)
    levels.push_back(descrambler.Next(samples[i] > 0 ? 1 : 0));
  return levels;
}

int ZeroCrossings(const std::vector<std::int16_t>& s) {
  int crossings = 0;
  // A sine of f Hz changes sign 2f times a second, so one second of 1200 Hz gives about 2400
  // crossings and 2200 Hz about 4400.
  for (std::size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0) ? 1 : 0;
  return crossings;
}

TEST(AfskModulator, MarkIs1200HzAndSpace2200Hz) {
  struct Case {
    std::uint8_t level;
    int crossingsPerSecond;
  };
  // Mark (level 1) must give 2400 crossings and space (level 0) 4400; the tolerance of 2 absorbs a
  // crossing at either end.
  for (const Case c : {Case{1, 2400}, Case{0, 4400}}) {
    AfskModulator m;
    std::vector<std::int16_t> out;
    // 1200 bits at 1200 bd is one second, so the output must be exactly kSampleRate samples.
    m.Bits(std::vector<std::uint8_t>(1200, c.level), out);  // one second
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kSampleRate));
    EXPECT_NEAR(ZeroCrossings(out), c.crossingsPerSecond, 2) << int{c.level};
  }
}

TEST(FskModulator, FiveSamplesPerBitAtTheBitsLevel) {
  FskModulator m;
  std::vector<std::int16_t> out;
  const std::vector<std::uint8_t> bits = {1, 1, 1, 0, 0, 0, 1, 0, 1, 1};
  m.Bits(bits, out);
  // kTaps samples of silence flush the filter so the last bit's middle reaches the output, giving
  // bits * 5 + kTaps samples.
  m.Silence(FskModulator::kTaps, out);
  ASSERT_EQ(out.size(), bits.size() * 5 + FskModulator::kTaps);
  for (std::size_t k = 0; k < bits.size(); ++k) {
    // Sample 2 of a five-sample bit is its middle; kTaps / 2 adds the filter's delay. For bit 3
    // that is 17 + kTaps / 2.
    const std::int16_t middle = out[k * 5 + 2 + FskModulator::kTaps / 2];
    EXPECT_EQ(middle > 0, bits[k] == 1) << "bit " << k;
  }
}

class PassAudioRoundTrip : public testing::TestWithParam<int> {};

TEST_P(PassAudioRoundTrip, EveryFrameComesBackFromTheSamples) {
  const int baud = GetParam();
  sample::Options options;
  options.telemetryFrames = 6;
  sample::SpecialBytes special;  // the awkward bytes must survive the air path too
  std::vector<std::string> sent;
  std::vector<std::int16_t> samples;
  PassAudio audio(baud);
  // Each frame is copied and changed by special.Apply before it is both recorded and modulated, so
  // sent and samples hold the same frames.
  sample::Generate(options, [&](const sample::Frame& generated) {
    sample::Frame f = generated;
    special.Apply(f);
    // HdlcFrames returns frame bodies without KISS framing or FCS, so sent keeps the bare AX.25
    // bytes to match.
    sent.push_back(hdlc::Ax25FromKiss(f.kiss));
    ASSERT_TRUE(audio.Burst(f.kiss, samples));
  });
  // Makes sure the comparison below covers enough frames to mean something.
  ASSERT_GE(sent.size(), 8u);
  // NRZI decoding starts from level 0, the level the modulator is expected to start from.
  const std::vector<std::string> received = test::HdlcFrames(test::NrziDecode(LineLevels(samples, baud), 0));
  EXPECT_EQ(received, sent);
}

INSTANTIATE_TEST_SUITE_P(Baud, PassAudioRoundTrip, testing::Values(1200, 9600));

TEST(PassAudio, RefusesBytesThatAreNotAKissFrame) {
  PassAudio audio(1200);
  std::vector<std::int16_t> samples;
  // A refused burst must not append any samples.
  EXPECT_FALSE(audio.Burst("not a frame", samples));
  EXPECT_TRUE(samples.empty());
}

TEST(PassAudio, KissCommandFramesStayOffTheAir) {
  using namespace std::string_literals;
  PassAudio audio(9600);
  std::vector<std::int16_t> samples;
  // A reception timestamp (command 9) and a TXDELAY setting (command 1) on port 0.
  EXPECT_TRUE(audio.Burst("\xC0\x09\x00\x00\x01\xA2\x6C\xFB\x5F\x6C\xC0"s, samples));
  EXPECT_TRUE(audio.Burst("\xC0\x01\x32\xC0"s, samples));
  EXPECT_TRUE(samples.empty());
}

TEST(WritePassAudio, HeaderSizeMatchesTheSamplesWritten) {
  sample::Options options;
  options.telemetryFrames = 2;
  const FrameSource source = [&](const std::function<void(const sample::Frame&)>& emit) {
    return sample::Generate(options, emit);
  };
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const AudioResult result = WritePassAudio(source, 9600, file);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.totals.telemetry, 2);
  const long size = std::ftell(file);
  std::rewind(file);
  unsigned char header[44];
  ASSERT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
  std::fclose(file);
  // Bytes 40 to 43 of the 44-byte header hold the data size, little-endian; 16-bit mono takes 2
  // bytes a sample.
  const std::uint32_t dataBytes =
      header[40] | header[41] << 8 | header[42] << 16 | static_cast<std::uint32_t>(header[43]) << 24;
  EXPECT_EQ(dataBytes, result.samples * 2);
  // After writing, ftell is at the end of the file, so the file size is the header plus the sample
  // bytes.
  EXPECT_EQ(static_cast<std::uint64_t>(size), 44 + result.samples * 2);
}

TEST(WritePassAudio, ASourceThatChangesBetweenRunsIsAnError) {
  int runs = 0;
  // Each call to the source makes one more telemetry frame than the call before, so any two calls
  // differ; WritePassAudio must then report a non-empty error.
  const FrameSource source = [&](const std::function<void(const sample::Frame&)>& emit) {
    sample::Options options;
    options.telemetryFrames = ++runs;
    return sample::Generate(options, emit);
  };
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_NE(WritePassAudio(source, 1200, file).error, "");
  std::fclose(file);
}

}  // namespace
}  // namespace korvan::modem
