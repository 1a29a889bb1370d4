#include "decode/frame_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_frames.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

using encoder::TimestampFrame;

std::vector<std::string> Split(FrameSplitter& splitter, const std::string& bytes, std::size_t piece = 0) {
  std::vector<std::string> frames;
  const auto handle = [&](std::string_view frame) { frames.emplace_back(frame); };
  if (piece == 0) piece = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = std::string_view(bytes).substr(at, piece);
    splitter.Feed(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()), handle);
  }
  return frames;
}

TEST(FrameSplitter, HandsOnWholeFramesEachWithItsTimestamp) {
  const std::string a = encoder::KissWrap(std::string("\x00", 1) + "first \xC0 frame");
  const std::string b = encoder::KissWrap(std::string("\x00", 1) + "second");
  const std::string tooLong = "\xC0" + std::string(kLongestMergedFrame + 10, 'x') + "\xC0";
  const struct {
    const char* name;
    std::string in;
    std::vector<std::string> out;
    int dropped;
  } cases[] = {
      {"frames with and without timestamps", TimestampFrame(7) + a + b, {TimestampFrame(7) + a, b}, 0},
      // As the reader: FEND FEND opens the next frame, bytes after a closing FEND are outside.
      {"bytes outside frames and empty frames", "noise" + a + "\xC0\xC0" + b + "between" + a, {a, b, a}, 0},
      {"a stray FEND", "\xC0" + a + b, {a, b}, 0},
      {"a frame too long to be ours", a + tooLong + b, {a, b}, 1},
      {"a timestamp before a frame too long is dropped with it", TimestampFrame(7) + tooLong + b, {b}, 1},
      {"a frame cut off at the end waits", a + b.substr(0, 4), {a}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      FrameSplitter splitter;
      EXPECT_EQ(Split(splitter, c.in, piece), c.out) << "in pieces of " << piece;
      EXPECT_EQ(splitter.FramesDropped(), c.dropped);
    }
  }
}

TEST(DuplicateFilter, AFrameFromAnotherSourceWithinTheWindowIsPassedOnce) {
  using namespace std::chrono_literals;
  const std::string frame = encoder::KissWrap(std::string("\x00", 1) + "telemetry \xDB");
  const std::string otherPort = encoder::KissWrap(std::string("\x10", 1) + "telemetry \xDB");
  const std::string other = encoder::KissWrap(std::string("\x00", 1) + "another");
  const DuplicateFilter::Clock::time_point t0{};
  DuplicateFilter filter(3s);
  EXPECT_TRUE(filter.Pass(TimestampFrame(1) + frame, 0, t0));
  EXPECT_FALSE(filter.Pass(TimestampFrame(2) + otherPort, 1, t0 + 1s)) << "heard on another TNC's port";
  EXPECT_TRUE(filter.Pass(frame, 0, t0 + 1s)) << "a repeat from the same source is a new frame";
  EXPECT_TRUE(filter.Pass(other, 1, t0 + 2s));
  EXPECT_TRUE(filter.Pass(frame, 1, t0 + 5s)) << "long after: sent again";
}

}  // namespace
}  // namespace korvan
