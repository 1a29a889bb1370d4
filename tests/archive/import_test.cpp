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
#include "tests/archive/live_support.h"
#include "tests/support/scratch_dir.h"
#include "tools/sample_pass.h"

namespace korvan::archive {
namespace {

using testing::GeneratedLog;
using testing::LiveSession;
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
  std::optional<std::int64_t> FindUndigestedLog(const NewLog& log) override { return inner_.FindUndigestedLog(log); }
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
  std::vector<ArchivedLog> Logs() override { return inner_.Logs(); }
  void ForEachSource(std::int64_t log, FrameKind kind, const std::function<void(const SourcedFrame&)>& row) override {
    inner_.ForEachSource(log, kind, row);
  }
  std::string Identity() override { return inner_.Identity(); }
  const std::string& Location() const override { return inner_.Location(); }

 private:
  SqliteStore inner_;
  std::atomic<std::int64_t>& maxPages_;
  std::atomic<bool>& failCommits_;
};

class LiveWriterTest : public ::testing::Test {
 protected:
  LiveWriterTest() : log(GeneratedLog(600)) {}
  std::string Path() const { return dir.Path("live.db"); }
  std::unique_ptr<LiveSession> Start(std::size_t maxWaiting) {
    auto session = std::make_unique<LiveSession>(std::make_unique<LimitedStore>(Path(), maxPages, failCommits),
                                                 dir.Path("rec.kiss"), maxWaiting);
    // The archive's pages now: it can grow no more (SQLITE_FULL) until the limit is lifted.
    maxPages = QueryInt(Path(), "PRAGMA page_count");
    return session;
  }
  // Feeds the log's bytes [from, to) as a live session does.
  void Feed(LiveSession& session, std::size_t from, std::size_t to) { session.Feed(log, from, to); }
  ScratchDir dir;
  std::string log;
  std::atomic<std::int64_t> maxPages{1 << 30};
  std::atomic<bool> failCommits{false};
};

TEST_F(LiveWriterTest, FramesWaitThroughAFullDiskAndAreWrittenWithTheirClocksOnceSpaceReturns) {
  {
    const std::unique_ptr<LiveSession> session = Start(100000);
    Feed(*session, 0, log.size() / 3);
    std::string told;
    ASSERT_TRUE(session->WaitForNews("full", told)) << told;
    Feed(*session, log.size() / 3, log.size() / 2);  // received while the disk is full
    // Then the disk has room, but commits fail after every write went through.
    failCommits = true;
    maxPages = 1 << 30;
    Feed(*session, log.size() / 2, log.size() * 2 / 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a retry or two fails at the commit
    EXPECT_EQ(QueryInt(Path(), "SELECT count(*) FROM telemetry WHERE satellite_time > '2027-05-03T10:00'"), 0);
    failCommits = false;
    ASSERT_TRUE(session->WaitForNews("takes frames again", told)) << told;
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
  const std::unique_ptr<LiveSession> session = Start(50);
  Feed(*session, 0, log.size());
  session->pass.Finish();
  std::string told;
  EXPECT_TRUE(session->WaitForNews("NOT archived", told)) << told;
  EXPECT_GT(session->live.Dropped(), 0);
  std::string error;
  EXPECT_FALSE(session->live.Finish([] { return true; }, true, error));
  EXPECT_NE(error.find("NOT in the archive"), std::string::npos) << error;
  EXPECT_NE(error.find("rec.kiss"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvan::archive
