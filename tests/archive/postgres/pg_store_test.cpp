// What only a shared server has: a live station that loses the server mid-session keeps its
// frames and catches up when the server returns, nothing lost, nothing doubled; the columns'
// types; settings a server, database or role may carry; who may hold the writers up.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/copy.h"
#include "archive/import.h"
#include "tests/archive/archive_backend.h"
#include "tests/archive/live_support.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/scratch_dir.h"
#include "tools/sample_network.h"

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

// Sets a database's defaults for every session that connects to it later, as a DBA would.
void SetDatabaseDefaults(const std::string& database,
                         const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string sql;
  for (const auto& [name, value] : settings) {
    sql += "ALTER DATABASE " + database + " SET " + name + " = '" + value + "'; ";
  }
  testing::ArchiveServer().Exec(database, sql);
}

// A network of stations imported by four importers at once, into a database whose defaults are
// hostile to a client that trusts them: a snapshot per transaction (or serializable), bytea as
// escapes, numbers cut to a few digits, another date style and time zone, Latin-1 text. Each
// frame heard is one row, read back with its bytes and values, as from an SQLite archive of
// the same logs.
TEST_F(PostgresArchiveTest, TheServersDefaultsChangeNothingAWriterOrReaderDoes) {
  const sample::Network net = sample::BuildNetwork({.loss = 0.05});
  std::vector<std::string> paths;
  for (const sample::Reception& r : net.receptions) paths.push_back(dir.Write(r.name, r.log));
  Archives file(Backend::Sqlite);
  for (std::size_t i = 0; i < net.receptions.size(); ++i) {
    ASSERT_TRUE(ImportLog(*OpenArchive(file.Location()), paths[i], net.receptions[i].station).ok);
  }
  const ArchiveSummary expected = OpenArchive(file.Location(), {.mode = OpenMode::Read})->Summarize({});
  for (const char* isolation : {"repeatable read", "serializable"}) {
    SCOPED_TRACE(isolation);
    testing::PostgresServer& server = testing::ArchiveServer();
    const std::string database = server.CreateDatabase();
    const std::string location = server.Uri(database);
    SetDatabaseDefaults(database, {{"default_transaction_isolation", isolation},
                                   {"bytea_output", "escape"},
                                   {"extra_float_digits", "-14"},
                                   {"DateStyle", "SQL, DMY"},
                                   {"IntervalStyle", "sql_standard"},
                                   {"TimeZone", "Pacific/Chatham"},
                                   {"client_encoding", "LATIN1"}});
    // Four --init at once on a database without the tables: each is ready, one made them.
    std::vector<std::thread> inits;
    std::vector<std::string> initErrors(4);
    for (std::string& error : initErrors) {
      inits.emplace_back([&] {
        try {
          OpenArchive(location, {.mode = OpenMode::Init});
        } catch (const ArchiveError& e) {
          error = e.what();
        }
      });
    }
    for (std::thread& t : inits) t.join();
    for (const std::string& error : initErrors) EXPECT_EQ(error, "");
    // Importers taking the receptions in turns; a grown recording's two imports in one importer.
    std::vector<std::thread> importers;
    std::vector<std::string> errors(net.receptions.size());
    for (std::size_t importer = 0; importer < 4; ++importer) {
      importers.emplace_back([&, importer] {
        for (std::size_t i = importer; i < net.receptions.size(); i += 4) {
          const sample::Reception& r = net.receptions[i];
          if (r.earlyCopy > 0) {
            const std::string early = dir.Write("early-" + r.name, r.log.substr(0, r.earlyCopy));
            const ImportResult result = ImportLog(*OpenArchive(location), early, r.station);
            if (!result.ok) errors[i] = result.error;
          }
          const ImportResult result = ImportLog(*OpenArchive(location), paths[i], r.station);
          if (!result.ok) errors[i] += result.error;
        }
      });
    }
    for (std::thread& t : importers) t.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry"), std::to_string(net.heard.size()) + "\n");

    const std::unique_ptr<Store> reader = OpenArchive(location, {.mode = OpenMode::Read});
    std::set<int> steps;
    int unknown = 0;
    reader->ForEachFrame({}, [&](const ArchivedFrame& frame) {
      const auto step = net.stepOfRaw.find(std::string(frame.raw));
      if (step == net.stepOfRaw.end()) {
        ++unknown;
      } else {
        EXPECT_TRUE(steps.insert(step->second).second) << "step " << step->second << " read twice";
      }
    });
    EXPECT_EQ(unknown, 0) << "frames read back with bytes no satellite sent";
    EXPECT_EQ(steps, net.heard);
    const ArchiveSummary summary = reader->Summarize({});
    EXPECT_EQ(summary.telemetry, expected.telemetry);
    EXPECT_EQ(summary.passes.size(), expected.passes.size());
    for (std::size_t k = 0; k < summary.channels.size(); ++k) {
      EXPECT_EQ(summary.channels[k].min, expected.channels[k].min) << "channel " << k;
      EXPECT_EQ(summary.channels[k].max, expected.channels[k].max) << "channel " << k;
      EXPECT_NEAR(summary.channels[k].mean, expected.channels[k].mean, 1e-9 * (1 + std::abs(expected.channels[k].mean)))
          << "channel " << k;
    }
  }
}

// A station's archive keeps names as the bytes it was given: one in Latin-1 (not UTF-8, which
// is all the server takes) crosses into the server as Windows-1252 read into UTF-8, a copy made
// again adds nothing, and the copy back carries the UTF-8 name. The server's own client encoding
// changes nothing of it.
TEST_F(PostgresArchiveTest, NamesThatAreNotUtf8CrossToTheServerAsWindows1252) {
  const std::string latin1 = "Z\xFCrich \x80";  // "Zürich €" in Windows-1252
  const std::string utf8 =
      "Z\xC3\xBC"
      "rich \xE2\x82\xAC";
  Archives station(Backend::Sqlite);
  ASSERT_TRUE(
      ImportLog(*OpenArchive(station.Location()), dir.Write("pass-" + latin1 + ".kiss", GeneratedLog(40)), latin1).ok);
  const std::string location = archives.Location();
  SetDatabaseDefaults(location.substr(location.rfind('/') + 1), {{"client_encoding", "LATIN1"}});
  for (int run = 0; run < 2; ++run) {
    const std::unique_ptr<Store> from = OpenArchive(station.Location(), {.mode = OpenMode::Read});
    CopyArchive(*from, *OpenArchive(archives.Location()));
  }
  EXPECT_EQ(archives.Count("logs"), 1);
  EXPECT_EQ(archives.Count("telemetry_sources"), 40);
  EXPECT_EQ(archives.Text("SELECT encode(convert_to(station, 'UTF8'), 'hex') FROM logs"),
            "5ac3bc72696368"
            "20e282ac\n");
  const std::string path = archives.Text("SELECT encode(convert_to(path, 'UTF8'), 'hex') FROM logs");
  EXPECT_NE(path.find("5ac3bc72696368"), std::string::npos) << path;

  Archives back(Backend::Sqlite);
  CopyArchive(*OpenArchive(archives.Location(), {.mode = OpenMode::Read}), *OpenArchive(back.Location()));
  const std::vector<ArchivedLog> logs = OpenArchive(back.Location(), {.mode = OpenMode::Read})->Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].log.station, utf8);
  EXPECT_EQ(back.Count("telemetry_sources"), 40);
}

// A command that imports several logs goes on after its connection was lost between two of
// them (the server ended the backend): the next log connects again, as a unit of work does.
TEST_F(PostgresArchiveTest, ALostConnectionFailsNoLaterLogOfTheCommand) {
  const std::string log = GeneratedLog(300);
  const std::unique_ptr<Store> store = OpenArchive(archives.Location(), {.mode = OpenMode::BulkLoad});
  ASSERT_TRUE(ImportLog(*store, dir.Write("a.kiss", log.substr(0, log.size() / 2)), "S1").ok);
  const std::string ended = archives.Text(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = "
      "'korvan-decode' AND datname = current_database()");
  ASSERT_EQ(ended, "1\n");
  const ImportResult second = ImportLog(*store, dir.Write("b.kiss", log), "S1");
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_TRUE(second.grown);
  EXPECT_EQ(archives.Count("telemetry"), 300);
}

// The writers' lock is one only a role that may write can take: a role that may only read
// holds no writer up whatever it locks, cannot take the writers' lock, and is told at once, as
// a final refusal, that it may not write. A writer that waits too long for another says who.
TEST_F(PostgresArchiveTest, OnlyWritersHoldWritersUp) {
  const std::string location = archives.Location();
  const std::string database = location.substr(location.rfind('/') + 1);
  const std::string reader = "reader_" + database, writer = "writer_" + database;
  // Both with the test server's password, which the test gives libpq as PGPASSWORD.
  archives.Exec("CREATE ROLE " + reader + " LOGIN PASSWORD '" + testing::PostgresServer::kPassword + "'; CREATE ROLE " +
                writer + " LOGIN PASSWORD '" + testing::PostgresServer::kPassword +
                "'; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + reader + ", " + writer +
                "; GRANT INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " + writer +
                "; GRANT USAGE, UPDATE ON ALL SEQUENCES IN SCHEMA public TO " + writer);
  ::setenv("PGPASSWORD", testing::PostgresServer::kPassword, 1);
  struct Unset {
    ~Unset() { ::unsetenv("PGPASSWORD"); }
  } unset;
  testing::PostgresServer& server = testing::ArchiveServer();
  const auto as = [&](const std::string& role) {
    return "postgresql://" + role + "@127.0.0.1:" + std::to_string(server.Port()) + "/" + database;
  };
  const auto connect = [&](const std::string& role) {
    PGconn* conn = PQconnectdb(("host=127.0.0.1 port=" + std::to_string(server.Port()) + " user=" + role +
                                " password=" + testing::PostgresServer::kPassword + " dbname=" + database)
                                   .c_str());
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    return std::unique_ptr<PGconn, void (*)(PGconn*)>(conn, PQfinish);
  };
  const auto run = [](PGconn* conn, const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
  };
  const std::string log = GeneratedLog(200);
  {
    // Whatever a reader locks (the lock writers took before among it), a writer goes on at once.
    const auto held = connect(reader);
    ASSERT_TRUE(run(held.get(), "SELECT pg_advisory_lock(1264943438, 1)"));
    ASSERT_TRUE(run(held.get(), "BEGIN; LOCK TABLE korvan_schema IN ACCESS SHARE MODE"));
    EXPECT_FALSE(run(held.get(), "ROLLBACK; BEGIN; LOCK TABLE korvan_schema IN SHARE ROW EXCLUSIVE MODE"));
    run(held.get(), "ROLLBACK");
    const ImportResult result = ImportLog(*OpenArchive(as(writer), {.mode = OpenMode::BulkLoad, .busyTimeoutMs = 2000}),
                                          dir.Write("a.kiss", log), "W");
    EXPECT_TRUE(result.ok) << result.error;
  }
  {
    // A reader's unit of work is refused at its start, finally.
    const std::unique_ptr<Store> store = OpenArchive(as(reader), {.mode = OpenMode::Write});
    try {
      store->Begin();
      ADD_FAILURE() << "a role that may only read began to write";
    } catch (const ArchiveError& e) {
      EXPECT_TRUE(e.Final()) << e.what();
      EXPECT_NE(std::string(e.what()).find("may not write"), std::string::npos) << e.what();
    }
  }
  {
    // A live session of a reader says so once and stops trying: frames do not "wait" forever.
    testing::LiveSession session(OpenArchive(as(reader), {.mode = OpenMode::Write}), dir.Path("r.kiss"), 10000);
    session.Feed(log, 0, log.size());
    std::string told;
    EXPECT_TRUE(session.WaitForNews("are not archived", told)) << told;
    int askedToGiveUp = 0;
    std::string error;
    EXPECT_FALSE(session.live.Finish([&] { return ++askedToGiveUp > 0; }, false, error));
    told += session.live.TakeNews();
    EXPECT_EQ(askedToGiveUp, 0) << "the session waited for a write that cannot work";
    EXPECT_EQ(told.find("frames wait"), std::string::npos) << told;
    EXPECT_NE(error.find("NOT in the archive"), std::string::npos) << error;
  }
  {
    // A writer holding the lock: another gives up after its bound and names it.
    const auto held = connect(writer);
    ASSERT_TRUE(run(held.get(), "BEGIN; LOCK TABLE korvan_schema IN SHARE ROW EXCLUSIVE MODE"));
    const std::unique_ptr<Store> store = OpenArchive(location, {.mode = OpenMode::Write, .busyTimeoutMs = 300});
    try {
      store->Begin();
      ADD_FAILURE() << "two writers at once";
    } catch (const ArchiveError& e) {
      EXPECT_FALSE(e.Final());
      EXPECT_NE(std::string(e.what()).find("another writer holds it (lock timeout) (held by role " + writer),
                std::string::npos)
          << e.what();
    }
  }
  archives.Exec("DROP OWNED BY " + reader + ", " + writer + "; DROP ROLE " + reader + "; DROP ROLE " + writer);
}

// An address libpq reads as a key=value connection string names the server; with a password
// it is refused as a URI with one is; an address no libpq reads is refused without being
// repeated whole. None of them is ever a file, and no message holds the password.
TEST_F(PostgresArchiveTest, ConnectionStringsAndAddressesLibpqCannotRead) {
  testing::PostgresServer& server = testing::ArchiveServer();
  const std::string location = archives.Location();
  const std::string database = location.substr(location.rfind('/') + 1);
  const std::string keywords =
      "host=127.0.0.1 port=" + std::to_string(server.Port()) + " user=korvan dbname=" + database;
  ASSERT_TRUE(IsPostgresLocation(keywords));
  ASSERT_TRUE(ImportLog(*OpenArchive(keywords), dir.Write("a.kiss", GeneratedLog(20)), "K").ok);
  EXPECT_EQ(archives.Count("telemetry"), 20);

  const std::string secret = "s3cr3t-PW";
  const std::string refused[] = {
      "postgresql://korvan:" + secret + "@127.0.0.1:1/db?foo=bar",
      "postgresql://korvan:" + secret + "@[::1/db",
      "postgresql://korvan:" + secret + "%ZZ@127.0.0.1/db",
      "postgresql://korvan@127.0.0.1/db?password=" + secret + "&foo=bar",
      "postgres://korvan@127.0.0.1/db?password=" + secret + "%G1",
      "host=127.0.0.1 password=" + secret + " dbname=db",
      "host=127.0.0.1 password = '" + secret + " x' dbname=db",
      "host=127.0.0.1 password=" + secret + " dbname=db nonsense=1",
  };
  for (const std::string& address : refused) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(IsPostgresLocation(address));
    try {
      OpenArchive(address, {.mode = OpenMode::Read});
      ADD_FAILURE() << "taken";
    } catch (const ArchiveError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find(secret.substr(0, 6)), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(address));
  }
  // A file name that merely holds '=' stays a file.
  EXPECT_FALSE(IsPostgresLocation(dir.Path("run=3.db")));
  EXPECT_FALSE(IsPostgresLocation("run=3.db"));
}

}  // namespace
}  // namespace korvan::archive
