// korvan-decode --archive postgresql://…: the command line against a real server the test
// starts — set-up, the same results as an SQLite archive, concurrent stations, and the errors a
// user meets, each one line without the password.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/decoder_process.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scratch_dir.h"
#include "tools/sample_pass.h"

namespace korvan {
namespace {

using testing::ChildEnvironment;
using testing::PostgresServer;
using testing::ReadBytes;
using testing::RunResult;
using testing::ScratchDir;

// Fixture for every test below: one server shared by all tests, and a scratch directory of this
// test's own for logs, SQLite archives and the child's output files.
class ArchivePostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test needs the server, so a machine where it cannot run skips the test and gives the
    // reason rather than failing.
    if (!server.Available()) GTEST_SKIP() << server.Why();
  }

  // Runs korvan-decode with the password found as a user's libpq finds it: in PGPASSFILE, or
  // in the environment entries given instead.
  RunResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    // Only an empty env gets the server's pass file. A caller that names its own entries, such as
    // a wrong PGPASSWORD or a missing PGPASSFILE, gets no pass file from here to fall back on.
    if (env.empty()) env.push_back("PGPASSFILE=" + server.PassFile());
    ChildEnvironment environment({"PGPASSFILE", "PGPASSWORD", "PGHOST", "PGPORT", "PGUSER", "PGDATABASE"},
                                 std::move(env));
    // Standard input is /dev/null, and every Run writes to the same two files "out" and "err".
    // They are read back only after the child has been waited for.
    const pid_t pid = testing::StartProgram(KORVAN_DECODE_BINARY, args, "/dev/null", dir.Path("out"), dir.Path("err"),
                                            environment.Get());
    RunResult result;
    int status = 0;
    // If the start fails (pid 0) or the wait does not return this child, exitCode keeps
    // RunResult's default. The exit-code checks then fail instead of passing by chance.
    if (pid != 0 && ::waitpid(pid, &status, 0) == pid) result.exitCode = testing::ExitCode(status);
    // Read after the wait, so the result holds all the child wrote, not a partial stream.
    result.out = ReadBytes(dir.Path("out"));
    result.err = ReadBytes(dir.Path("err"));
    return result;
  }

  // A new database with the archive's tables; its URI.
  std::string NewArchive() {
    // A failed --init is recorded together with the child's stderr, but the URI is still returned.
    // The test goes on, and its later checks report what follows from the failure.
    const std::string uri = server.Uri(server.CreateDatabase());
    const RunResult init = Run({"--archive", uri, "--init"});
    EXPECT_EQ(init.exitCode, 0) << init.err;
    return uri;
  }

  // A reference to the one shared server. A test that stops it must start it again, as the
  // live-session test does, or the tests after it lose their server.
  PostgresServer& server = testing::SharedPostgres();
  ScratchDir dir;
};

// One stream of the generator's ordinary mix; a station's log is the raw KISS of the frames
// from telemetry frame `from` to `to`, less every `skip`th frame of any kind (0: none).
struct StationLog {
  // The raw KISS bytes the station's log file or modem stream carries.
  std::string bytes;
  std::set<int> heard;  // telemetry steps
};

// step counts telemetry frames only and places every frame in a window. index counts only the
// frames inside the window, so a skip drops every skip-th frame there whatever its kind.
StationLog Heard(int from, int to, int skip) {
  sample::Options options;
  // 600 telemetry frames, so the widest window used below, 200 to 600, reaches the end of the
  // stream.
  options.telemetryFrames = 600;
  options.rawKiss = true;
  StationLog log;
  int step = 0, index = 0;
  sample::Generate(options, [&](const sample::Frame& f) {
    const bool telemetry = f.kind == sample::FrameKind::Telemetry;
    // With skip 0 the index is never advanced and nothing is dropped. Example: Heard(150, 450, 7)
    // keeps steps 150 to 449 and drops the 7th, 14th, 21st… frame among them, telemetry or not. A
    // frame other than telemetry takes the step of the next telemetry frame.
    if (step >= from && step < to && (skip == 0 || ++index % skip != 0)) {
      log.bytes += f.kiss;
      if (telemetry) log.heard.insert(step);
    }
    // step advances after the test, so a telemetry frame is numbered by how many came before it:
    // the first is step 0, and window [from, to) holds to − from of them before skipping.
    if (telemetry) ++step;
  });
  return log;
}

// What an archive of these logs holds: the frames heard by any (the rows), and by each (the sources).
std::pair<std::set<int>, std::size_t> Expected(std::span<const StationLog> logs) {
  // The union gives the rows, since a frame heard by several stations is stored once. The plain
  // sum gives the sources, one per station per frame: Heard(0,300,0) and Heard(150,450,0) give 450
  // rows and 600 sources.
  std::set<int> heard;
  std::size_t receptions = 0;
  for (const StationLog& log : logs) {
    heard.insert(log.heard.begin(), log.heard.end());
    receptions += log.heard.size();
  }
  return {heard, receptions};
}

TEST_F(ArchivePostgresTest, InitOnceThenTheSameArchiveAsOnSqlite) {
  const std::string uri = server.Uri(server.CreateDatabase());
  // --init on a database that already holds the tables must succeed and say the same as the first
  // time.
  for (int i = 0; i < 2; ++i) {
    const RunResult init = Run({"--archive", uri, "--init"});
    EXPECT_EQ(init.exitCode, 0) << init.err;
    EXPECT_EQ(init.err, "korvan-decode: the archive '" + uri + "' is ready\n");
  }
  // The two logs overlap on steps 150 to 299, and b also loses every 7th frame of its window.
  const std::string a = dir.Write("a.kiss", Heard(0, 300, 0).bytes);
  const std::string b = dir.Write("b.kiss", Heard(150, 450, 7).bytes);
  const std::string file = dir.Path("archive.db");
  // The same two imports go to the server and to an SQLite file, so the two storages can be
  // compared below.
  for (const std::string& archive : {uri, file}) {
    SCOPED_TRACE(archive);
    for (const auto& [log, station] : {std::pair{a, "A"}, std::pair{b, "B"}}) {
      const RunResult import = Run({"--archive", archive, "--station", station, log});
      EXPECT_EQ(import.exitCode, 0) << import.err;
    }
    // Log a again, this time without --station, is still found as already archived.
    const RunResult again = Run({"--archive", archive, a});
    EXPECT_NE(again.err.find("already archived"), std::string::npos) << again.err;
  }
  // The summary line begins with the archive's own address, which differs between the two
  // storages. Only the rest, from ": " on, has to match.
  const auto summary = [&](const std::string& archive) {
    const RunResult r = Run({"--archive", archive, "--summary"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(archive + ": ")) << r.out;
    return r.out.substr(archive.size());
  };
  const std::string onServer = summary(uri);
  EXPECT_EQ(onServer, summary(file));
  // Two overlapping receptions of one pass are counted as two logs but one pass.
  EXPECT_NE(onServer.find(": 2 logs, 1 pass, "), std::string::npos) << onServer;
  // One export of everything and one filtered by channels and a start time. Each must match byte
  // for byte between server and file.
  for (const std::vector<std::string>& filter :
       {std::vector<std::string>{}, {"--channels", "22,Battery 1 Temp", "--from", "2027-05-03T09:20:00Z"}}) {
    std::vector<std::string> args = {"--archive", uri, "--export-csv", "-"};
    args.insert(args.end(), filter.begin(), filter.end());
    const RunResult fromServer = Run(args);
    // args[1] is the value of --archive, so only the storage changes between the two runs.
    args[1] = file;
    const RunResult fromFile = Run(args);
    EXPECT_EQ(fromServer.exitCode, 0) << fromServer.err;
    // The size check keeps two empty or failed exports from matching each other.
    EXPECT_GT(fromServer.out.size(), 1000u);
    EXPECT_EQ(fromServer.out, fromFile.out);
  }
}

// Three stations import overlapping receptions at the same moment, each losing other frames:
// whatever order the server lets them in, each frame heard is stored once.
TEST_F(ArchivePostgresTest, ConcurrentImportersOfOverlappingLogsStoreEachFrameOnce) {
  const std::string uri = NewArchive();
  // The windows share steps 200 to 399, and each log drops a different share of frames (every 5th,
  // 6th, 7th), so no station's log holds all that another heard.
  const StationLog logs[] = {Heard(0, 400, 5), Heard(100, 500, 6), Heard(200, 600, 7)};
  const auto [heard, receptions] = Expected(logs);
  // One environment, built once and shared by the three children.
  ChildEnvironment environment({"PGPASSFILE", "PGPASSWORD"}, {"PGPASSFILE=" + server.PassFile()});
  std::vector<pid_t> importers;
  for (std::size_t i = 0; i < std::size(logs); ++i) {
    const std::string name = "S" + std::to_string(i);
    const std::string path = dir.Write(name + ".kiss", logs[i].bytes);
    // The importers are started without waiting, so their imports run against the server at the
    // same time.
    importers.push_back(testing::StartProgram(KORVAN_DECODE_BINARY, {"--archive", uri, "--station", name, path},
                                              "/dev/null", dir.Path(name + ".out"), dir.Path(name + ".err"),
                                              environment.Get()));
  }
  // Every importer is waited for before any count is taken, so the counts see all three imports
  // finished.
  for (std::size_t i = 0; i < importers.size(); ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(importers[i], &status, 0), importers[i]);
    EXPECT_EQ(testing::ExitCode(status), 0) << ReadBytes(dir.Path("S" + std::to_string(i) + ".err"));
  }
  // The database name is what follows the last '/' of the URI from Uri(). Query returns its result
  // with a trailing newline.
  const std::string database = uri.substr(uri.rfind('/') + 1);
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry"), std::to_string(heard.size()) + "\n");
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry_sources"), std::to_string(receptions) + "\n");
  // No frame's bytes appear in two rows, whatever order the three transactions were committed in.
  EXPECT_EQ(server.Query(database,
                         "SELECT count(*) FROM (SELECT raw FROM telemetry GROUP BY raw HAVING count(*) > 1) AS twice"),
            "0\n");
}

// Two stations receive live at once, each from its own modem (a local KISS server), pieces of
// one pass that overlap: the frames both heard are stored once, with both as sources.
TEST_F(ArchivePostgresTest, TwoLiveSessionsAtOnceStoreEachFrameOnce) {
  const std::string uri = NewArchive();
  const std::string database = uri.substr(uri.rfind('/') + 1);
  // Steps 200 to 399 are heard by both stations. The second also loses every 9th frame of its
  // window.
  const StationLog logs[] = {Heard(0, 400, 0), Heard(200, 600, 9)};
  const auto [heard, receptions] = Expected(logs);
  ChildEnvironment environment({"PGPASSFILE", "PGPASSWORD"}, {"PGPASSFILE=" + server.PassFile()});
  // Each listener plays a modem. The session connects to its port with --kiss-tcp, and the socket
  // Accept returns is how the test feeds it.
  testing::LoopbackListener modems[2];
  pid_t sessions[2] = {};
  int clients[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string name = "S" + std::to_string(i);
    sessions[i] =
        testing::StartProgram(KORVAN_DECODE_BINARY,
                              {"--kiss-tcp", "127.0.0.1:" + std::to_string(modems[i].Port()), "--record",
                               dir.Path(name + ".kiss"), "--no-report", "--quiet", "--archive", uri, "--station", name},
                              "/dev/null", dir.Path(name + ".out"), dir.Path(name + ".err"), environment.Get());
    ASSERT_GT(sessions[i], 0);
    // This session's connection is taken before the next session starts, so each client socket
    // belongs to its own session.
    clients[i] = modems[i].Accept();
    ASSERT_GE(clients[i], 0);
  }
  // The two streams in turns of a few kilobytes, as two receptions of one pass arrive.
  constexpr std::size_t kTurn = 4096;
  // The streams are sent in turns of kTurn bytes. Example: a 10000-byte stream goes as 4096, 4096
  // and 1808, and a stream that has ended sits out the remaining turns.
  for (std::size_t at = 0; at < std::max(logs[0].bytes.size(), logs[1].bytes.size()); at += kTurn) {
    for (int i = 0; i < 2; ++i) {
      if (at >= logs[i].bytes.size()) continue;
      const std::size_t size = std::min(kTurn, logs[i].bytes.size() - at);
      // MSG_NOSIGNAL makes a session that has closed its end show up as a failed send instead of a
      // SIGPIPE that would end the test process.
      ASSERT_EQ(::send(clients[i], logs[i].bytes.data() + at, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    }
    // The pause lets both sessions decode and archive each turn, so their writes to the server
    // interleave.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string expected = std::to_string(receptions) + "\n";
  // Polls for up to 1000 × 20 ms = 20 s until every reception is stored. Running out is no failure
  // here; the checks after the sessions stop report it.
  for (int i = 0; i < 1000 && server.Query(database, "SELECT count(*) FROM telemetry_sources") != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 2; ++i) {
    ::kill(sessions[i], SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(sessions[i], &status, 0), sessions[i]);
    ::close(clients[i]);
    EXPECT_EQ(testing::ExitCode(status), 0) << ReadBytes(dir.Path("S" + std::to_string(i) + ".err"));
  }
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry"), std::to_string(heard.size()) + "\n");
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry_sources"), expected);
  // Both sessions' logs are marked live, one per session.
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM logs WHERE live"), "2\n");
}

// A live session whose archive's server is away at its start records and decodes at once and
// archives its frames once the server answers, as one that loses the server later does; a
// server that answers and refuses (here the login) still stops the session before anything is
// recorded.
TEST_F(ArchivePostgresTest, ALiveSessionStartsWhileTheServerIsAwayAndArchivesOnceItAnswers) {
  const std::string uri = NewArchive();
  const std::string database = uri.substr(uri.rfind('/') + 1);
  // Steps 0 to 299 from one station, none dropped, so rows and sources end up equal.
  const StationLog log = Heard(0, 300, 0);
  testing::LoopbackListener modem;
  const std::vector<std::string> args = {"--kiss-tcp",  "127.0.0.1:" + std::to_string(modem.Port()),
                                         "--record",    dir.Path("rec.kiss"),
                                         "--no-report", "--quiet",
                                         "--archive",   uri,
                                         "--station",   "S"};
  {
    // A wrong password and no pass file: the server answers but refuses the login.
    ChildEnvironment refused({"PGPASSFILE", "PGPASSWORD"}, {"PGPASSWORD=not-the-password-7Q"});
    const pid_t session = testing::StartProgram(KORVAN_DECODE_BINARY, args, "/dev/null", dir.Path("refused.out"),
                                                dir.Path("refused.err"), refused.Get());
    int status = 0;
    ASSERT_EQ(::waitpid(session, &status, 0), session);
    EXPECT_EQ(testing::ExitCode(status), 1);
    EXPECT_NE(ReadBytes(dir.Path("refused.err")).find("password authentication failed"), std::string::npos);
    // This runs before anything else records to rec.kiss, so the file's absence shows the refused
    // session recorded nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("rec.kiss")));
  }
  // With the server stopped, the next session starts while no archive answers.
  server.Stop();
  ChildEnvironment environment({"PGPASSFILE", "PGPASSWORD"}, {"PGPASSFILE=" + server.PassFile()});
  const pid_t session = testing::StartProgram(KORVAN_DECODE_BINARY, args, "/dev/null", dir.Path("s.out"),
                                              dir.Path("s.err"), environment.Get());
  ASSERT_GT(session, 0);
  // The session still connects to its modem while the archive is unreachable.
  const int client = modem.Accept();
  // Stops the session, waits for it and closes the modem. It returns the exit status for the check
  // near the end.
  const auto stop = [&] {
    ::kill(session, SIGINT);
    int status = 0;
    ::waitpid(session, &status, 0);
    ::close(client);
    return testing::ExitCode(status);
  };
  ASSERT_GE(client, 0) << ReadBytes(dir.Path("s.err"));
  ASSERT_EQ(::send(client, log.bytes.data(), log.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(log.bytes.size()));
  // Recorded (with the session's reception stamps) while the server is away.
  for (int i = 0; i < 1000 && ReadBytes(dir.Path("rec.kiss")).size() < log.bytes.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(ReadBytes(dir.Path("rec.kiss")).size(), log.bytes.size());
  const std::string told = ReadBytes(dir.Path("s.err"));
  // The session must say the archive cannot be reached and that its frames wait.
  EXPECT_NE(told.find("cannot connect to the archive"), std::string::npos) << told;
  EXPECT_NE(told.find("frames wait and are archived once the archive answers"), std::string::npos) << told;
  server.Start();
  ASSERT_TRUE(server.Available()) << server.Why();
  const std::string expected = std::to_string(log.heard.size()) + "\n";
  // Polls up to 3000 × 20 ms = 60 s, longer than the others, since the session has to notice the
  // server is back before it archives.
  for (int i = 0; i < 3000 && server.Query(database, "SELECT count(*) FROM telemetry_sources") != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(stop(), 0) << ReadBytes(dir.Path("s.err"));
  // Once the server answers, the session must say it takes frames again.
  EXPECT_NE(ReadBytes(dir.Path("s.err")).find("takes frames again"), std::string::npos) << ReadBytes(dir.Path("s.err"));
  // With one station, each frame has one source, so both counts equal the frames heard.
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry"), expected);
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry_sources"), expected);
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM logs WHERE live"), "1\n");
}

// Each failure: exit status 1, one line on standard error naming what is wrong, nothing on
// standard output, and no password anywhere.
TEST_F(ArchivePostgresTest, ConnectionAndSchemaErrorsAreOneLineWithoutThePassword) {
  const std::string empty = server.CreateDatabase();
  // A second database whose schema version is set to 99, beyond what the program knows.
  const std::string newer = server.CreateDatabase();
  ASSERT_EQ(Run({"--archive", server.Uri(newer), "--init"}).exitCode, 0);
  server.Exec(newer, "UPDATE korvan_schema SET version = 99");
  const std::string log = dir.Write("a.kiss", Heard(0, 20, 0).bytes);
  const std::string wrong = "not-the-password-7Q";
  // Port 1 on loopback: nothing listens there, so the connection fails.
  const std::string unreachable = "postgresql://korvan@127.0.0.1:1/" + empty;
  const std::string station = dir.Path("station.db");
  // A station's SQLite archive with a log in it, used as the source of the --copy-to cases.
  ASSERT_EQ(Run({"--archive", station, "--quiet", log}).exitCode, 0);

  const struct {
    const char* name;
    std::vector<std::string> args, env;
    const char* says;
  } cases[] = {
      {"wrong password",
       {"--archive", server.Uri(empty), "--summary"},
       {"PGPASSWORD=" + wrong},
       "password authentication failed"},
      {"no password at all",
       {"--archive", server.Uri(empty), "--summary"},
       {"PGPASSFILE=/nonexistent"},
       "no password supplied"},
      {"unreachable server", {"--archive", unreachable, log}, {}, "cannot connect to the archive"},
      {"a database without the schema", {"--archive", server.Uri(empty), log}, {}, "--init"},
      {"a database without the schema, read", {"--archive", server.Uri(empty), "--summary"}, {}, "holds no archive"},
      {"a newer schema", {"--archive", server.Uri(newer), log}, {}, "newer version (schema 99"},
      {"a newer schema, --init", {"--archive", server.Uri(newer), "--init"}, {}, "newer version"},
      {"a copy to an unreachable server", {"--archive", station, "--copy-to", unreachable}, {}, "cannot connect"},
      {"a copy to a database without the schema", {"--archive", station, "--copy-to", server.Uri(empty)}, {}, "--init"},
      {"a copy to a newer schema", {"--archive", station, "--copy-to", server.Uri(newer)}, {}, "newer version"},
      {"a password in the URI",
       {"--archive", "postgresql://korvan:" + wrong + "@127.0.0.1:" + std::to_string(server.Port()) + "/" + empty,
        "--summary"},
       {},
       "~/.pgpass or PGPASSWORD"},
      {"a URI libpq cannot read, with a password",
       {"--archive", "postgresql://korvan:" + wrong + "@127.0.0.1:1/" + empty + "?foo=bar", "--summary"},
       {},
       "not a PostgreSQL address"},
      {"an IPv6 address without its bracket, with a password",
       {"--archive", "postgresql://korvan:" + wrong + "@[::1/" + empty, "--summary"},
       {},
       "not a PostgreSQL address"},
      {"a password that is no percent-encoding",
       {"--archive", "postgresql://korvan:" + wrong + "%ZZ@127.0.0.1/" + empty, "--summary"},
       {},
       "not a PostgreSQL address"},
      {"a connection string with a password",
       {"--archive", "host=127.0.0.1 password=" + wrong + " dbname=" + empty, "--summary"},
       {},
       "~/.pgpass or PGPASSWORD"},
  };
  // Each case is held to the same rules: status 1, nothing on standard output, one line on
  // standard error with the program's prefix and the expected words, and neither password in it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Run(c.args, c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Exactly one newline, so a multi-line message from libpq counts as a failure.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("korvan-decode: ")) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
    // The server's own password must not leak either, for example through the pass file.
    EXPECT_EQ(r.err.find(PostgresServer::kPassword), std::string::npos) << r.err;
  }
  // None of the failures, including imports and copies into the empty database, created any table
  // there.
  EXPECT_EQ(server.Query(empty, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0\n");
  // A connection string must not be opened as a SQLite path. Had it been, a file of that name
  // would now exist.
  EXPECT_FALSE(std::filesystem::exists("host=127.0.0.1 password=" + wrong + " dbname=" + empty))
      << "a connection string taken for a file";
}

// A libpq connection string names the server as the URI does.
TEST_F(ArchivePostgresTest, AConnectionStringIsTheServer) {
  const std::string uri = NewArchive();
  const std::string database = uri.substr(uri.rfind('/') + 1);
  // A keyword connection string to the same database the URI names, with the password left to the
  // pass file.
  const std::string keywords =
      "host=127.0.0.1 port=" + std::to_string(server.Port()) + " user=korvan dbname=" + database;
  const RunResult import = Run({"--archive", keywords, "--station", "K", dir.Write("a.kiss", Heard(0, 30, 0).bytes)});
  EXPECT_EQ(import.exitCode, 0) << import.err;
  // Heard(0, 30, 0) carries exactly 30 telemetry frames.
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry"), "30\n");
  EXPECT_FALSE(std::filesystem::exists(keywords));
}

// What a station or the server writes reaches a reader's terminal under the one message rule:
// a station's name with terminal controls in the summary, a server's warning on the way.
TEST_F(ArchivePostgresTest, NoTextFromTheArchiveReachesTheTerminalRaw) {
  const std::string uri = NewArchive();
  const std::string database = uri.substr(uri.rfind('/') + 1);
  // Each insert into logs makes the server send a warning that holds a terminal escape, so text
  // from the server passes through the client during the import.
  server.Exec(database,
              "CREATE FUNCTION warn() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE WARNING E'look \\033[31mhere'; "
              "RETURN NEW; END$$; CREATE TRIGGER warn BEFORE INSERT ON logs FOR EACH ROW EXECUTE FUNCTION warn()");
  const RunResult import =
      Run({"--archive", uri, "--station", "ZX\033[31m\nFAKE", dir.Write("a.kiss", Heard(0, 30, 0).bytes)});
  EXPECT_EQ(import.exitCode, 0) << import.err;
  const RunResult summary = Run({"--archive", uri, "--summary"});
  EXPECT_EQ(summary.exitCode, 0) << summary.err;
  for (const RunResult* r : {&import, &summary}) {
    EXPECT_EQ(r->out.find('\033'), std::string::npos) << r->out;
    EXPECT_EQ(r->err.find('\033'), std::string::npos) << r->err;
    EXPECT_EQ(r->out.find("\nFAKE"), std::string::npos) << r->out;
    // Every newline-ended line of standard error must carry the program's prefix, so neither the
    // server's warning nor the station's name starts a line of its own. Text after the last
    // newline is not checked.
    for (std::size_t from = 0, end; (end = r->err.find('\n', from)) != std::string::npos; from = end + 1) {
      EXPECT_TRUE(r->err.substr(from).starts_with("korvan-decode: ")) << r->err;
    }
  }
  // The name is shown with the escape written as \033 and the newline as \n, not dropped.
  EXPECT_NE(summary.out.find("ZX\\033[31m\\nFAKE"), std::string::npos) << summary.out;
}

// The instants --from and --to may name are those every archive holds, checked before either
// storage is asked.
TEST_F(ArchivePostgresTest, FromAndToOutsideTheArchivesInstantsAreRefusedOnEveryStorage) {
  const std::string uri = NewArchive();
  const std::string file = dir.Path("archive.db");
  // Only the file archive holds frames, 30 of them. The server archive holds only the tables
  // --init made.
  ASSERT_EQ(Run({"--archive", file, dir.Write("a.kiss", Heard(0, 30, 0).bytes)}).exitCode, 0);
  for (const std::string& archive : {uri, file}) {
    for (const std::vector<std::string>& range :
         {std::vector<std::string>{"--from", "0000-01-01"}, {"--from", "0000-12-31T23:59:59Z", "--to", "2027-01-01"}}) {
      SCOPED_TRACE(archive + " " + range[1]);
      std::vector<std::string> args = {"--archive", archive, "--summary"};
      args.insert(args.end(), range.begin(), range.end());
      const RunResult r = Run(args);
      // Status 2, not the 1 of connection failures: the range is refused before either storage is
      // reached.
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("outside the instants an archive holds (0001-01-01 to 9999-12-31)"), std::string::npos)
          << r.err;
    }
    SCOPED_TRACE(archive);
    const RunResult widest =
        Run({"--archive", archive, "--export-csv", "-", "--from", "0001-01-01", "--to", "9999-12-31"});
    EXPECT_EQ(widest.exitCode, 0) << widest.err;
    // The widest range is accepted. The file gives a header plus its 30 rows (31 lines); the
    // server archive, which is empty, gives the header alone.
    EXPECT_EQ(std::count(widest.out.begin(), widest.out.end(), '\n'), archive == file ? 31 : 1);
  }
}

// A database of an older schema is refused until --init upgrades it; then the frames archived
// before are found by the keys the upgrade gave them, and a log that overlaps one archived
// before the upgrade adds only what is new. Schema 1 had hash indexes on the frames' bytes,
// schema 2 B-trees on (bytes, placement); both lack the key.
TEST_F(ArchivePostgresTest, AnOlderSchemaIsUsedOnlyOnceInitUpgradedIt) {
  // Takes a current database back to schema 2: the match_key columns go, and the older indexes are
  // built on the frames' bytes.
  const std::string toSchema2 =
      "ALTER TABLE telemetry DROP COLUMN match_key; ALTER TABLE bulletins DROP COLUMN match_key; "
      "ALTER TABLE time_frames DROP COLUMN match_key; "
      "CREATE INDEX time_frames_by_bytes ON time_frames USING hash (clock_text); "
      "CREATE INDEX telemetry_by_bytes ON telemetry (raw, (coalesce(satellite_time, satellite_time_before))); "
      "CREATE INDEX bulletins_by_bytes ON bulletins (text, (coalesce(satellite_time, satellite_time_before))); "
      "UPDATE korvan_schema SET version = 2";
  const struct {
    const char* name;
    std::string downgrade;
  } cases[] = {
      {"schema 2", toSchema2},
      {"schema 1", toSchema2 + "; DROP INDEX telemetry_by_bytes; DROP INDEX bulletins_by_bytes; "
                               "CREATE INDEX telemetry_by_bytes ON telemetry USING hash (raw); "
                               "CREATE INDEX bulletins_by_bytes ON bulletins USING hash (text); "
                               "UPDATE korvan_schema SET version = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a database of its own, so the two downgrades do not meet.
    const std::string database = server.CreateDatabase();
    const std::string uri = server.Uri(database);
    ASSERT_EQ(Run({"--archive", uri, "--init"}).exitCode, 0);
    const std::string a = dir.Write("a.kiss", Heard(0, 300, 0).bytes);
    ASSERT_EQ(Run({"--archive", uri, a}).exitCode, 0);
    server.Exec(database, c.downgrade);
    const std::string b = dir.Write("b.kiss", Heard(150, 450, 7).bytes);
    // The downgraded database is refused, the message naming its version and telling how to
    // upgrade.
    const RunResult refused = Run({"--archive", uri, b});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(std::string("older version (") + c.name + "): upgrade it once with"), std::string::npos)
        << refused.err;
    ASSERT_EQ(Run({"--archive", uri, "--init"}).exitCode, 0);
    // --init brings either older schema up to version 3.
    EXPECT_EQ(server.Query(database, "SELECT version FROM korvan_schema"), "3\n");
    // After the upgrade only the three by_key indexes remain, all B-trees, and no by_bytes index
    // is left from the downgrade.
    EXPECT_EQ(server.Query(database,
                           "SELECT indexname, split_part(split_part(indexdef, ' USING ', 2), ' ', 1) FROM pg_indexes "
                           "WHERE indexname LIKE '%by_bytes' OR indexname LIKE '%by_key' ORDER BY 1"),
              "bulletins_by_key|btree\ntelemetry_by_key|btree\ntime_frames_by_key|btree\n");
    // The upgrade gave a key to every telemetry and time_frames row archived before it.
    EXPECT_EQ(server.Query(database,
                           "SELECT (SELECT count(*) FROM telemetry WHERE match_key IS NULL) + (SELECT count(*) FROM "
                           "time_frames WHERE match_key IS NULL)"),
              "0\n");
    const RunResult upgraded = Run({"--archive", uri, b});
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.err;
    const StationLog logs[] = {Heard(0, 300, 0), Heard(150, 450, 7)};
    // Log b, overlapping a on steps 150 to 299, adds only frames a lacked: the row count is the
    // union of both.
    EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry"),
              std::to_string(Expected(logs).first.size()) + "\n");
    // No clock_text row is stored twice after b's import through the new keys.
    EXPECT_EQ(server.Query(database, "SELECT count(*) - count(DISTINCT clock_text) FROM time_frames"), "0\n");
  }
}

// A station's file to the server and back: each copy adds what the other lacks, once; the
// same database under another spelling of its address is the source itself.
TEST_F(ArchivePostgresTest, CopyToTheServerAndBack) {
  const std::string uri = NewArchive();
  const std::string station = dir.Path("station.db"), back = dir.Path("back.db");
  const StationLog logs[] = {Heard(0, 200, 0), Heard(100, 300, 5)};
  const auto [heard, receptions] = Expected(logs);
  // Log A goes to the station's file and log B to the server, so each side lacks the other's log.
  ASSERT_EQ(Run({"--archive", station, "--station", "A", dir.Write("a.kiss", logs[0].bytes)}).exitCode, 0);
  ASSERT_EQ(Run({"--archive", uri, "--station", "B", dir.Write("b.kiss", logs[1].bytes)}).exitCode, 0);

  const RunResult up = Run({"--archive", station, "--copy-to", uri});
  EXPECT_EQ(up.exitCode, 0) << up.err;
  // The frames both logs heard, by inclusion and exclusion: |A| + |B| − |A ∪ B|.
  const std::size_t both = logs[0].heard.size() + logs[1].heard.size() - heard.size();
  // Copying up adds the station's one log; of its frames, those B did not hear are new and the
  // rest are already archived.
  EXPECT_NE(up.err.find(": 1 log (0 held there already), " + std::to_string(logs[0].heard.size() - both) +
                        " new telemetry frames (" + std::to_string(both) + " already archived)"),
            std::string::npos)
      << up.err;
  const std::string database = uri.substr(uri.rfind('/') + 1);
  EXPECT_EQ(server.Query(database, "SELECT count(*) FROM telemetry_sources"), std::to_string(receptions) + "\n");
  // Copying down gives back.db both logs, which the server now holds.
  const RunResult down = Run({"--archive", uri, "--copy-to", back});
  EXPECT_EQ(down.exitCode, 0) << down.err;
  const RunResult upAgain = Run({"--archive", back, "--copy-to", uri});
  // Every frame of both logs is there already, as a frame of the same log.
  EXPECT_NE(upAgain.err.find(": 2 logs (2 held there already), 0 new telemetry frames (" +
                             std::to_string(logs[0].heard.size() + logs[1].heard.size()) + " already archived)"),
            std::string::npos)
      << upAgain.err;
  const RunResult fromServer = Run({"--archive", uri, "--export-csv", "-"});
  // The server and the copy made from it must export the same CSV, a header plus one line per
  // frame heard.
  EXPECT_EQ(fromServer.out, Run({"--archive", back, "--export-csv", "-"}).out);
  EXPECT_EQ(std::count(fromServer.out.begin(), fromServer.out.end(), '\n'), 1 + static_cast<long>(heard.size()));

  // The same database with a query parameter added is still recognized as the source itself,
  // refused with status 2.
  const RunResult itself = Run({"--archive", uri, "--copy-to", uri + "?application_name=other"});
  EXPECT_EQ(itself.exitCode, 2);
  EXPECT_NE(itself.err.find("is the archive '" + uri + "' itself"), std::string::npos) << itself.err;
}

}  // namespace
}  // namespace korvan
