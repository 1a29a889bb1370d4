// korvan-decode --archive: its options, and the built binary importing, exporting and
// archiving live against archives good and bad.

#include "cli/archive_command.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/sqlite/sqlite_db.h"
#include "tests/archive/archive_test_support.h"
#include "tests/cli/decoder_process.h"
#include "tests/support/child_process.h"
#include "tests/support/generated_log.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/scratch_dir.h"
#include "tools/sample_pass.h"

namespace korvan::cli {
namespace {

using namespace std::chrono_literals;
using testing::CrLfLines;
using testing::Exists;
using testing::QueryInt;
using testing::QueryText;
using testing::ReadBytes;
using testing::RunDecoder;
using testing::RunResult;
using testing::ScratchDir;

ParsedCommandLine Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

TEST(ArchiveOptions, AcceptsTheDocumentedForms) {
  const ParsedCommandLine import = Parse({"--archive", "a.db", "--station", "ZX1GND", "p1.kss", "p2.kss"});
  ASSERT_EQ(import.action, ParsedCommandLine::Action::Run) << import.error;
  EXPECT_EQ(import.options.archivePath, "a.db");
  EXPECT_EQ(import.options.archiveLogs, (std::vector<std::string>{"p1.kss", "p2.kss"}));
  EXPECT_EQ(import.options.station, "ZX1GND");

  const ParsedCommandLine exported = Parse({"--archive", "a.db", "--export-csv", "-", "--from", "2027-05-03", "--to",
                                            "2027-05-04T10:00:00Z", "--channels", "0,20-22"});
  ASSERT_EQ(exported.action, ParsedCommandLine::Action::Run) << exported.error;
  EXPECT_EQ(exported.options.exportCsvPath, "-");
  EXPECT_EQ(exported.options.toTime, "2027-05-04T10:00:00Z");

  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--summary", "--archive", "a.db"},
        {"--kiss-tcp", "127.0.0.1:8001", "--record", "r.kiss", "--archive", "a.db", "--station", "X"},
        {"--archive", "a.db", "--quiet", "--no-report", "p.kss"}}) {
    const ParsedCommandLine parsed = Parse(args);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error;
  }
}

TEST(ArchiveOptions, RejectsBadCombinationsWithAReason) {
  const struct {
    std::vector<std::string_view> args;
    const char* reason;
  } cases[] = {
      {{"--archive", "a.db"}, "needs LOGs to import"},
      {{"--archive", "a.db", "--summary", "p.kss"}, "takes one of"},
      {{"--archive", "a.db", "--summary", "--export-csv", "x.csv"}, "takes one of"},
      {{"--archive", "a.db", "--csv", "x.csv", "p.kss"}, "writes only the archive"},
      {{"--archive", "a.db", "--report", "r.tlm", "p.kss"}, "writes only the archive"},
      {{"--archive", "a.db", "--summary", "--station", "X"}, "--station goes with"},
      {{"--archive", "a.db", "p.kss", "--from", "2027-05-03"}, "go with --export-csv or --summary"},
      {{"--archive", "a.db", "--summary", "--channels", "1"}, "--channels goes with --export-csv"},
      {{"--archive", "a.db", "--export-csv", "x.csv", "--from", "2027-02-30"}, "--from: there is no date 2027-02-30"},
      {{"--archive", "a.db", "--export-csv", "x.csv", "--to", "yesterday"}, "--to: not a date or time: 'yesterday'"},
      {{"--archive", "a.db", "--summary", "--from", "2027-05-03 09:20 CEST"}, "--from: not a time zone: 'CEST'"},
      {{"--archive", "a.db", "--summary", "--to", "0000-12-31 23:59"}, "outside the instants an archive holds"},
      {{"--archive", "a.db", "--export-csv", "x.csv", "--channels", "59"}, "--channels needs"},
      {{"--archive", "-", "p.kss"}, "not standard output"},
      {{"--archive", "a.db", "--export-csv", "a.db"}, "same file"},
      {{"--archive", "a.db", "--station"}, "--station needs a NAME"},
      {{"--summary", "p.kss"}, "go with --archive"},
      {{"--station", "X", "p.kss"}, "go with --archive"},
      {{"--export-csv", "x.csv", "p.kss"}, "go with --archive"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Error) << c.reason;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << "got: " << parsed.error;
  }
}

TEST(ArchiveOptions, ChannelLists) {
  const struct {
    const char* text;
    std::optional<std::vector<int>> channels;
  } cases[] = {
      {"0", std::vector<int>{0}},
      {"58,3,20-22", std::vector<int>{58, 3, 20, 21, 22}},
      {"7-7", std::vector<int>{7}},
      {"", std::nullopt},
      {"1,,2", std::nullopt},
      {"22-20", std::nullopt},
      {"-1", std::nullopt},
      {"59", std::nullopt},
      {"1;2", std::nullopt},
      {"x", std::nullopt},
      {"Battery 1 Temp,22", std::vector<int>{47, 22}},
      {"rx d s-meter,0-1", std::vector<int>{1, 0, 1}},
      {"Battery 1 Tem", std::nullopt},
      // Lines as --list-channels prints them, with or without their number.
      {"47 Battery 1 Temp (\xC2\xB0"
       "C),1 RX D S-Meter",
       std::vector<int>{47, 1}},
      {"Battery 1 Temp (\xC2\xB0"
       "C), 0 rx d disc (khz) ",
       std::vector<int>{47, 0}},
      {"46 Battery 1 Temp (\xC2\xB0"
       "C)",
       std::nullopt},
      {"47 Battery 1 Temp (V)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseChannelList(c.text), c.channels) << c.text;
}

using testing::GeneratedLog;

// Everything an archive holds, as text: equal dumps mean equal archives.
std::string Dump(const std::string& archive) {
  std::string dump;
  for (const char* sql :
       {"SELECT log_id || path || coalesce(sha256, '') FROM logs ORDER BY log_id",
        "SELECT frame_id || hex(raw) || coalesce(satellite_time, '') || ' ' || coalesce(satellite_time_before, '') "
        "FROM telemetry ORDER BY frame_id",
        "SELECT frame_id || ' ' || log_id || ' ' || frame_number FROM telemetry_sources ORDER BY log_id, frame_number",
        "SELECT time_frame_id || hex(clock_text) FROM time_frames ORDER BY time_frame_id",
        "SELECT time_frame_id || ' ' || log_id || ' ' || position FROM time_frame_sources ORDER BY log_id, position",
        "SELECT bulletin_id || hex(text) FROM bulletins ORDER BY bulletin_id",
        "SELECT bulletin_id || ' ' || log_id || ' ' || position FROM bulletin_sources ORDER BY log_id, position"}) {
    dump += QueryText(archive, sql);
    dump += "--\n";
  }
  return dump;
}

// The dump without the logs' paths: what two archives of the same logs have in common.
std::string FramesOf(const std::string& archive) {
  const std::string dump = Dump(archive);
  return dump.substr(dump.find("--\n"));
}

// Runs the decoder and kills it at a random moment within latestUs; its exit code, which is
// 128 + SIGKILL when the kill came first.
int ExitCodeKilledWithin(const ScratchDir& dir, std::vector<std::string> args, long long latestUs,
                         std::mt19937& random) {
  const pid_t pid = testing::StartDecoder(std::move(args), dir.Path("k.stdout"), dir.Path("k.stderr"));
  if (pid <= 0) return -1;
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long long>(0, latestUs)(random)));
  ::kill(pid, SIGKILL);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return testing::ExitCode(status);
}

class ArchiveCommandTest : public ::testing::Test {
 protected:
  ArchiveCommandTest() : log(GeneratedLog(60)), logPath(dir.Write("pass.kss", log)), archive(dir.Path("a.db")) {}
  ScratchDir dir;
  std::string log, logPath, archive;
};

TEST_F(ArchiveCommandTest, ImportReimportSummaryAndExportOfEverything) {
  const RunResult first = RunDecoder(dir, {"--archive", archive, "--station", "ZX1GND", logPath});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.err.find("archived '" + logPath + "': 60 new telemetry frames (0 already archived)"),
            std::string::npos)
      << first.err;
  EXPECT_FALSE(Exists(dir.Path("pass.tlm"))) << "an import writes nothing but the archive";

  const RunResult again = RunDecoder(dir, {"--archive", archive, logPath});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.err.find("already archived (same SHA-256): nothing added"), std::string::npos) << again.err;
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM logs"), 1);

  const RunResult summary = RunDecoder(dir, {"--archive", archive, "--summary"});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find(": 1 log, 1 pass, 60 telemetry frames (0 with no clock on either side)"),
            std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("\n  2027-05-03T09:12:45Z to 2027-05-03T09:31:45Z  60 frames  ZX1GND\n"),
            std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("satellite time 2027-05-03T09:12:45Z to "), std::string::npos) << summary.out;
  // A time range: only its frames, and its one pass.
  const RunResult part = RunDecoder(
      dir, {"--archive", archive, "--summary", "--from", "2027-05-03T09:20:00Z", "--to", "2027-05-03T09:21:00Z"});
  ASSERT_EQ(part.exitCode, 0) << part.err;
  EXPECT_NE(part.out.find(": 1 log, 1 pass, 3 telemetry frames (0 with no clock on either side), 1 time frame, "),
            std::string::npos)
      << part.out;
  const RunResult channels = RunDecoder(dir, {"--list-channels"});
  EXPECT_EQ(channels.exitCode, 0);
  EXPECT_NE(channels.out.find("\n47 Battery 1 Temp (\xC2\xB0"
                              "C)\n"),
            std::string::npos)
      << channels.out;
  EXPECT_NE(summary.out.find("\n20 RX Temp (\xC2\xB0"
                             "C) "),
            std::string::npos)
      << summary.out;

  // The export's values are the texts a file pass's CSV shows, row for row.
  ASSERT_EQ(RunDecoder(dir, {"--quiet", "--no-report", "--csv", dir.Path("pass.csv"), logPath}).exitCode, 0);
  const RunResult exported = RunDecoder(dir, {"--archive", archive, "--export-csv", "-"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const auto rows = CrLfLines(exported.out);
  const auto passRows = CrLfLines(ReadBytes(dir.Path("pass.csv")));
  ASSERT_EQ(rows.size(), passRows.size());
  EXPECT_TRUE(rows[0].starts_with("satellite_time,reception_time,0 RX D DISC (kHz),1")) << rows[0];
  EXPECT_EQ(rows[0].substr(30), passRows[0].substr(41)) << "the same channel columns";
  std::vector<std::string> values, passValues;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    values.push_back(rows[i].substr(rows[i].find(',', rows[i].find(',') + 1)));
    const std::string& p = passRows[i];
    passValues.push_back(p.substr(p.find(',', p.find(',', p.find(',', p.find(',') + 1) + 1) + 1)));
  }
  // The two frames before the first clock come first, placed at it, with no satellite time of their own.
  EXPECT_EQ(values, passValues);
  EXPECT_TRUE(rows[1].starts_with(",,")) << rows[1];
  EXPECT_TRUE(rows[3].starts_with("2027-05-03T09:12:45Z,")) << rows[3];
}

TEST_F(ArchiveCommandTest, ExportFilters) {
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--quiet", logPath}).exitCode, 0);
  const struct {
    std::vector<std::string> args;
    const char* where;  // the rows the export must hold
    std::size_t columns;
  } cases[] = {
      {{"--from", "2027-05-03T09:20:00Z"}, "placed >= '2027-05-03T09:20:00Z'", 61},
      {{"--to", "2027-05-03T09:20:00"}, "placed <= '2027-05-03T09:20:00Z'", 61},
      {{"--from", "2027-05-03T09:14:00Z", "--to", "2027-05-03T09:16:30Z", "--channels", "22,1"},
       "placed BETWEEN '2027-05-03T09:14:00Z' AND '2027-05-03T09:16:30Z'",
       4},
      {{"--to", "2027-05-03"}, "placed IS NOT NULL", 61},  // a date: the whole day
      // Every form of a typed instant, with a zone or without (UTC).
      {{"--from", "2027-05-03 11:20+02:00"}, "placed >= '2027-05-03T09:20:00Z'", 61},
      {{"--to", "2027-05-03 09:20"}, "placed <= '2027-05-03T09:20:00Z'", 61},
      {{"--from", "2027-05-03 09:14", "--to", "2027-05-03T04:46:30-04:30", "--channels",
        "47 Battery 1 Temp (\xC2\xB0"
        "C),1 RX D S-Meter"},
       "placed BETWEEN '2027-05-03T09:14:00Z' AND '2027-05-03T09:16:30Z'",
       4},
      {{"--from", "2027-05-04"}, "0", 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<std::string> args = {"--archive", archive, "--export-csv", dir.Path("out.csv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunDecoder(dir, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = CrLfLines(ReadBytes(dir.Path("out.csv")));
    ASSERT_FALSE(rows.empty());
    // A frame is placed at its clock before, or when that is unknown at its clock after.
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()) - 1,
              QueryInt(archive, std::string("SELECT count(*) FROM (SELECT coalesce(satellite_time, "
                                            "satellite_time_before) AS placed FROM telemetry) WHERE ") +
                                    c.where));
    EXPECT_EQ(r.err.find("no archived telemetry frame") != std::string::npos, rows.size() == 1) << r.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(rows[0].begin(), rows[0].end(), ',')) + 1, c.columns);
    for (std::size_t i = 2; i < rows.size(); ++i) {
      if (!rows[i - 1].starts_with(",")) {
        EXPECT_LE(rows[i - 1].substr(0, 20), rows[i].substr(0, 20));
      }
    }
  }
  const auto picked = CrLfLines(ReadBytes(dir.Path("out.csv")));
  const auto chosen = CrLfLines(RunDecoder(dir, {"--archive", archive, "--export-csv", "-", "--channels", "47,1"}).out);
  EXPECT_EQ(chosen[0],
            "satellite_time,reception_time,47 Battery 1 Temp (\xC2\xB0"
            "C),1 RX D S-Meter")
      << chosen[0];
  EXPECT_EQ(picked.size(), 1u);
}

// Whatever is wrong with the archive: a message, exit 1, and nothing written anywhere.
TEST_F(ArchiveCommandTest, BadArchivesAreRefusedAndNothingIsWritten) {
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--quiet", logPath}).exitCode, 0);
  const std::string newer = dir.Path("newer.db"), corrupt = dir.Path("corrupt.db");
  std::filesystem::copy_file(archive, newer);
  std::filesystem::copy_file(archive, corrupt);
  {
    archive::Database db;
    db.Open(newer, SQLITE_OPEN_READWRITE);
    db.Exec("PRAGMA user_version = 99");
  }
  std::string bytes = ReadBytes(corrupt);
  bytes.resize(bytes.size() / 3);  // cut short: pages the schema names are gone
  for (std::size_t i = 120; i < 4096; ++i) bytes[i] = static_cast<char>(i * 13);
  dir.Write("corrupt.db", bytes);
  std::filesystem::create_directory(dir.Path("folder"));
  const std::string text = dir.Write("notes.txt", "not an archive\n");

  const struct {
    std::string path;
    const char* message;
  } archives[] = {
      {dir.Path("folder"), "it is a directory"},
      {text, "not an SQLite archive"},
      {newer, "newer version"},
      {corrupt, "corrupt"},
  };
  for (const auto& a : archives) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{logPath},
          {"--export-csv", dir.Path("out.csv")},
          {"--summary"},
          {"--copy-to", dir.Path("copy.db")},
          {"--kiss-tcp", "127.0.0.1:9", "--record", dir.Path("rec.kiss"), "--csv", dir.Path("live.csv")}}) {
      SCOPED_TRACE(a.path + " " + mode[0]);
      const std::string before = std::filesystem::is_regular_file(a.path) ? ReadBytes(a.path) : "";
      const auto filesBefore = std::distance(std::filesystem::directory_iterator(dir.Path("")), {});
      std::vector<std::string> args = {"--archive", a.path};
      args.insert(args.end(), mode.begin(), mode.end());
      const RunResult r = RunDecoder(dir, args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(a.message), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty());
      if (!before.empty()) {
        EXPECT_EQ(ReadBytes(a.path), before);
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")), {}), filesBefore)
          << "no file created (no export, no report, no journal)";
    }
  }
}

// A copy goes into another archive that this program may write: never into the source itself,
// however its name is spelled, and never into one it must refuse (left as it was).
TEST_F(ArchiveCommandTest, ACopyToItselfOrToAnArchiveThatCannotTakeItIsRefused) {
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--quiet", logPath}).exitCode, 0);
  const std::string newer = dir.Path("newer.db");
  std::filesystem::copy_file(archive, newer);
  {
    archive::Database db;
    db.Open(newer, SQLITE_OPEN_READWRITE);
    db.Exec("PRAGMA user_version = 99");
  }
  std::filesystem::create_directory(dir.Path("folder"));
  const struct {
    std::string dest;
    int exitCode;
    const char* message;
  } cases[] = {
      {archive, 2, "the same file"},
      {dir.Path("folder/../a.db"), 2, "the same file"},
      {newer, 1, "newer version"},
      {dir.Path("folder"), 1, "it is a directory"},
  };
  const std::string before = ReadBytes(archive), newerBefore = ReadBytes(newer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    const RunResult r = RunDecoder(dir, {"--archive", archive, "--copy-to", c.dest});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(ReadBytes(archive), before);
  EXPECT_EQ(ReadBytes(newer), newerBefore);

  // And a copy that works says what it added, then that a second adds nothing.
  const std::string copy = dir.Path("copy.db");
  const RunResult first = RunDecoder(dir, {"--archive", archive, "--copy-to", copy});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.err.find(": 1 log (0 held there already), 60 new telemetry frames"), std::string::npos) << first.err;
  const RunResult again = RunDecoder(dir, {"--archive", archive, "--copy-to", copy});
  EXPECT_NE(again.err.find(": 1 log (1 held there already), 0 new telemetry frames (60 already archived), 0 new time"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(FramesOf(copy), FramesOf(archive));
}

TEST_F(ArchiveCommandTest, AnUnreadableLogIsReportedAndTheOthersAreImported) {
  const std::string other = dir.Write("other.kss", GeneratedLog(10, 7));
  const RunResult r = RunDecoder(dir, {"--archive", archive, logPath, dir.Path("missing.kss"), other});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.kss"), std::string::npos) << r.err;
  EXPECT_EQ(QueryText(archive, "SELECT path FROM logs ORDER BY log_id"), logPath + "\n" + other + "\n");
}

// Standard input is a LOG as in a decode pass: the same frames as the file, kept as "standard
// input"; compressed input is refused with the hint, and nothing is archived.
TEST_F(ArchiveCommandTest, StandardInputIsALogToo) {
  const RunResult piped = RunDecoder(dir, {"--archive", archive, "--station", "ZX1GND", "-"}, logPath);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err.rfind("korvan-decode: archived standard input: 60 new telemetry frames", 0), 0u) << piped.err;
  EXPECT_EQ(QueryText(archive, "SELECT path FROM logs"), "standard input\n");
  ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path("file.db"), "--quiet", logPath}).exitCode, 0);
  EXPECT_EQ(FramesOf(archive), FramesOf(dir.Path("file.db")));
  const RunResult again = RunDecoder(dir, {"--archive", archive, "-"}, logPath);
  EXPECT_NE(again.err.find("standard input is already archived"), std::string::npos) << again.err;

  const std::string packed = dir.Write("pass.kss.gz", "\x1F\x8B\x08\x00" + log);
  const std::string before = Dump(archive);
  const RunResult refused = RunDecoder(dir, {"--archive", archive, "-"}, packed);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("standard input looks like gzip data, not a KISS log"), std::string::npos) << refused.err;
  EXPECT_EQ(Dump(archive), before);
  EXPECT_NE(RunDecoder(dir, {"--archive", archive, "-", "-"}, logPath).exitCode, 0);
}

// A kill at any moment leaves the archive exactly as it was before that log.
// --raw-kiss and --kss-log say how to read a LOG whatever its name, as in a plain decode.
TEST_F(ArchiveCommandTest, TheReadingModeGivenIsTheOneImported) {
  const std::string raw = GeneratedLog(300, 5, true);
  ASSERT_NE(raw.find('\n'), std::string::npos) << "the fixture needs line feeds inside frames";
  const std::string named = dir.Write("named.kiss", raw), unnamed = dir.Write("unnamed.bin", raw);
  ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path("byname.db"), "--quiet", named}).exitCode, 0);
  ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path("given.db"), "--quiet", "--raw-kiss", unnamed}).exitCode, 0);
  ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path("guessed.db"), "--quiet", unnamed}).exitCode, 0);
  ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path("kss.db"), "--quiet", "--kss-log", named}).exitCode, 0);
  EXPECT_EQ(FramesOf(dir.Path("given.db")), FramesOf(dir.Path("byname.db")));
  EXPECT_EQ(FramesOf(dir.Path("kss.db")), FramesOf(dir.Path("guessed.db")));
  EXPECT_NE(FramesOf(dir.Path("guessed.db")), FramesOf(dir.Path("byname.db")));
}

TEST_F(ArchiveCommandTest, KilledImportLeavesTheArchiveAsItWas) {
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--quiet", logPath}).exitCode, 0);
  const std::string before = Dump(archive);
  const std::string big = dir.Write("big.kss", GeneratedLog(20000, 11));
  // Kill moments are drawn from how long a whole import of this log takes on this machine,
  // so a faster importer is still caught mid-way.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path("probe.db"), "--quiet", big}).exitCode, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // An import that ends before its kill (a loaded machine makes the probe slow) is put back,
  // and later kills come sooner.
  const std::string saved = dir.Path("saved.db");
  std::filesystem::copy_file(archive, saved);
  std::mt19937 random(std::random_device{}());
  long long latest = std::max<long long>(1, whole.count() * 4 / 5);
  int killed = 0;
  for (int round = 0; round < 8; ++round) {
    const int exitCode = ExitCodeKilledWithin(dir, {"--archive", archive, "--quiet", big}, latest, random);
    if (exitCode != 128 + SIGKILL) {
      ASSERT_EQ(exitCode, 0);
      EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM logs"), 2);
      for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(archive + suffix);
      std::filesystem::copy_file(saved, archive, std::filesystem::copy_options::overwrite_existing);
      latest = std::max<long long>(1, latest / 2);
      continue;
    }
    EXPECT_EQ(QueryText(archive, "PRAGMA integrity_check"), "ok\n");
    if (Dump(archive) != before) {
      // Killed between its commit and its exit: the log is there whole, never in part.
      EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM logs"), 2);
      EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM telemetry_sources WHERE log_id = 2"),
                QueryInt(dir.Path("probe.db"), "SELECT count(*) FROM telemetry_sources"));
      for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(archive + suffix);
      std::filesystem::copy_file(saved, archive, std::filesystem::copy_options::overwrite_existing);
      continue;
    }
    ++killed;
  }
  EXPECT_GT(killed, 0) << "the import always finished before the kill";
}

// The first import into a new archive runs with a rollback journal: a kill leaves a journal
// that the next opening rolls back, and a finished import leaves the archive in WAL mode.
TEST_F(ArchiveCommandTest, KilledFirstImportLeavesAnEmptyArchive) {
  const std::string big = dir.Write("big.kss", GeneratedLog(20000, 12));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path("probe.db"), "--quiet", big}).exitCode, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  // An import that ends before its kill (a loaded machine makes the probe slow) makes later
  // kills come sooner.
  long long latest = std::max<long long>(1, whole.count() * 4 / 5);
  const std::string fresh = dir.Path("fresh.db");
  int killed = 0;
  for (int round = 0; round < 8; ++round) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(fresh + suffix);
    const int exitCode = ExitCodeKilledWithin(dir, {"--archive", fresh, "--quiet", big}, latest, random);
    if (exitCode != 128 + SIGKILL) {
      ASSERT_EQ(exitCode, 0);
      latest = std::max<long long>(1, latest / 2);
      continue;
    }
    ++killed;
    if (!Exists(fresh)) continue;  // killed before it created the file
    // Opening it as the summary does rolls back what the kill left.
    const RunResult summary = RunDecoder(dir, {"--archive", fresh, "--summary"});
    if (summary.exitCode != 0) {
      // Killed before the schema was committed: an empty SQLite file, or none at all.
      EXPECT_NE(summary.err.find("older version"), std::string::npos) << summary.err;
      continue;
    }
    EXPECT_EQ(QueryText(fresh, "PRAGMA integrity_check"), "ok\n");
    const std::int64_t logs = QueryInt(fresh, "SELECT count(*) FROM logs");
    EXPECT_TRUE(logs == 0 || (logs == 1 && QueryInt(fresh, "SELECT count(*) FROM telemetry") ==
                                               QueryInt(dir.Path("probe.db"), "SELECT count(*) FROM telemetry")))
        << logs << " logs: the log is there whole or not at all";
    if (logs == 0) {
      EXPECT_EQ(QueryInt(fresh, "SELECT count(*) FROM telemetry"), 0);
    }
  }
  EXPECT_GT(killed, 0) << "the import always finished before the kill";
  // The archive the kills left takes the log whole, and from then on is in WAL mode.
  ASSERT_EQ(RunDecoder(dir, {"--archive", fresh, "--quiet", big}).exitCode, 0);
  EXPECT_EQ(QueryText(fresh, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(FramesOf(fresh), FramesOf(dir.Path("probe.db")));
}

// tests/cli/data/archive-v1.db was written by the version-1 importer from two generated logs
// (a.kss: 40 telemetry frames, seed 1; b.kss: a.kss followed by 20 frames of seed 2; station
// ZX1GND on a.kss). Opened by this version, it is upgraded in place and holds what a fresh
// import of the same logs holds.
TEST_F(ArchiveCommandTest, UpgradesAVersion1ArchiveInPlace) {
  const std::string old = dir.Path("v1.db");
  std::filesystem::copy_file(std::string(KORVAN_SOURCE_DIR) + "/tests/cli/data/archive-v1.db", old);
  std::filesystem::permissions(old, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(QueryInt(old, "PRAGMA user_version"), 1);
  const std::string a = GeneratedLog(40, 1);
  const std::string aPath = dir.Write("a.kss", a), bPath = dir.Write("b.kss", a + GeneratedLog(20, 2));

  const RunResult again = RunDecoder(dir, {"--archive", old, aPath, bPath});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("'" + bPath + "' is already archived"), std::string::npos) << again.err;
  EXPECT_EQ(QueryInt(old, "PRAGMA user_version"), 3);
  EXPECT_EQ(QueryText(old, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(QueryText(old, "SELECT station FROM logs WHERE path = 'a.kss'"), "ZX1GND\n");

  // A fresh archive takes b.kss as a.kss grown (it begins with it); the frames are the same.
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--station", "ZX1GND", aPath}).exitCode, 0);
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, bPath}).exitCode, 0);
  const char* frames = "SELECT hex(raw) || ' ' || coalesce(satellite_time, '-') FROM telemetry ORDER BY frame_id";
  EXPECT_EQ(QueryText(old, frames), QueryText(archive, frames));
  EXPECT_EQ(QueryInt(old, "SELECT count(*) FROM telemetry"), 60);
  EXPECT_EQ(QueryInt(old, "SELECT count(*) FROM telemetry_values"), 60 * 59);
  EXPECT_EQ(QueryText(old,
                      "SELECT count(*) || ' ' || sum(value = ch22) FROM telemetry_values JOIN telemetry "
                      "USING (frame_id) WHERE channel = 22"),
            "60 60\n");

  // And it goes on taking logs.
  const RunResult more = RunDecoder(dir, {"--archive", old, dir.Write("c.kss", GeneratedLog(10, 3))});
  EXPECT_EQ(more.exitCode, 0) << more.err;
  EXPECT_EQ(QueryInt(old, "SELECT count(*) FROM telemetry_sources WHERE log_id = 3"), 10);
  EXPECT_EQ(QueryText(old, "PRAGMA integrity_check"), "ok\n");
}

// tests/cli/data/archive-v2.db was written by the version-2 importer from a.kss (60 telemetry
// frames, seed 5, station ZX1GND) and b.kss (the same log less its fifth time frame, station
// ZX2RLY): the old rule stored the three frames of that clock period twice (63 rows). Upgraded
// in place, each is one row with both receptions as sources, as a fresh import gives.
TEST_F(ArchiveCommandTest, UpgradesAVersion2ArchiveMergingWhatItStoredTwice) {
  const std::string old = dir.Path("v2.db");
  std::filesystem::copy_file(std::string(KORVAN_SOURCE_DIR) + "/tests/cli/data/archive-v2.db", old);
  std::filesystem::permissions(old, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(QueryInt(old, "PRAGMA user_version"), 2);
  ASSERT_EQ(QueryInt(old, "SELECT count(*) FROM telemetry"), 63);
  std::string a, b;
  sample::Options options;
  options.telemetryFrames = 60;
  options.seed = 5;
  int timeFrames = 0;
  sample::Generate(options, [&](const sample::Frame& f) {
    a += f.kiss;
    if (f.kind != sample::FrameKind::Time || ++timeFrames != 5) b += f.kiss;
  });
  const std::string aPath = dir.Write("a.kss", a), bPath = dir.Write("b.kss", b);

  const RunResult again = RunDecoder(dir, {"--archive", old, aPath, bPath});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("'" + bPath + "' is already archived"), std::string::npos) << again.err;
  EXPECT_EQ(QueryInt(old, "PRAGMA user_version"), 3);
  EXPECT_EQ(QueryText(old, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(QueryInt(old, "SELECT count(*) FROM telemetry"), 60);

  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--station", "ZX1GND", aPath}).exitCode, 0);
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--station", "ZX2RLY", bPath}).exitCode, 0);
  for (const char* sql :
       {"SELECT hex(raw) || ' ' || coalesce(satellite_time, '-') || ' ' || coalesce(satellite_time_before, '-') FROM "
        "telemetry ORDER BY frame_id",
        "SELECT s.log_id || ' ' || frame_number || ' ' || hex(raw) FROM telemetry_sources AS s JOIN telemetry USING "
        "(frame_id) ORDER BY s.log_id, frame_number"}) {
    EXPECT_TRUE(QueryText(old, sql) == QueryText(archive, sql)) << sql;
  }
}

TEST_F(ArchiveCommandTest, ConcurrentImportersBothSucceed) {
  const std::string a = dir.Write("a.kss", GeneratedLog(3000, 21));
  const std::string b = dir.Write("b.kss", GeneratedLog(3000, 22));
  const pid_t first = testing::StartDecoder({"--archive", archive, a}, dir.Path("1.out"), dir.Path("1.err"));
  const pid_t second = testing::StartDecoder({"--archive", archive, b}, dir.Path("2.out"), dir.Path("2.err"));
  for (const pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(testing::ExitCode(status), 0) << ReadBytes(dir.Path("1.err")) << ReadBytes(dir.Path("2.err"));
  }
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM logs"), 2);
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM telemetry_sources"),
            QueryInt(archive, "SELECT count(*) FROM telemetry_sources WHERE log_id IN (1, 2)"));
  EXPECT_GE(QueryInt(archive, "SELECT count(*) FROM telemetry_sources"), 6000);
  EXPECT_EQ(QueryText(archive, "PRAGMA integrity_check"), "ok\n");
}

using Listener = testing::LoopbackListener;

// Polls (bounded) until the query gives at least n.
bool WaitForCount(const std::string& archive, const std::string& sql, std::int64_t n) {
  for (int i = 0; i < 1000; ++i) {
    if (Exists(archive) && QueryInt(archive, sql) >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ArchiveCommandTest, LiveFramesReachTheArchiveAsTheyArriveAndTheRecordingAddsNothingLater) {
  Listener server;
  const std::string recording = dir.Path("rec.kiss");
  const pid_t pid =
      testing::StartDecoder({"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record", recording,
                             "--no-report", "--quiet", "--archive", archive, "--station", "ZX1GND"},
                            dir.Path("live.out"), dir.Path("live.err"));
  ASSERT_GT(pid, 0);
  const int client = server.Accept();
  ASSERT_GE(client, 0);
  // Half the pass, then a pause: those frames are archived without waiting for more bytes.
  const std::size_t half = log.size() / 2;
  ASSERT_EQ(::send(client, log.data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));
  EXPECT_TRUE(WaitForCount(archive, "SELECT count(*) FROM telemetry", 25)) << ReadBytes(dir.Path("live.err"));
  ASSERT_EQ(::send(client, log.data() + half, log.size() - half, MSG_NOSIGNAL),
            static_cast<ssize_t>(log.size() - half));
  EXPECT_TRUE(WaitForCount(archive, "SELECT count(*) FROM telemetry", 60));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(client);
  EXPECT_EQ(testing::ExitCode(status), 0) << ReadBytes(dir.Path("live.err"));

  EXPECT_EQ(QueryText(archive, "SELECT path || ' ' || live || ' ' || station FROM logs"), recording + " 1 ZX1GND\n");
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM telemetry WHERE reception_time LIKE '____-__-__T__:__:__Z'"), 60);
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM time_frames"),
            QueryInt(archive, "SELECT count(*) FROM time_frames WHERE reception_time IS NOT NULL"));

  // The session kept its recording's digest: importing the recording adds nothing, and no
  // frame gets this reception twice as a source.
  const RunResult later = RunDecoder(dir, {"--archive", archive, recording});
  ASSERT_EQ(later.exitCode, 0) << later.err;
  EXPECT_NE(later.err.find("already archived (same SHA-256)"), std::string::npos) << later.err;
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM telemetry_sources"), 60);
}

// Another importer holding the archive's write lock for a long time must not hold up a live
// session: the frame lines and the recording go on, and the frames reach the archive once the
// importer is done.
TEST_F(ArchiveCommandTest, ALongImportAlongsideDoesNotHoldUpLiveReception) {
  ASSERT_EQ(RunDecoder(dir, {"--archive", archive, "--quiet", dir.Write("first.kss", GeneratedLog(10, 3))}).exitCode,
            0);
  archive::Database importer;
  importer.Open(archive, SQLITE_OPEN_READWRITE);
  importer.Exec("BEGIN IMMEDIATE");  // as an import of a long log does, for its whole length
  Listener server;
  const std::string recording = dir.Path("rec.kiss");
  const pid_t pid = testing::StartDecoder({"--kiss-tcp", "127.0.0.1:" + std::to_string(server.Port()), "--record",
                                           recording, "--no-report", "--archive", archive},
                                          dir.Path("live.out"), dir.Path("live.err"));
  ASSERT_GT(pid, 0);
  const int client = server.Accept();
  ASSERT_GE(client, 0);
  ASSERT_EQ(::send(client, log.data(), log.size(), MSG_NOSIGNAL), static_cast<ssize_t>(log.size()));
  bool lines = false;
  for (int i = 0; i < 1000 && !lines; ++i) {
    const std::string out = ReadBytes(dir.Path("live.out"));
    // The recording holds the log and a timestamp frame before each frame (the log has none).
    lines = std::count(out.begin(), out.end(), '#') >= 60 && ReadBytes(recording).size() >= log.size();
    if (!lines) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(lines) << "reception waited for the archive";
  EXPECT_EQ(QueryInt(archive, "SELECT count(*) FROM telemetry"), 10) << "written under another's lock";
  importer.Exec("ROLLBACK");
  EXPECT_TRUE(WaitForCount(archive, "SELECT count(*) FROM telemetry", 70)) << ReadBytes(dir.Path("live.err"));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(client);
  EXPECT_EQ(testing::ExitCode(status), 0) << ReadBytes(dir.Path("live.err"));
}

// Runs a copy of korvan-decode (beside the folders, where the other user can reach it) as the
// unprivileged user nobody, in cwd.
RunResult RunAsNobody(const std::string& binary, const std::string& cwd, const std::vector<std::string>& args) {
  const std::string out = cwd + "/../nobody.out", err = cwd + "/../nobody.err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    if (!testing::BecomeUser(testing::kNobody)) ::_exit(126);
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child) result.exitCode = testing::ExitCode(status);
  result.out = ReadBytes(out);
  result.err = ReadBytes(err);
  return result;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reading needs no write access: another user reads an archive in a folder it may not write, or
// one it may not write in a folder it may, and never leaves WAL files that lock the owner out.
TEST_F(ArchiveCommandTest, UsersWhoMayNotWriteReadTheArchive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the reader as another user";
  namespace fs = std::filesystem;
  const fs::perms open = fs::perms::all, readable = fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec;
  fs::permissions(dir.Path(""), readable);
  for (const char* folder : {"locked", "shared", "leftover", "out"}) fs::create_directory(dir.Path(folder));
  fs::permissions(dir.Path("locked"), readable);
  for (const char* folder : {"shared", "leftover", "out"}) fs::permissions(dir.Path(folder), open);
  const std::string binary = dir.Path("korvan-decode");
  fs::copy_file(KORVAN_DECODE_BINARY, binary);
  fs::permissions(binary, readable);
  for (const char* folder : {"locked", "shared", "leftover"}) {
    ASSERT_EQ(RunDecoder(dir, {"--archive", dir.Path(std::string(folder) + "/a.db"), "--quiet", logPath}).exitCode, 0);
  }

  // A folder it may not write: no WAL files can be made there, and none are needed.
  const auto lockedBefore = Entries(dir.Path("locked"));
  const RunResult summary = RunAsNobody(binary, dir.Path("locked"), {"--archive", "a.db", "--summary"});
  EXPECT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find("1 log, 1 pass, 60 telemetry frames"), std::string::npos) << summary.out;
  const RunResult exported =
      RunAsNobody(binary, dir.Path("locked"), {"--archive", "a.db", "--export-csv", dir.Path("out/a.csv")});
  EXPECT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(CrLfLines(ReadBytes(dir.Path("out/a.csv"))).size(), 61u);
  EXPECT_EQ(Entries(dir.Path("locked")), lockedBefore);

  // A folder it may write, an archive it may not: it leaves no WAL files of its own, the owner
  // goes on importing, and every file keeps its owner.
  const RunResult shared =
      RunAsNobody(binary, dir.Path("shared"), {"--archive", "a.db", "--export-csv", dir.Path("out/b.csv")});
  EXPECT_EQ(shared.exitCode, 0) << shared.err;
  EXPECT_EQ(Entries(dir.Path("shared")), std::vector<std::string>{"a.db"});
  const RunResult more =
      RunDecoder(dir, {"--archive", dir.Path("shared/a.db"), dir.Write("c.kss", GeneratedLog(10, 3))});
  EXPECT_EQ(more.exitCode, 0) << more.err;
  struct stat info {};
  ASSERT_EQ(::stat(dir.Path("shared/a.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);

  // A writer at work: its WAL files are read through, read-only.
  {
    archive::Database writer;
    writer.Open(dir.Path("leftover/a.db"), SQLITE_OPEN_READWRITE);
    writer.Exec("INSERT INTO logs (path, imported_at) VALUES ('x', '2027-05-03T10:00:00Z')");
    const RunResult during = RunAsNobody(binary, dir.Path("leftover"), {"--archive", "a.db", "--summary"});
    EXPECT_EQ(during.exitCode, 0) << during.err;
    EXPECT_NE(during.out.find("2 logs"), std::string::npos) << during.out;
    // A write-ahead log without its index, as a writer killed at the wrong moment may leave:
    // the reader may not make the index, and says so.
    const std::string wal = ReadBytes(dir.Path("leftover/a.db-wal"));
    dir.Write("leftover/saved-wal", wal);
  }
  fs::copy_file(dir.Path("leftover/saved-wal"), dir.Path("leftover/a.db-wal"));
  fs::remove(dir.Path("leftover/a.db-shm"));
  const RunResult stopped = RunAsNobody(binary, dir.Path("leftover"), {"--archive", "a.db", "--summary"});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_NE(stopped.err.find("write-ahead log"), std::string::npos) << stopped.err;
  EXPECT_FALSE(Exists(dir.Path("leftover/a.db-shm")));
}

}  // namespace
}  // namespace korvan::cli
