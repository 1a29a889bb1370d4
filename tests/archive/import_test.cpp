// The live writer against a full disk: frames wait while commits fail, are written once space
// returns with the clocks a file import gives them, and past the bound the session is told.

#include "archive/import.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <thread>

#include "archive/sqlite/sqlite_store.h"
#include "decode/decode_pass.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tools/sample_pass.h"

namespace korvan::archive {
namespace {

using testing::QueryInt;
using testing::QueryText;
using testing::ScratchDir;

// The SQLite store with a page limit that the test moves: SQLite's own max_page_count, applied
// on the writer's thread as a unit of work begins, so a full disk is a real SQLITE_FULL. And
// commits that fail on demand, after every write of the unit went through.
class LimitedStore : public Store {
 public:
  LimitedStore(const std::string& path, std::atomic<std::int64_t>& maxPages, std::atomic<bool>& failCommits)
      : inner_(path, {.mode = OpenMode::Write, .busyTimeoutMs = 250}), maxPages_(maxPages), failCommits_(failCommits) {}
  void Begin() override {
    inner_.Db().Exec("PRAGMA max_page_count=" + std::to_string(maxPages_.load()));
    inner_.Begin();
  }
  void Commit() override {
    if (failCommits_) throw ArchiveError("error in the archive: disk I/O error (injected at the commit)");
    inner_.Commit();
  }
  void Rollback() noexcept override { inner_.Rollback(); }
  std::optional<std::int64_t> FindLog(std::string_view sha256) override { return inner_.FindLog(sha256); }
  std::vector<LogDigest> LogSizesBelow(std::int64_t size) override { return inner_.LogSizesBelow(size); }
  std::int64_t AddLog(const NewLog& log) override { return inner_.AddLog(log); }
  void GrowLog(std::int64_t log, std::int64_t size, std::string_view sha256) override {
    inner_.GrowLog(log, size, sha256);
  }
  LogProgress Progress(std::int64_t log) override { return inner_.Progress(log); }
  bool HoldsNoFrames() override { return inner_.HoldsNoFrames(); }
  std::vector<Candidate> FindCandidates(std::span<const Probe> probes) override {
    return inner_.FindCandidates(probes);
  }
  std::int64_t AddFrame(const NewFrame& frame) override { return inner_.AddFrame(frame); }
  void UpdateFrame(FrameKind kind, std::int64_t frame, const Interval& interval,
                   std::optional<Instant> reception) override {
    inner_.UpdateFrame(kind, frame, interval, reception);
  }
  void AddSource(FrameKind kind, std::int64_t frame, std::int64_t log, int position,
                 std::optional<Instant> reception) override {
    inner_.AddSource(kind, frame, log, position, reception);
  }
  void ForEachFrame(const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row) override {
    inner_.ForEachFrame(range, row);
  }
  std::vector<SeriesPoint> ChannelSeries(int channel, const TimeRange& range) override {
    return inner_.ChannelSeries(channel, range);
  }
  std::optional<FrameValues> Frame(std::int64_t id) override { return inner_.Frame(id); }
  std::vector<Pass> Passes(const TimeRange& range) override { return inner_.Passes(range); }
  ArchiveSummary Summarize(const TimeRange& range) override { return inner_.Summarize(range); }
  const std::string& Location() const override { return inner_.Location(); }

 private:
  SqliteStore inner_;
  std::atomic<std::int64_t>& maxPages_;
  std::atomic<bool>& failCommits_;
};

std::string GeneratedLog(int telemetry) {
  sample::Options options;
  options.telemetryFrames = telemetry;
  options.rawKiss = true;
  std::string log;
  sample::Generate(options, [&](const sample::Frame& f) { log += f.kiss; });
  return log;
}

// Waits (bounded) until the writer's news holds text; all news seen goes into told.
bool WaitForNews(LiveArchive& live, const std::string& text, std::string& told) {
  for (int i = 0; i < 1000; ++i) {
    told += live.TakeNews();
    if (told.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A live session fed by the test: its archive writer (on the limited store), decoder and pass.
struct Session {
  Session(const std::string& archive, const std::string& recording, std::atomic<std::int64_t>& maxPages,
          std::atomic<bool>& failCommits, std::size_t maxWaiting)
      : live(std::make_unique<LimitedStore>(archive, maxPages, failCommits), recording, "ZX1GND",
             {.writeEveryMs = 20, .clockWaitMs = 20, .headlessWaitMs = 60000, .maxWaiting = maxWaiting}),
        display(quiet, state.Frames, live, [] { return std::optional<Instant>(1809335565); }),
        pass(state, display, nullptr) {
    live.Begin();
    pass.Begin(recording);
  }
  LiveArchive live;
  DecoderState state;
  QuietDisplay quiet;
  ArchiveDisplay display;
  DecodePass pass;
};

class LiveWriterTest : public ::testing::Test {
 protected:
  LiveWriterTest() : log(GeneratedLog(600)) {}
  std::string Path() const { return dir.Path("live.db"); }
  std::unique_ptr<Session> Start(std::size_t maxWaiting) {
    auto session = std::make_unique<Session>(Path(), dir.Path("rec.kiss"), maxPages, failCommits, maxWaiting);
    // The archive's pages now: it can grow no more (SQLITE_FULL) until the limit is lifted.
    maxPages = QueryInt(Path(), "PRAGMA page_count");
    return session;
  }
  // Feeds the log's bytes [from, to) as a live session does.
  void Feed(Session& session, std::size_t from, std::size_t to) {
    session.pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(log.data()) + from, to - from));
  }
  ScratchDir dir;
  std::string log;
  std::atomic<std::int64_t> maxPages{1 << 30};
  std::atomic<bool> failCommits{false};
};

TEST_F(LiveWriterTest, FramesWaitThroughAFullDiskAndAreWrittenWithTheirClocksOnceSpaceReturns) {
  {
    const std::unique_ptr<Session> session = Start(100000);
    Feed(*session, 0, log.size() / 3);
    std::string told;
    ASSERT_TRUE(WaitForNews(session->live, "full", told)) << told;
    Feed(*session, log.size() / 3, log.size() / 2);  // received while the disk is full
    // Then the disk has room, but commits fail after every write went through.
    failCommits = true;
    maxPages = 1 << 30;
    Feed(*session, log.size() / 2, log.size() * 2 / 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a retry or two fails at the commit
    EXPECT_EQ(QueryInt(Path(), "SELECT count(*) FROM telemetry WHERE satellite_time > '2027-05-03T10:00'"), 0);
    failCommits = false;
    ASSERT_TRUE(WaitForNews(session->live, "takes frames again", told)) << told;
    Feed(*session, log.size() * 2 / 3, log.size());
    session->pass.Finish();
    std::string error;
    ASSERT_TRUE(session->live.Finish([] { return true; }, true, error)) << error;
  }
  // Every frame, with the clocks a file import of the same log gives them.
  const std::string imported = dir.Path("imported.db");
  ASSERT_TRUE(ImportLog(*OpenArchive(imported), dir.Write("rec-copy.kiss", log), "").ok);
  const char* frames =
      "SELECT hex(raw) || ' ' || coalesce(satellite_time, '-') || ' ' || coalesce(satellite_time_before, '-') FROM "
      "telemetry ORDER BY frame_id";
  EXPECT_EQ(QueryInt(Path(), "SELECT count(*) FROM telemetry"), 600);
  const std::string live = QueryText(Path(), frames), file = QueryText(imported, frames);
  EXPECT_TRUE(live == file) << "frames stored with other clocks than a file import gives them";
  EXPECT_EQ(QueryText(Path(), "PRAGMA integrity_check"), "ok\n");
}

TEST_F(LiveWriterTest, PastTheBoundTheSessionIsToldWhatIsNotArchived) {
  const std::unique_ptr<Session> session = Start(50);
  Feed(*session, 0, log.size());
  session->pass.Finish();
  std::string told;
  EXPECT_TRUE(WaitForNews(session->live, "NOT archived", told)) << told;
  EXPECT_GT(session->live.Dropped(), 0);
  std::string error;
  EXPECT_FALSE(session->live.Finish([] { return true; }, true, error));
  EXPECT_NE(error.find("NOT in the archive"), std::string::npos) << error;
  EXPECT_NE(error.find("rec.kiss"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvan::archive
