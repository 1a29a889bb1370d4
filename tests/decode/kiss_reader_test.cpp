#include "decode/kiss_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/decode/test_frames.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

using testing::ReadAll;
using testing::SeenFrame;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::vector<std::string> Contents(const std::vector<SeenFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.bytes);
  return out;
}

struct ReaderCase {
  const char* name;
  std::string log;
  std::vector<std::string> frames;  // bytes of positions 1..WritePos-1 of each frame handed on
};

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, HandsOnTheExpectedFrames) {
  const ReaderCase& c = GetParam();
  EXPECT_EQ(Contents(ReadAll(c.log)), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Kiss, ReaderCases,
    ::testing::Values(
        ReaderCase{"BackToBackFramesBothRead",
                   Bytes({0xC0, 0, 'A', 0xC0, 0xC0, 0, 'B', 0xC0}),
                   {Bytes({0, 'A'}), Bytes({0, 'B'})}},
        // B's opening FEND was consumed as A's closing one, so B's bytes are skipped.
        ReaderCase{"SharedFendSkipsMiddleFrame", Bytes({0xC0, 'A', 0xC0, 'B', 0xC0, 'C', 0xC0}), {"A", "C"}},
        ReaderCase{"BytesBeforeFirstFendIgnored", Bytes({'x', 'y', 0xDB, 0x0A, 0xC0, 'A', 0xC0}), {"A"}},
        ReaderCase{"EscapedFendAndFesc",
                   Bytes({0xC0, 'a', 0xDB, 0xDC, 'b', 0xDB, 0xDD, 'c', 0xC0}),
                   {Bytes({'a', 0xC0, 'b', 0xDB, 'c'})}},
        ReaderCase{
            "LoneTransposedBytesStoredAsThemselves", Bytes({0xC0, 0xDC, 'a', 0xDD, 0xC0}), {Bytes({0xDC, 'a', 0xDD})}},
        ReaderCase{
            "CrLfKeepsCrAndNextByteFollows", Bytes({0xC0, 'a', 0x0D, 0x0A, 'b', 0xC0}), {Bytes({'a', 0x0D, 'b'})}},
        // An escaped FEND stores 0xC0 but does not end the frame.
        ReaderCase{"EscapedFendDoesNotEndFrame", Bytes({0xC0, 0xDB, 0xDC, 0xDB, 0xDC, 0xC0}), {Bytes({0xC0, 0xC0})}},
        ReaderCase{"EmptyLog", "", {}}, ReaderCase{"OnlyJunk", "no frames at all\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KissReader, LoneLineFeedSkipsAPositionThatKeepsItsOldByte) {
  KissReader reader;
  ReadAll(reader, Bytes({0xC0, 'a', 'b', 'c', 'd', 0xC0}));
  const auto frames = ReadAll(reader, Bytes({0xC0, 'x', 0x0A, 'y', 0xC0}));
  ASSERT_EQ(frames.size(), 1u);
  // Position 2 was skipped by the line feed and still holds 'b' from the first frame.
  EXPECT_EQ(frames[0].bytes, "xby");
  EXPECT_EQ(frames[0].writePos, 4);
}

TEST(KissReader, ShorterFrameLeavesTheTailOfTheLongerOneInTheBuffer) {
  KissReader reader;
  ReadAll(reader, Bytes({0xC0, '1', '2', '3', '4', 0xC0}));
  ReadAll(reader, Bytes({0xC0, 'a', 0xC0}));
  EXPECT_EQ(reader.FrameBuffer(1), 'a');
  EXPECT_EQ(reader.FrameBuffer(2), '2');
  EXPECT_EQ(reader.FrameBuffer(4), '4');
}

TEST(KissReader, EscapeStaysPendingAcrossOrdinaryBytesAndFrames) {
  KissReader reader;
  // FESC then 'q': the escape stays pending; the next frame's TFEND steps back onto 'p'.
  const auto frames = ReadAll(reader, Bytes({0xC0, 'a', 0xDB, 'q', 0xC0, 0xC0, 'p', 0xDC, 'z', 0xC0}));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, Bytes({'a', 0, 'q'}));  // position 2 (the FESC) kept its old zero
  EXPECT_EQ(frames[1].bytes, Bytes({0xC0, 'z'}));
  EXPECT_FALSE(reader.EscapePending());
}

TEST(KissReader, BeginPassClearsPendingEscapeButKeepsBuffer) {
  KissReader reader;
  ReadAll(reader, Bytes({0xC0, 'a', 'b', 0xDB, 0xC0}));
  EXPECT_TRUE(reader.EscapePending());
  reader.BeginPass();
  EXPECT_FALSE(reader.EscapePending());
  EXPECT_EQ(reader.FrameBuffer(2), 'b');
}

// The buffer bounds: however long or odd a frame, nothing is ever stored outside positions 1..512.
TEST(KissReader, StoresBeyond512AreDroppedButTheFrameIsReadToItsEnd) {
  std::string log(1, '\xC0');
  for (int i = 0; i < 600; ++i) log.push_back(static_cast<char>('A' + i % 26));
  log += Bytes({0xC0, 0xC0, 'n', 'e', 'x', 't', 0xC0});
  KissReader reader;
  const auto frames = ReadAll(reader, log);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].writePos, 601);
  EXPECT_EQ(frames[0].bytes.size(), 512u);
  EXPECT_EQ(frames[0].bytes[511], static_cast<char>('A' + 511 % 26));
  EXPECT_EQ(frames[1].bytes, "next");
}

TEST(KissReader, LineFeedAsFirstByteActsAsNoCarriageReturnBefore) {
  const auto frames = ReadAll(Bytes({0xC0, 0x0A, 'a', 0xC0}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].writePos, 3);
  EXPECT_EQ(frames[0].bytes[1], 'a');
}

TEST(KissReader, TransposedByteFirstWithEscapePendingStoresAtPositionOne) {
  KissReader reader;
  const auto frames = ReadAll(reader, Bytes({0xC0, 'a', 0xDB, 0xC0, 0xC0, 0xDD, 'b', 0xC0}));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes, Bytes({0xDB, 'b'}));
  EXPECT_FALSE(reader.EscapePending());
}

// The end of input: no phantom frame, and a frame cut off by it is handed on once.
TEST(KissReader, LogEndingInClosingFendGivesNoExtraFrame) {
  const auto frames = ReadAll(Bytes({0xC0, 'a', 0xC0}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].endedByEof);
}

TEST(KissReader, FrameCutOffByEndOfInputIsHandedOnOnce) {
  const auto frames = ReadAll(Bytes({0xC0, 'a', 0xC0, 0xC0, 'b', 'c'}));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes, "bc");
  EXPECT_EQ(frames[1].writePos, 3);  // as if a FEND had been read after 'c'
  EXPECT_TRUE(frames[1].endedByEof);
}

TEST(KissReader, EmptyFramesAreNotHandedOn) {
  // C0 C0 opens and closes an empty frame; a final lone FEND opens another empty one.
  EXPECT_TRUE(ReadAll(Bytes({0xC0, 0xC0})).empty());
  EXPECT_EQ(Contents(ReadAll(Bytes({0xC0, 'a', 0xC0, 0xC0, 0xC0}))), std::vector<std::string>{"a"});
  EXPECT_TRUE(ReadAll(Bytes({'x', 0xC0})).empty());
}

TEST(KissReader, HugeFrameWithoutFendDoesNotOverflowWritePos) {
  std::string log(1, '\xC0');
  log += std::string(100000, 'z');
  KissReader reader;
  testing::CollectingSink sink;
  reader.Feed(log, sink);
  EXPECT_EQ(reader.WritePos(), 100000);
  reader.Finish(sink);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].writePos, 100001);
}

// The same log fed in any chunking gives the same frames as a byte-at-a-time read.
TEST(KissReader, ChunkingDoesNotChangeTheFrames) {
  std::mt19937 random(7);
  std::string log = "junk";
  for (int i = 0; i < 200; ++i) {
    std::array<std::uint8_t, 59> raw{};
    for (auto& r : raw) r = static_cast<std::uint8_t>(random());
    log += encoder::TelemetryFrame(raw);
    if (i % 7 == 0) log += Bytes({0xDB, 0x0D, 0x0A, 0x0A, 0xDC, 0xC0, 0xC0});
    if (i % 11 == 0) log += encoder::BulletinFrame("LSTAT", "line\r\nnext\n");
  }
  for (int i = 0; i < 3000; ++i) log.push_back(static_cast<char>(random()));  // noise, ends mid-frame

  const auto whole = ReadAll(log);
  ASSERT_GT(whole.size(), 200u);

  auto readInChunks = [&](auto nextSize) {
    KissReader reader;
    testing::CollectingSink sink;
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t n = std::min<std::size_t>(nextSize(), log.size() - at);
      reader.Feed(std::string_view(log).substr(at, n), sink);
      at += n;
    }
    reader.Finish(sink);
    return sink.frames;
  };
  auto same = [&](const std::vector<SeenFrame>& got) {
    ASSERT_EQ(got.size(), whole.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, whole[i].bytes) << "frame " << i;
      EXPECT_EQ(got[i].writePos, whole[i].writePos) << "frame " << i;
    }
  };
  same(readInChunks([] { return std::size_t{1}; }));
  same(readInChunks([] { return std::size_t{2}; }));
  same(readInChunks([] { return std::size_t{17}; }));
  same(readInChunks([&] { return std::size_t{1} + random() % 300; }));
}

}  // namespace
}  // namespace korvan
