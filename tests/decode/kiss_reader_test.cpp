#include "decode/kiss_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "tests/support/test_frames.h"
#include "tools/ax25_encoder.h"
#include "tools/sample_pass.h"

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
  ReaderCase(const char* n, std::string l, std::vector<std::string> f, std::optional<KissMode> o = std::nullopt)
      : name(n), log(std::move(l)), frames(std::move(f)), only(o) {}
  const char* name;
  std::string log;
  std::vector<std::string> frames;  // bytes of positions 1..WritePos-1 of each frame handed on
  // Both modes unless the case is about line feeds, which only a .kss log treats specially.
  std::optional<KissMode> only;
};

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, HandsOnTheExpectedFrames) {
  const ReaderCase& c = GetParam();
  for (const KissMode mode : {KissMode::KssLog, KissMode::RawKiss}) {
    if (c.only && *c.only != mode) continue;
    EXPECT_EQ(Contents(ReadAll(c.log, mode)), c.frames) << KissModeName(mode);
  }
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
        ReaderCase{"CrLfKeepsCrAndNextByteFollows",
                   Bytes({0xC0, 'a', 0x0D, 0x0A, 'b', 0xC0}),
                   {Bytes({'a', 0x0D, 'b'})},
                   KissMode::KssLog},
        // Raw KISS: TNCs pass 0x0A and 0x0D through unescaped, so they are data like any byte.
        ReaderCase{"RawKeepsCrLfLoneLfAndLfFirst",
                   Bytes({0xC0, 0x0A, 'a', 0x0D, 0x0A, 'b', 0x0A, 0x0A, 0x0D, 0xC0}),
                   {Bytes({0x0A, 'a', 0x0D, 0x0A, 'b', 0x0A, 0x0A, 0x0D})},
                   KissMode::RawKiss},
        ReaderCase{"RawReadsEscapesAsTheLogDoes",
                   Bytes({0xC0, 0xDB, 0xDC, 0x0A, 0xDB, 0xDD, 0xDC, 0xDD, 0xC0}),
                   {Bytes({0xC0, 0x0A, 0xDB, 0xDC, 0xDD})},
                   KissMode::RawKiss},
        // FEND FEND is no frame: the second FEND opens the next one, however many come in a row.
        ReaderCase{"FendFendAtTheVeryStart", Bytes({0xC0, 0xC0, 'A', 0xC0}), {"A"}},
        ReaderCase{"ThreeFendsInARow", Bytes({0xC0, 'A', 0xC0, 0xC0, 0xC0, 'B', 0xC0}), {"A", "B"}},
        ReaderCase{
            "ManyFendsInARow", Bytes({0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 'A', 0xC0, 0xC0, 0xC0, 0xC0, 'B'}), {"A", "B"}},
        // Joined mid-frame: the cut frame's closing FEND and the next opening one make FEND FEND.
        ReaderCase{
            "LogStartingMidFrame", Bytes({'t', 'a', 'i', 'l', 0xC0, 0xC0, 'A', 0xC0, 0xC0, 'B', 0xC0}), {"A", "B"}},
        ReaderCase{"EscapeBetweenFendsIsNoEmptyFrame", Bytes({0xC0, 0xDB, 0xC0, 'x', 0xC0}), {Bytes({0})}},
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

// Runs are copied 16 bytes at a time: the positions after a run's end must keep the
// bytes an earlier, longer frame left there, wherever in a block the run ends, also when it
// comes close to position 512 or goes past it, and whether or not the input goes on for a
// whole block after it.
TEST(KissReader, RunsOfAnyLengthLeaveTheBytesAfterThemAlone) {
  std::string longFrame;
  for (int i = 0; i < 600; ++i) longFrame.push_back(static_cast<char>('a' + i % 26));
  for (const KissMode mode : {KissMode::KssLog, KissMode::RawKiss}) {
    for (const std::size_t start : {0u, 480u}) {
      for (const std::size_t after : {0u, 64u}) {
        for (std::size_t length = 1; length <= 40; ++length) {
          const std::string run = std::string(start, 'x') + std::string(length, '#');
          SCOPED_TRACE(::testing::Message() << KissModeName(mode) << ", run of " << run.size() << ", " << after);
          const std::string log = "\xC0" + longFrame + "\xC0\xC0" + run + "\xC0\xC0" + std::string(after, 'y');
          KissReader reader;
          reader.BeginPass(mode);
          testing::CollectingSink sink;
          reader.Feed(log, sink);
          ASSERT_EQ(sink.frames.size(), 2u);
          const std::string expected = (run + longFrame.substr(run.size())).substr(0, kFrameBufferSize);
          EXPECT_EQ(sink.frames[1].buffer, expected);
        }
      }
    }
  }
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

TEST(KissReader, LogCutMidFrameFindsEveryFrameAfterTheCut) {
  sample::Options options;
  options.minBytes = 60000;
  std::string log;
  std::vector<std::size_t> starts;
  sample::Generate(options, [&](const sample::Frame& f) {
    starts.push_back(log.size());
    log += f.kiss;
  });
  constexpr std::size_t kCut = 30000;
  const auto next = std::upper_bound(starts.begin(), starts.end(), kCut);
  ASSERT_NE(next, starts.end());
  ASSERT_NE(*(next - 1), kCut) << "the cut must fall inside a frame";
  const auto framesAfterCut = static_cast<std::size_t>(starts.end() - next);
  ASSERT_GT(framesAfterCut, 100u);

  // Read from the cut, the frames are those read from the first whole frame after it.
  const auto fromCut = ReadAll(log.substr(kCut));
  const auto fromNextFrame = ReadAll(log.substr(*next));
  ASSERT_EQ(fromNextFrame.size(), framesAfterCut);
  EXPECT_EQ(Contents(fromCut), Contents(fromNextFrame));
}

void CheckChunking(const std::string& log, KissMode mode, std::mt19937& random) {
  const auto whole = ReadAll(log, mode);
  ASSERT_GT(whole.size(), 200u);

  auto readInChunks = [&](auto nextSize) {
    KissReader reader;
    reader.BeginPass(mode);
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
      EXPECT_EQ(got[i].buffer, whole[i].buffer) << "frame " << i;
    }
  };
  same(readInChunks([] { return std::size_t{1}; }));
  same(readInChunks([] { return std::size_t{2}; }));
  same(readInChunks([] { return std::size_t{17}; }));
  same(readInChunks([&] { return std::size_t{1} + random() % 300; }));
}

// The same log fed in any chunking gives the same frames as a byte-at-a-time read.
TEST(KissReader, ChunkingDoesNotChangeTheFrames) {
  std::mt19937 random(7);
  std::string log = Bytes({'t', 'a', 'i', 'l', 0x0A, 0xC0, 0xC0, 0xC0});  // joined mid-frame, then FEND FEND FEND
  for (int i = 0; i < 200; ++i) {
    std::array<std::uint8_t, 59> raw{};
    for (auto& r : raw) r = static_cast<std::uint8_t>(random());
    log += encoder::TelemetryFrame(raw);
    if (i % 7 == 0) log += Bytes({0xDB, 0x0D, 0x0A, 0x0A, 0xDC, 0xC0, 0xC0});
    if (i % 11 == 0) log += encoder::BulletinFrame("LSTAT", "line\r\nnext\n");
    if (i % 13 == 0) log += Bytes({0xC0, 0xC0, 0xC0});
  }
  for (int i = 0; i < 3000; ++i) log.push_back(static_cast<char>(random()));  // noise, ends mid-frame

  for (const KissMode mode : {KissMode::KssLog, KissMode::RawKiss}) {
    SCOPED_TRACE(KissModeName(mode));
    CheckChunking(log, mode, random);
  }
}

}  // namespace
}  // namespace korvan
