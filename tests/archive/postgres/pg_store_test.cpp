// What only a shared server has: a live station that loses the server mid-session keeps its
// frames and catches up when the server returns, nothing lost, nothing doubled; the columns'
// types.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "archive/import.h"
#include "tests/archive/archive_backend.h"
#include "tests/archive/live_support.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/scratch_dir.h"

namespace korvan::archive {
namespace {

using testing::Archives;
using testing::Backend;
using testing::GeneratedLog;
using testing::LiveSession;
using testing::ScratchDir;

class PostgresArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why; archives.Unavailable(why)) GTEST_SKIP() << why;
  }
  Archives archives{Backend::Postgres};
  ScratchDir dir;
};

TEST_F(PostgresArchiveTest, AStationThatLosesTheServerCatchesUpWithNothingLostOrDoubled) {
  const std::string log = GeneratedLog(600);
  testing::PostgresServer& server = testing::ArchiveServer();
  {
    LiveSession session(OpenArchive(archives.Location(), {.mode = OpenMode::Write, .busyTimeoutMs = 250}),
                        dir.Path("rec.kiss"), 100000);
    session.Feed(log, 0, log.size() / 3);
    for (int i = 0; i < 500 && archives.Count("telemetry") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(archives.Count("telemetry"), 0);
    server.Stop();
    session.Feed(log, log.size() / 3, log.size() * 2 / 3);  // received while the server is away
    std::string told;
    ASSERT_TRUE(session.WaitForNews("frames wait", told, 30)) << told;
    server.Start();
    ASSERT_TRUE(server.Available()) << server.Why();
    ASSERT_TRUE(session.WaitForNews("takes frames again", told, 30)) << told;
    EXPECT_NE(told.find(" frames that waited are archived"), std::string::npos) << told;
    session.Feed(log, log.size() * 2 / 3, log.size());
    session.pass.Finish();
    dir.Write("rec.kiss", log);  // what the session recorded
    std::string error;
    ASSERT_TRUE(session.live.Finish([] { return true; }, true, error)) << error;
  }
  // Every frame once, with the clocks a file import of the same log gives them.
  Archives file(Backend::Sqlite);
  ASSERT_TRUE(ImportLog(*OpenArchive(file.Location()), dir.Write("rec-copy.kiss", log), "").ok);
  const auto frames = [](Archives& a) {
    return a.Text("SELECT " + a.Hex("raw") + " || ' ' || coalesce(" + a.Iso("satellite_time") + ", '-') || ' ' || " +
                  "coalesce(" + a.Iso("satellite_time_before") + ", '-') FROM telemetry ORDER BY frame_id");
  };
  EXPECT_EQ(archives.Count("telemetry"), 600);
  EXPECT_EQ(archives.Count("telemetry_sources"), 600);
  EXPECT_EQ(archives.Count("logs"), 1);
  EXPECT_TRUE(frames(archives) == frames(file)) << "frames stored with other clocks than a file import gives them";
  // The recording imported afterwards is known by its digest: nothing added.
  const ImportResult again = ImportLog(*OpenArchive(archives.Location()), dir.Path("rec.kiss"), "");
  EXPECT_TRUE(again.ok && again.alreadyArchived) << again.error;
}

// An import's writes reach the server while it goes on with the log: one the server refuses
// fails the import with the server's reason, and nothing of the log is stored (a COMMIT after a
// failed statement would end the transaction without it, and look like success).
TEST_F(PostgresArchiveTest, AWriteTheServerRefusesOnItsWayFailsTheImportWithNothingStored) {
  const std::string log = GeneratedLog(12000);
  ASSERT_TRUE(ImportLog(*OpenArchive(archives.Location()), dir.Write("first.kiss", log.substr(0, 2000)), "S1").ok);
  const std::int64_t stored = archives.Count("telemetry");
  archives.Exec(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused here'; END$$; "
      "CREATE TRIGGER refuse BEFORE INSERT ON telemetry_sources FOR EACH ROW WHEN (NEW.frame_number > 9000) "
      "EXECUTE FUNCTION refuse()");
  const ImportResult result = ImportLog(*OpenArchive(archives.Location()), dir.Write("second.kiss", log), "S2");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("refused here"), std::string::npos) << result.error;
  EXPECT_EQ(archives.Count("logs"), 1);
  EXPECT_EQ(archives.Count("telemetry"), stored);
  EXPECT_EQ(archives.Count("telemetry_sources"), stored);
}

// A host that takes the connection and then never answers (as one that drops packets) costs
// each try the store's short deadline, not libpq's ten seconds: the session keeps receiving,
// is told why, and catches up once the server is back.
TEST_F(PostgresArchiveTest, AServerThatNeverAnswersCostsEachTryTheShortDeadline) {
  const std::string log = GeneratedLog(300);
  testing::PostgresServer& server = testing::ArchiveServer();
  const std::string location = archives.Location();
  {
    testing::LoopbackListener elsewhere;
    const std::string uri = "postgresql://korvan@127.0.0.1:" + std::to_string(elsewhere.Port()) + "/korvan";
    try {
      OpenArchive(uri, {.mode = OpenMode::Write, .connectTimeoutMs = 500});
      ADD_FAILURE() << "a server that never answers was taken";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot connect to the archive '" + uri + "': no answer within 1 s");
    }
  }
  {
    std::unique_ptr<testing::LoopbackListener> silent;
    LiveSession session(OpenArchive(location, {.mode = OpenMode::Write, .busyTimeoutMs = 250, .connectTimeoutMs = 500}),
                        dir.Path("rec.kiss"), 100000);
    session.Feed(log, 0, log.size() / 2);
    std::string told;
    for (int i = 0; i < 500 && archives.Count("telemetry") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.Stop();
    silent = std::make_unique<testing::LoopbackListener>(static_cast<std::uint16_t>(server.Port()));
    session.Feed(log, log.size() / 2, log.size());
    ASSERT_TRUE(session.WaitForNews("frames wait", told, 30)) << told;
    silent.reset();
    server.Start();
    ASSERT_TRUE(server.Available()) << server.Why();
    ASSERT_TRUE(session.WaitForNews("takes frames again", told, 60)) << told;
    session.pass.Finish();
    std::string error;
    ASSERT_TRUE(session.live.Finish([] { return true; }, false, error)) << error;
  }
  EXPECT_EQ(archives.Count("telemetry"), 300);
  EXPECT_EQ(archives.Count("telemetry_sources"), 300);
}

// A server of the test's own whose commits can be held (a synchronous standby that does not
// exist) and that stops as a crashed one does, so that a commit's answer is lost for as long
// as the test keeps the server away.
class LostCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.Available()) GTEST_SKIP() << server.Why();
    ::setenv("PGPASSFILE", server.PassFile().c_str(), 1);
  }
  // A new database with the archive's tables; its URI.
  std::string NewArchive() {
    database = server.CreateDatabase();
    OpenArchive(server.Uri(database), {.mode = OpenMode::Init});
    return server.Uri(database);
  }
  // Waits until a COMMIT waits for the standby; false (the server stopped) when none came.
  bool CommitWaits() {
    for (int i = 0; i < 3000; ++i) {
      if (server.Query(database, "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'") == "1\n") {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.StopImmediately();
    return false;
  }
  // The server back, without the hold.
  void Restart() {
    server.ReleaseHeldCommits();
    server.Start();
  }
  std::int64_t Count(const std::string& table) {
    return std::stoll("0" + server.Query(database, "SELECT count(*) FROM " + table));
  }
  testing::PostgresServer server;
  std::string database;
  ScratchDir dir;
};

// The session's first write (its logs row with it) and a later one: the commit happened, the
// server said nothing and went away; once it is back the writer finds the commit there and
// goes on from it, instead of writing the frames again (a second logs row, or sources the
// archive refuses for good).
TEST_F(LostCommitTest, ALiveCommitWhoseAnswerWasLostIsFoundCommittedOnceTheServerIsBack) {
  const std::string log = GeneratedLog(300);
  for (const bool firstWrite : {true, false}) {
    SCOPED_TRACE(firstWrite ? "the session's first write" : "a later write");
    const std::string uri = NewArchive();
    LiveSession session(
        OpenArchive(uri, {.mode = OpenMode::Write, .busyTimeoutMs = 250, .connectTimeoutMs = 500, .commitAnswerMs = 0}),
        dir.Path("rec.kiss"), 100000);
    std::size_t at = 0;
    if (!firstWrite) {
      at = log.size() / 3;
      session.Feed(log, 0, at);
      for (int i = 0; i < 1000 && Count("telemetry") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_GT(Count("telemetry"), 0);
    }
    server.HoldCommits();
    session.Feed(log, at, log.size() * 2 / 3);
    ASSERT_TRUE(CommitWaits());
    server.StopImmediately();
    std::string told;
    ASSERT_TRUE(session.WaitForNews("frames wait", told, 60)) << told;
    Restart();
    ASSERT_TRUE(server.Available()) << server.Why();
    ASSERT_TRUE(session.WaitForNews("takes frames again", told, 60)) << told;
    EXPECT_NE(told.find("found archived or written again"), std::string::npos) << told;
    EXPECT_NE(told.find("the commit it did not answer happened"), std::string::npos) << told;
    session.Feed(log, log.size() * 2 / 3, log.size());
    session.pass.Finish();
    std::string error;
    ASSERT_TRUE(session.live.Finish([] { return true; }, false, error)) << error;
    EXPECT_EQ(Count("logs"), 1);
    EXPECT_EQ(Count("telemetry"), 300);
    EXPECT_EQ(Count("telemetry_sources"), 300);
  }
}

// An import whose commit is not answered: with the server back while the import asks, it is
// known archived; with the server away longer, the import says it may be archived (not that
// nothing was), and importing it again finds it.
TEST_F(LostCommitTest, AnImportWhoseCommitWasNotAnsweredSaysWhatIsKnown) {
  const std::string path = dir.Write("pass.kiss", GeneratedLog(200));
  for (const bool backWhileAsking : {true, false}) {
    SCOPED_TRACE(backWhileAsking ? "back while the import asks" : "away longer");
    const std::string uri = NewArchive();
    server.HoldCommits();
    ImportResult result;
    std::thread import(
        [&] { result = ImportLog(*OpenArchive(uri, {.commitAnswerMs = backWhileAsking ? 60000 : 0}), path, "A"); });
    const bool held = CommitWaits();
    server.StopImmediately();
    if (backWhileAsking) Restart();
    import.join();
    if (!backWhileAsking) Restart();
    ASSERT_TRUE(held);
    if (backWhileAsking) {
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_EQ(result.counts.newTelemetry, 200);
    } else {
      EXPECT_FALSE(result.ok);
      EXPECT_TRUE(result.commitUnknown);
      EXPECT_NE(result.error.find("importing it again adds it, or finds it archived"), std::string::npos)
          << result.error;
    }
    EXPECT_EQ(Count("logs"), 1);
    EXPECT_EQ(Count("telemetry"), 200);
    const ImportResult again = ImportLog(*OpenArchive(uri), path, "A");
    EXPECT_TRUE(again.ok && again.alreadyArchived) << again.error;
  }
}

// The types a dashboard reads: instants as timestamptz, bytes as bytea, values as the numbers
// the report shows; channel names in UTF-8.
TEST_F(PostgresArchiveTest, ColumnsAreTypedAndValuesAreTheReportsNumbers) {
  const std::string path = dir.Write("pass.kiss", GeneratedLog(30));
  ASSERT_TRUE(ImportLog(*OpenArchive(archives.Location()), path, "ZX1GND").ok);
  EXPECT_EQ(archives.Text("SELECT data_type FROM information_schema.columns WHERE table_name = 'telemetry' AND "
                          "column_name IN ('satellite_time', 'raw', 'ch22') ORDER BY column_name"),
            "double precision\nbytea\ntimestamp with time zone\n");
  EXPECT_EQ(archives.Text("SELECT name || '|' || unit FROM channels WHERE channel = 20"),
            "RX Temp|\xC2\xB0"
            "C\n");
  // ch22 of each frame is the value of its raw reading 22 as the report prints it.
  const std::string rows = archives.Text("SELECT get_byte(raw, 22) || ' ' || ch22 FROM telemetry ORDER BY frame_id");
  int checked = 0;
  for (std::size_t from = 0, end; (end = rows.find('\n', from)) != std::string::npos; from = end + 1, ++checked) {
    const std::string row = rows.substr(from, end - from);
    const int raw = std::stoi(row.substr(0, row.find(' ')));
    EXPECT_EQ(std::stod(row.substr(row.find(' ') + 1)), ArchivedValue(22, static_cast<std::uint8_t>(raw))) << row;
  }
  EXPECT_EQ(checked, 30);
}

}  // namespace
}  // namespace korvan::archive
