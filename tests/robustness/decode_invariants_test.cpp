// Replays the committed fuzz seeds (and any inputs kept from fuzzing) and a few inputs too large
// for the fuzzer through the same invariant checks the fuzz target runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fuzz/decode_oracle.h"
#include "tests/robustness/byte_patterns.h"
#include "tests/support/scratch_dir.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using testing::AllByteValues;
using testing::Repeat;

// Each input gets a fresh scratch folder, so files left by one check cannot affect the next. An
// empty result means every invariant held; any other text describes the failure and is shown by
// EXPECT_EQ.
std::string Check(const std::string& input) {
  const testing::ScratchDir dir;
  return fuzz::CheckDecodeInvariants(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
                                     dir.Root().string());
}

std::vector<std::string> InputFiles() {
  std::vector<std::string> files;
  for (const char* folder : {KORVAN_FUZZ_DIR "/seeds", KORVAN_FUZZ_DIR "/regressions"}) {
    std::error_code ec;
    // A missing folder sets ec and yields no entries instead of throwing, so either folder may be
    // absent.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
  }
  // Sorting keeps the order and the generated test names stable whatever order the directory
  // listing returns.
  std::sort(files.begin(), files.end());
  return files;
}

class KeptInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptInputs, HoldEveryInvariant) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Check(input), "");
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInputs, ::testing::ValuesIn(InputFiles()), [](const auto& info) {
  // A name is built from the folder and the file stem, and any character that is not alphanumeric
  // becomes '_'. For example, "seeds/crc-1.bin" becomes "seeds_crc_1".
  std::string name =
      fs::path(info.param).parent_path().filename().string() + "_" + fs::path(info.param).stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

struct LargeInput {
  const char* name;
  std::string bytes;
};

// Printing the name and size keeps megabytes of input bytes out of failure messages.
void PrintTo(const LargeInput& input, std::ostream* os) { *os << input.name << ", " << input.bytes.size() << " bytes"; }

class LargeInputs : public ::testing::TestWithParam<LargeInput> {};

TEST_P(LargeInputs, HoldEveryInvariant) { EXPECT_EQ(Check(GetParam().bytes), ""); }

std::array<std::uint8_t, 59> Readings(std::uint8_t base) {
  std::array<std::uint8_t, 59> raw{};
  // The values wrap modulo 256: with base 3, k = 58 gives 409, stored as 153.
  for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<std::uint8_t>(base + 7 * k);
  return raw;
}

// A 100000-byte frame opened by FEND, followed by a well-formed telemetry frame.
std::string FrameOf100000Bytes() { return "\xC0" + std::string(100000, 'z') + encoder::TelemetryFrame(Readings(3)); }

// CR LF pairs and escapes straddle the end of the 512-byte buffer; each lone FESC leaves the
// escape pending over a long run that holds line feeds.
std::string CrLfAndEscapesAcrossTheBufferEnd() {
  // The piece is 33 bytes long, which does not divide 512, so across 60 repetitions the CR LF
  // pairs and escapes reach the buffer end at shifting offsets.
  const std::string piece = std::string("ab\r\n\xDB\xDC\n\xDB") + "0123456789abcdefghij\nkl\r\n";
  return "\xC0" + Repeat(piece, 60) + "\xC0" + encoder::TelemetryFrame(Readings(9));
}

// Escape pairs and line ends placed on each position around the end of the buffer.
std::string SpecialBytesAtTheBufferEnd() {
  std::string log;
  // Seven frames with 508 to 514 bytes of padding move the escape pairs and line ends one position
  // at a time across offset 512.
  for (std::size_t before = 508; before <= 514; ++before)
    log += "\xC0" + std::string(before, 'a') + "\xDB\xDC\xDB\xDD\r\n\n\xDB\n\xC0";
  return log;
}

std::string ManyTelemetryAndTimeFrames() {
  const std::string clock = encoder::ClockText("Clock. ", "Sat Mar 02", "01:02:03", "2024");
  // There are 150 repetitions of a time frame and two telemetry frames, giving 450 frames in all,
  // 300 of them telemetry.
  return Repeat(
      encoder::TimeFrame(clock) + encoder::TelemetryFrame(Readings(1)) + encoder::TelemetryFrame(Readings(200)), 150);
}

std::string EndsInsideAnEscape() {
  // After one complete frame comes an unclosed 700-byte frame whose last byte is a lone FESC, so
  // the input ends with an escape still pending.
  return encoder::TelemetryFrame(Readings(5)) + "\xC0" + std::string(700, 'q') + "\xDB";
}

INSTANTIATE_TEST_SUITE_P(Decode, LargeInputs,
                         ::testing::Values(LargeInput{"Empty", ""}, LargeInput{"OnlyFends", std::string(5000, '\xC0')},
                                           LargeInput{"FrameOf100000Bytes", FrameOf100000Bytes()},
                                           LargeInput{"EveryByteValueRepeated", Repeat(AllByteValues(), 400)},
                                           LargeInput{"CrLfAndEscapesAcrossTheBufferEnd",
                                                      CrLfAndEscapesAcrossTheBufferEnd()},
                                           LargeInput{"SpecialBytesAtTheBufferEnd", SpecialBytesAtTheBufferEnd()},
                                           LargeInput{"ManyTelemetryAndTimeFrames", ManyTelemetryAndTimeFrames()},
                                           LargeInput{"EndsInsideAnEscape", EndsInsideAnEscape()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvan
