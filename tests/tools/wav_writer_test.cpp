/*
 * Checks the WAV header bytes for 48000 Hz mono 16-bit PCM, where the 32-bit size field stops
 * taking samples, and the little-endian byte order of samples.
 */
#include "tools/wav_writer.h"

#include <gtest/gtest.h>

namespace korvan::wav {
namespace {

TEST(WavHeader, Mono16BitPcmWithSizes) {
  const auto header = Header(48000, 1000);
  ASSERT_TRUE(header);
  // 1000 samples give 2000 data bytes (D0 07) and a RIFF size of 36 + 2000 = 2036 (F4 07); the
  // byte rate is 96000 (00 77 01).
  const std::string expected(
      "RIFF\xF4\x07\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
      "\x80\xBB\x00\x00\x00\x77\x01\x00\x02\x00\x10\x00"
      "data\xD0\x07\x00\x00",
      kHeaderBytes);
  EXPECT_EQ(*header, expected);
}

TEST(WavHeader, RefusesDataBeyondFourGibibytes) {
  // The RIFF size 36 + 2n must fit in 32 bits, so n can be at most (0xFFFFFFFF - 36) / 2.
  EXPECT_TRUE(Header(48000, (0xFFFFFFFFull - 36) / 2));
  EXPECT_FALSE(Header(48000, (0xFFFFFFFFull - 36) / 2 + 1));
}

TEST(WavSamples, LittleEndianTwosComplement) {
  const std::int16_t samples[] = {1, -1, 0x1234, -32768};
  std::string out;
  AppendSamples(out, samples, 4);
  EXPECT_EQ(out, std::string("\x01\x00\xFF\xFF\x34\x12\x00\x80", 8));
}

}  // namespace
}  // namespace korvan::wav
