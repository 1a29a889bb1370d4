// Runs the built korvan-decode binary: exit codes, what goes where, what is never written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "tests/cli/decoder_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/ax25_encoder.h"
#include "tools/sample_pass.h"

namespace korvan::cli {
namespace {

using testing::CrLfLines;
using testing::Exists;
using testing::ReadBytes;
using testing::RunDecoder;
using testing::RunResult;
using testing::ScratchDir;

// Each test gets a fresh scratch folder with one generated pass written as pass.kss. log keeps its
// bytes so tests can check that no run alters it. bulletins collects each bulletin frame's info
// text, one per line. totals holds the generator's counts, which the summaries are compared with.
class KorvanDecodeTest : public ::testing::Test {
 protected:
  KorvanDecodeTest() {
    sample::Options options;
    options.telemetryFrames = 30;
    // The callback receives each generated frame, and their kiss bytes are concatenated into the
    // log.
    totals = sample::Generate(options, [&](const sample::Frame& f) {
      log += f.kiss;
      if (f.kind == sample::FrameKind::Bulletin) bulletins += f.info + "\n";
    });
    logPath = dir.Write("pass.kss", log);
  }
  // Builds the summary line expected on standard error for this log. Each count is pluralised
  // unless it is exactly 1 (1 gives "1 bulletin", 0 gives "0 bulletins"). The timestamp count is
  // always written as 0, and reportPart names the report or its absence.
  std::string Summary(const std::string& reportPart) const {
    const auto counted = [](long long n, const std::string& what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    return "korvan-decode: read as .kss log: " + counted(totals.frames, "frame") + " read, " +
           counted(totals.telemetry, "telemetry frame") + " stored, " + counted(totals.time, "time frame") + ", " +
           counted(totals.bulletins, "bulletin") + ", 0 timestamp frames, " + reportPart + "\n";
  }

  ScratchDir dir;
  std::string log, bulletins, logPath;
  sample::Totals totals;
};

TEST_F(KorvanDecodeTest, DefaultRunWritesTheReportBesideTheLogAndASummary) {
  // Runs the built binary in dir with these arguments. The result holds the exit code and the
  // captured standard output and standard error.
  const RunResult r = RunDecoder(dir, {logPath});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Summary("report " + dir.Path("pass.tlm")));
  const std::string report = ReadBytes(dir.Path("pass.tlm"));
  // The report has 3 lines plus 63 per stored telemetry frame: 30 stored frames would give 3 +
  // 1890 = 1893 CRLF-ended lines.
  EXPECT_EQ(CrLfLines(report).size(), 3u + 63u * static_cast<unsigned>(totals.telemetry));
  // The log itself must be unchanged byte for byte.
  EXPECT_EQ(ReadBytes(logPath), log);
}

TEST_F(KorvanDecodeTest, QuietAndNoReportLeaveNothingBehind) {
  // --quiet silences standard error, and --no-report leaves no pass.tlm beside the log.
  const RunResult r = RunDecoder(dir, {"--quiet", "--no-report", logPath});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(dir.Path("pass.tlm")));

  // Without --quiet the summary still appears and ends in "no report".
  EXPECT_EQ(RunDecoder(dir, {"--no-report", logPath}).err, Summary("no report"));
}

TEST_F(KorvanDecodeTest, HelpAndVersionGoToStandardOutput) {
  // Long and short forms must behave the same: usage on standard output, status 0, nothing on
  // standard error.
  for (const char* option : {"--help", "-h"}) {
    const RunResult r = RunDecoder(dir, {option});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Usage());
    EXPECT_EQ(r.err, "");
  }
  for (const char* option : {"--version", "-V"}) {
    const RunResult v = RunDecoder(dir, {option});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, VersionText());
    // Beyond matching VersionText, the start and the license line are pinned, so VersionText
    // cannot drift unnoticed.
    EXPECT_TRUE(v.out.starts_with("korvan-decode 1.0 beta\nCopyright (C) ")) << v.out;
    EXPECT_NE(v.out.find("\nLicense MIT"), std::string::npos) << v.out;
  }
}

TEST_F(KorvanDecodeTest, BadArgumentsPrintOneLineAndTouchNothing) {
  // Each argument list must be refused: no arguments, an unknown option, --report with
  // --no-report, the same log twice, an output naming the log, and the log's own path spelled with
  // "./".
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--frobnicate", logPath},
      {"--report", dir.Path("r.tlm"), "--no-report", logPath},
      {logPath, logPath},
      {"--csv", logPath, logPath},  // would write over the log
      {"--bulletins", dir.Path("./pass.kss"), logPath},
  };
  for (const auto& args : cases) {
    const RunResult r = RunDecoder(dir, args);
    // Status 2 marks a refused command line, apart from the 1 that other tests expect for a failed
    // log.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with("korvan-decode: ")) << r.err;
    // Exactly one newline, so the whole refusal is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    // Neither the default report nor the named one exists, and the log is untouched.
    EXPECT_FALSE(Exists(dir.Path("pass.tlm")));
    EXPECT_FALSE(Exists(dir.Path("r.tlm")));
    EXPECT_EQ(ReadBytes(logPath), log);
  }
}

TEST_F(KorvanDecodeTest, UnknownOptionSaysSoInOneLine) {
  // "--csvv" is one letter off "--csv", and the message names that near option.
  const RunResult r = RunDecoder(dir, {"--csvv", "out.csv", logPath});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "korvan-decode: unknown option '--csvv'; did you mean '--csv'? (try --help)\n");
}

TEST_F(KorvanDecodeTest, StandardInputAndPipesAreLogsToo) {
  // A run on the file gives the reference CSV and report that standard input and the pipe must
  // reproduce.
  ASSERT_EQ(RunDecoder(dir, {"--quiet", "--csv", dir.Path("file.csv"), logPath}).exitCode, 0);
  const std::string fileReport = ReadBytes(dir.Path("pass.tlm"));

  // logPath is fed as standard input. The last "-" reads it as the LOG, and "--csv -" sends the
  // CSV to standard output.
  const RunResult in = RunDecoder(dir, {"--report", dir.Path("in.tlm"), "--csv", "-", "-"}, logPath);
  EXPECT_EQ(in.exitCode, 0) << in.err;
  EXPECT_EQ(in.out, ReadBytes(dir.Path("file.csv")));
  EXPECT_EQ(ReadBytes(dir.Path("in.tlm")), fileReport);
  EXPECT_EQ(in.err, Summary("report " + dir.Path("in.tlm")));

  // A named pipe whose writer comes after the reader. Like standard input it has no place for a
  // report beside it: without --report or --no-report it is refused before it is opened.
  const std::string fifo = dir.Path("pass.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The first run's pass.tlm is removed, so its absence later shows that the pipe runs wrote no
  // default report.
  ASSERT_EQ(::unlink(dir.Path("pass.tlm").c_str()), 0);
  std::atomic<bool> refusedRunEnded = false;
  std::thread feeder([&] {
    // A decoder that took the pipe after all gets the log and ends, rather than waiting for ever.
    while (!refusedRunEnded) {
      // With O_NONBLOCK, open fails at once while no reader has the fifo open. The loop can then
      // check the flag instead of hanging in open. The flag is cleared afterwards so the write
      // blocks normally.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        ::write(fd, log.data(), log.size());
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // A pipe with neither --report nor --no-report must be refused with status 2.
  const RunResult refused = RunDecoder(dir, {"--csv", dir.Path("fifo.csv"), fifo});
  refusedRunEnded = true;
  feeder.join();
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "korvan-decode: '" + fifo +
                             "' is a pipe, so there is no place beside it for a report: give --report FILE or "
                             "--no-report; nothing was written\n");
  // The refused run created neither the CSV file nor a default report.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("fifo.csv")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("pass.tlm")));
  std::thread writer([&] {
    // Waits for the reader at most 10 s, so that a decoder that never opens the pipe cannot hang the test.
    for (int tries = 0; tries < 1000; ++tries) {
      // Same non-blocking open as above, bounded to 1000 × 10 ms = 10 s instead of by a flag.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(::write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // With --report given, the pipe is accepted and read to its end.
  const RunResult piped = RunDecoder(dir, {"--report", dir.Path("fifo.tlm"), "--csv", dir.Path("fifo.csv"), fifo});
  writer.join();
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  // Output from the pipe matches the file run's output byte for byte.
  EXPECT_EQ(ReadBytes(dir.Path("fifo.csv")), ReadBytes(dir.Path("file.csv")));
  EXPECT_EQ(ReadBytes(dir.Path("fifo.tlm")), fileReport);
  // Still no default report: a pipe never gets one beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("pass.tlm")));
}

TEST_F(KorvanDecodeTest, SeveralLogsEachGetAPassAndShareTheCsvAndBulletinFiles) {
  std::string second;
  sample::Options options;
  options.telemetryFrames = 7;
  options.seed = 99;
  // A second, smaller pass from another seed, so its frames and counts differ from the first.
  const sample::Totals secondTotals = sample::Generate(options, [&](const sample::Frame& f) { second += f.kiss; });
  const std::string secondPath = dir.Write("second.kss", second);
  // Single runs of each log give the reference CSV and bulletin files that the combined run is
  // checked against.
  ASSERT_EQ(
      RunDecoder(dir, {"--quiet", "--csv", dir.Path("one.csv"), "--bulletins", dir.Path("one.txt"), logPath}).exitCode,
      0);
  ASSERT_EQ(RunDecoder(dir, {"--quiet", "--csv", dir.Path("two.csv"), "--bulletins", dir.Path("two.txt"), secondPath})
                .exitCode,
            0);
  const std::string firstReport = ReadBytes(dir.Path("pass.tlm")), secondReport = ReadBytes(dir.Path("second.tlm"));
  // The default reports are removed, so the combined run must write both again.
  std::filesystem::remove(dir.Path("pass.tlm"));
  std::filesystem::remove(dir.Path("second.tlm"));

  const std::string missing = dir.Path("missing.kss");
  const RunResult r =
      RunDecoder(dir, {"--csv", dir.Path("all.csv"), "--bulletins", dir.Path("all.txt"), logPath, missing, secondPath});
  // Status 1 reports the one failed log.
  EXPECT_EQ(r.exitCode, 1) << "one log failed";
  EXPECT_EQ(ReadBytes(dir.Path("pass.tlm")), firstReport);
  EXPECT_EQ(ReadBytes(dir.Path("second.tlm")), secondReport);
  EXPECT_NE(r.err.find("korvan-decode: cannot open log file '" + missing + "'"), std::string::npos) << r.err;
  // With several logs, each summary line carries the log's path after the prefix.
  EXPECT_NE(
      r.err.find("korvan-decode: " + logPath + ": read as .kss log: " + std::to_string(totals.frames) + " frames read"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("korvan-decode: " + secondPath + ": read as .kss log: " + std::to_string(secondTotals.frames) +
                       " frames read"),
            std::string::npos)
      << r.err;

  // The log column leads each row; without it the rows are the single runs' rows.
  const auto lines = CrLfLines(ReadBytes(dir.Path("all.csv")));
  const auto one = CrLfLines(ReadBytes(dir.Path("one.csv"))), two = CrLfLines(ReadBytes(dir.Path("two.csv")));
  // One header plus the data rows of both runs: CSVs of 31 and 8 lines give 31 + 8 - 1 = 38 lines.
  ASSERT_EQ(lines.size(), one.size() + two.size() - 1);
  // Only the header gains a leading "log" column name.
  EXPECT_EQ(lines[0], "log," + one[0]);
  for (std::size_t n = 1; n < one.size(); ++n) EXPECT_EQ(lines[n], logPath + "," + one[n]);
  // The second log's rows follow the first's data rows. With one.size() 31, row 1 of two lands at
  // index 31 - 1 + 1 = 31.
  for (std::size_t n = 1; n < two.size(); ++n) EXPECT_EQ(lines[one.size() - 1 + n], secondPath + "," + two[n]);

  // Each log's bulletins follow a "==> path <==" heading line, in the order the logs were given.
  EXPECT_EQ(ReadBytes(dir.Path("all.txt")), "==> " + logPath + " <==\n" + ReadBytes(dir.Path("one.txt")) + "==> " +
                                                secondPath + " <==\n" + ReadBytes(dir.Path("two.txt")));
}

TEST_F(KorvanDecodeTest, AReadErrorAfterOpeningIsShownAsAPartlyReadLog) {
  // Reading /proc/self/mem at offset 0 fails with an I/O error after a successful open.
  const RunResult r =
      RunDecoder(dir, {"--report", dir.Path("mem.tlm"), "--csv", dir.Path("mem.csv"), "/proc/self/mem"});
  // Status 1 reports the partly read log.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("korvan-decode: error reading log file '/proc/self/mem': "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("korvan-decode: '/proc/self/mem' was read only up to that error: the report and CSV file "
                       "hold only the frames before it\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("korvan-decode: read only in part: "), std::string::npos) << r.err;
  // The CSV file is still written, holding the frames read before the error.
  EXPECT_TRUE(Exists(dir.Path("mem.csv")));
}

TEST_F(KorvanDecodeTest, SummaryCountsInSingularAndPointsOutALogWithoutFrames) {
  const std::string time = encoder::TimeFrame(encoder::ClockText("Clock ", "Sun Mar 03", "04:05:06", "2024"));
  const std::string telemetry = encoder::TelemetryFrame({});
  const std::string bulletin = encoder::BulletinFrame("LSTAT", "QST");
  // Each case gives the expected text after "read as .kss log: ". Counts of exactly 1 are
  // singular. A file with no KISS frame at all, empty or plain text, gets a question instead of
  // counts.
  const struct {
    std::string log;
    std::string summary;
  } cases[] = {
      {telemetry,
       "1 frame read, 1 telemetry frame stored, 0 time frames, 0 bulletins, 0 timestamp frames, no report\n"},
      {time + telemetry + bulletin,
       "3 frames read, 1 telemetry frame stored, 1 time frame, 1 bulletin, 0 timestamp frames, no report\n"},
      {"", "no KISS frames found \u2014 is this a KISS log? (no report)\n"},
      {"# services\nhttp 80/tcp\n", "no KISS frames found \u2014 is this a KISS log? (no report)\n"},
  };
  for (const auto& c : cases) {
    // Every case writes over the same case.kss. dir.Write returns its path.
    const RunResult r = RunDecoder(dir, {"--no-report", dir.Write("case.kss", c.log)});
    // Status stays 0 even when no frame is found.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "korvan-decode: read as .kss log: " + c.summary);
  }
}

TEST_F(KorvanDecodeTest, LogThatCannotBeOpenedWritesNothing) {
  // A folder with a log's name stands beside a missing file as a second log that cannot be opened.
  std::filesystem::create_directory(dir.Path("folder.kss"));
  for (const char* name : {"missing.kss", "folder.kss"}) {
    // Drops the four-character ".kss", so ".../missing.kss" gives ".../missing" as the base for
    // the output names.
    const std::string base = dir.Path(name).substr(0, dir.Path(name).size() - 4);
    const RunResult r = RunDecoder(dir, {"--csv", base + ".csv", "--bulletins", base + ".txt", dir.Path(name)});
    EXPECT_EQ(r.exitCode, 1) << name;
    EXPECT_NE(r.err.find("korvan-decode: cannot open log file '" + dir.Path(name) + "'"), std::string::npos) << r.err;
    // No summary line: a log that could not be opened is not reported as read.
    EXPECT_EQ(r.err.find("frames read"), std::string::npos) << "no summary";
    // None of the CSV, bulletins or default report files may exist afterwards.
    for (const char* ext : {".csv", ".txt", ".tlm"}) EXPECT_FALSE(Exists(base + ext)) << base + ext;
  }
}

TEST_F(KorvanDecodeTest, FailedReportStillWritesTheOtherOutputs) {
  // "plain" is a file, so "plain/r.tlm" cannot be created and writing the report fails with "Not a
  // directory".
  dir.Write("plain", "x");
  const std::string report = dir.Path("plain/r.tlm");
  const RunResult r =
      RunDecoder(dir, {"--report", report, "--csv", dir.Path("out.csv"), "--bulletins", dir.Path("b.txt"), logPath});
  EXPECT_EQ(r.exitCode, 1);
  // The report error comes before the summary, which ends in "report failed". Status 1 marks the
  // failure.
  EXPECT_EQ(r.err,
            "korvan-decode: cannot write the report '" + report + "': Not a directory\n" + Summary("report failed"));
  // The CSV still has a header and one row per stored telemetry frame, and the bulletins file
  // still matches the generated texts.
  EXPECT_EQ(CrLfLines(ReadBytes(dir.Path("out.csv"))).size(), 1u + static_cast<unsigned>(totals.telemetry));
  EXPECT_EQ(ReadBytes(dir.Path("b.txt")), bulletins);
}

TEST_F(KorvanDecodeTest, LogNamedLikeItsReportIsNeverWrittenOver) {
  // A log named x.tlm is exactly where its own default report would go.
  const std::string tlmLog = dir.Write("x.tlm", log);
  const RunResult r = RunDecoder(dir, {"--quiet", "--csv", dir.Path("x.csv"), tlmLog});
  EXPECT_EQ(r.exitCode, 1);
  // Only that report is refused: status 1, the log unchanged, and the CSV still written.
  EXPECT_NE(r.err.find("would be the log itself"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(tlmLog), log);
  EXPECT_TRUE(Exists(dir.Path("x.csv")));
}

TEST_F(KorvanDecodeTest, CsvOnStandardOutputHasOneRowPerStoredFrame) {
  // "--csv -" sends the CSV to standard output.
  const RunResult r = RunDecoder(dir, {"--quiet", "--no-report", "--csv", "-", logPath});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = CrLfLines(r.out);
  ASSERT_EQ(lines.size(), 1u + static_cast<unsigned>(totals.telemetry));
  EXPECT_TRUE(lines[0].starts_with("frame,time,satellite_time,reception_time,0 RX D DISC (kHz),1 RX D S-Meter,"))
      << lines[0];
  for (std::size_t n = 1; n < lines.size(); ++n) {
    // The first column numbers the stored frames from 1.
    EXPECT_TRUE(lines[n].starts_with(std::to_string(n) + ",")) << lines[n];
    // 62 commas give 63 fields, as many as the header names.
    EXPECT_EQ(std::count(lines[n].begin(), lines[n].end(), ','), 62) << lines[n];
  }
  // The sample's first two frames come before its first clock.
  EXPECT_TRUE(lines[1].starts_with("1,,,"));
  // From the third stored frame on, the time columns are filled from the clock, while the
  // reception time stays empty.
  EXPECT_TRUE(lines[3].starts_with("3,09:12:45,2027-05-03T09:12:45Z,,")) << lines[3];
}

TEST_F(KorvanDecodeTest, BulletinsAndReportOnStandardOutputAreTheRawBytes) {
  const RunResult b = RunDecoder(dir, {"--quiet", "--no-report", "--bulletins", "-", logPath});
  EXPECT_EQ(b.exitCode, 0);
  // Bulletins on standard output are exactly the info texts, one per line, with no heading for a
  // single log.
  EXPECT_EQ(b.out, bulletins);

  // This run writes pass.tlm as the reference for the report sent to standard output.
  ASSERT_EQ(RunDecoder(dir, {"--quiet", logPath}).exitCode, 0);
  const RunResult r = RunDecoder(dir, {"--quiet", "--report", "-", logPath});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, ReadBytes(dir.Path("pass.tlm")));
}

// Every entry of a folder with its contents, to see that a refused run wrote nothing.
std::map<std::string, std::string> Snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) {
    // Names starting with "captured." are not compared. The folder check in the foreign-input test
    // sets the same names aside.
    if (entry.path().filename().string().starts_with("captured.")) continue;
    // A folder maps to "<dir>" and a file to its whole contents, so any changed byte shows in the
    // comparison.
    entries[entry.path().filename().string()] = entry.is_directory() ? "<dir>" : ReadBytes(entry.path());
  }
  return entries;
}

TEST_F(KorvanDecodeTest, AnOutputOverAnExistingLogIsRefusedUnlessForced) {
  // Content, not name, decides what is a log. A second .kss, a .KISS copy, and the short texts in
  // fend.dat and beside.tlm must all be taken for logs.
  const std::string second = dir.Write("p2.kss", log);
  dir.Write("old.KISS", log);
  dir.Write("fend.dat", "\xC0\x00 a log under any other name");
  // out.csv holds no log, so it may be replaced without --force.
  dir.Write("out.csv", "an ordinary earlier output");
  const std::string besideLog = dir.Write("beside.kss", log);
  dir.Write("beside.tlm", "\xC0 a log named like the report of beside.kss");
  // Each case aims one output at a file that looks like a log: the CSV, bulletins, a named report,
  // the default report beside the log, an archive export, and a CSV next to a TCP recording.
  const struct {
    std::vector<std::string> args;
    std::string output;  // the file the run must not replace
  } cases[] = {
      {{"--csv", logPath, second}, logPath},
      {{"--bulletins", logPath, second}, logPath},
      {{"--report", dir.Path("old.KISS"), second}, dir.Path("old.KISS")},
      {{"--no-report", "--csv", dir.Path("fend.dat"), second}, dir.Path("fend.dat")},
      {{besideLog}, dir.Path("beside.tlm")},
      {{"--archive", dir.Path("h.db"), "--export-csv", logPath}, logPath},
      {{"--kiss-tcp", "127.0.0.1:1", "--record", dir.Path("r.kiss"), "--csv", logPath}, logPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Snapshots before and after show that the refused run changed nothing in the folder.
    const auto before = Snapshot(dir);
    const RunResult r = RunDecoder(dir, c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with("korvan-decode: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The message names the file it would replace and hints at --force.
    EXPECT_NE(r.err.find(" would replace '" + c.output + "', which looks like a received log"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir), before);
  }

  // An ordinary earlier output is replaced as always; --force lets a log be replaced too.
  EXPECT_EQ(RunDecoder(dir, {"--quiet", "--no-report", "--csv", dir.Path("out.csv"), second}).exitCode, 0);
  EXPECT_TRUE(ReadBytes(dir.Path("out.csv")).starts_with("frame,time,"));
  const RunResult forced =
      RunDecoder(dir, {"--quiet", "--force", "--no-report", "--csv", dir.Path("fend.dat"), second});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // After the forced run, fend.dat holds the same CSV as out.csv, made from the same log.
  EXPECT_EQ(ReadBytes(dir.Path("fend.dat")), ReadBytes(dir.Path("out.csv")));
}

TEST_F(KorvanDecodeTest, InputsThatAreNotLogsAreToldWhatTheyLookLike) {
  // Two frames that are not the satellite's. The summary counts them as "2 frames of other
  // stations or noise".
  const std::string stray = encoder::StationFrame("APRS", "ZX1AB", 7, "!hello") + "\xC0 noise \xC0";
  // Each input starts with a header of another format before the same stray frames. The extra
  // arguments shape the suggested command: without --no-report the gzip hint names the report
  // beside the file, and with --no-report the hint carries that option.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> extraArgs;
    std::string warning;  // the line after the summary; empty: none
  } cases[] = {
      {"pass.kss.gz",
       "\x1F\x8B\x08\x00" + stray,
       {},
       "korvan-decode: '" + dir.Path("pass.kss.gz") + "' looks like gzip data, not a KISS log: compressed? try: zcat " +
           dir.Path("pass.kss.gz") + " | korvan-decode --report " + dir.Path("pass.tlm") + " -\n"},
      {"pass.xz",
       std::string("\xFD"
                   "7zXZ\0",
                   6) +
           stray,
       {"--no-report"},
       "korvan-decode: '" + dir.Path("pass.xz") + "' looks like xz data, not a KISS log: compressed? try: xzcat " +
           dir.Path("pass.xz") + " | korvan-decode --no-report -\n"},
      {"logs.zip",
       "PK\x03\x04" + stray,
       {"--no-report"},
       "looks like zip data, not a KISS log: compressed? try: unzip -p"},
      {"other.kss",
       stray,
       {"--no-report"},
       "korvan-decode: no frames of KORVAN-1 in '" + dir.Path("other.kss") +
           "' (2 frames of other stations or noise)\n"},
      {"mixed.kss", stray + encoder::TelemetryFrame({}), {"--no-report"}, ""},
      {"pass.wav",
       std::string("RIFF\x24\x10\x00\x00WAVEfmt ", 16) + stray,
       {"--no-report"},
       "korvan-decode: '" + dir.Path("pass.wav") +
           "' looks like RIFF/WAVE audio, not a KISS log: audio? play it to a TNC or soundcard modem"},
      {"history.db",
       std::string("SQLite format 3\0", 16) + stray,
       {"--no-report"},
       "korvan-decode: '" + dir.Path("history.db") +
           "' looks like an SQLite file (an archive?), not a KISS log: an archive is read with korvan-decode "
           "--archive " +
           dir.Path("history.db") + " --summary (or --export-csv OUT)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.extraArgs;
    args.push_back(dir.Write(c.name, c.bytes));
    // What is recognisably no log is refused before anything is written; --force decodes it,
    // and the same words follow its summary.
    const bool foreign = c.warning.find("looks like") != std::string::npos;
    if (foreign) {
      const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Root())) names.insert(e.path().filename());
        return names;
      };
      std::set<std::string> before = entries();
      const RunResult refused = RunDecoder(dir, args);
      EXPECT_EQ(refused.exitCode, 2);
      // Only up to the first newline, since the refusal continues that line with "; nothing was
      // written".
      const std::string hint = c.warning.substr(0, c.warning.find('\n'));
      EXPECT_NE(refused.err.find(hint), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find("; nothing was written (--force decodes it anyway)\n"), std::string::npos);
      std::set<std::string> after = entries();
      // captured.stdout and captured.stderr are added to both sets, so their creation by the run
      // does not count as a write.
      after.insert({"captured.stdout", "captured.stderr"});
      before.insert({"captured.stdout", "captured.stderr"});
      EXPECT_EQ(after, before) << "nothing was written";
      // --force is put first, so the next run decodes the same input.
      args.insert(args.begin(), "--force");
    }
    const RunResult r = RunDecoder(dir, args);
    // Even a forced foreign input ends with status 0.
    EXPECT_EQ(r.exitCode, 0) << "the status stays that of a pass";
    const std::size_t summaryEnd = r.err.find('\n');
    ASSERT_NE(summaryEnd, std::string::npos) << r.err;
    // The first line of standard error is the summary, before any warning.
    EXPECT_NE(r.err.substr(0, summaryEnd).find(" frames read, "), std::string::npos) << "the summary comes first";
    const std::string rest = r.err.substr(summaryEnd + 1);
    // mixed.kss holds a telemetry frame, so nothing follows its summary.
    if (c.warning.empty()) {
      EXPECT_EQ(rest, "");
    } else {
      EXPECT_NE(rest.find(c.warning), std::string::npos) << rest;
    }
    // The same arguments with --quiet must print nothing at all.
    args.insert(args.begin(), "--quiet");
    EXPECT_EQ(RunDecoder(dir, args).err, "") << "--quiet silences warnings too";
  }
}

// Standard input is looked at without taking a byte from it, whether a file or a pipe: a
// compressed one is refused before the report it names is written, a log is decoded whole.
TEST_F(KorvanDecodeTest, StandardInputThatIsNoLogIsRefusedBeforeItsReportIsWritten) {
  const std::string packed = dir.Write("pass.kss.gz", "\x1F\x8B\x08\x00" + log);
  const std::string fifo = dir.Path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs the decoder with the fifo as standard input while a thread writes bytes into it. The
  // writer is joined before the result is returned.
  const auto throughPipe = [&](const std::string& bytes, const std::vector<std::string>& args) {
    std::thread writer([&] {
      // Waits for the reader at most 10 s, so that a decoder that never starts cannot hang the test.
      for (int tries = 0; tries < 1000; ++tries) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          ::fcntl(fd, F_SETFL, 0);
          ::write(fd, bytes.data(), bytes.size());  // a refusal may close the pipe before it is all taken
          ::close(fd);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const RunResult r = RunDecoder(dir, args, fifo);
    writer.join();
    return r;
  };
  const std::string report = dir.Path("in.tlm");
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a file");
    const std::vector<std::string> args = {"--report", report, "-"};
    // The same refusal is expected whether standard input is a file or a pipe.
    const RunResult refused = pipe ? throughPipe(ReadBytes(packed), args) : RunDecoder(dir, args, packed);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err,
              "korvan-decode: standard input looks like gzip data, not a KISS log: compressed? unpack it with zcat on "
              "its way in; nothing was written (--force decodes it anyway)\n");
    // The report named by --report was not created.
    EXPECT_FALSE(std::filesystem::exists(report));
    // The real log then goes through the same path and must be decoded whole, with the same
    // summary as the file run.
    const RunResult decoded = pipe ? throughPipe(log, args) : RunDecoder(dir, args, logPath);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.err, Summary("report " + report));
    // Removing the report lets the next round check again that a refusal does not create it.
    ASSERT_EQ(::unlink(report.c_str()), 0);
  }
}

// Frames already in the pipe are decoded; then the decoder waits for more, and is interrupted.
TEST_F(KorvanDecodeTest, InterruptingAPassSaysHowFarItCameAndKeepsTheOutputs) {
  const std::string fifo = dir.Path("pass.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Starts the decoder in the background, with its standard output and standard error sent to
  // int.stdout and int.stderr.
  const pid_t pid = testing::StartDecoder({"--csv", dir.Path("out.csv"), "--report", dir.Path("out.tlm"), fifo},
                                          dir.Path("int.stdout"), dir.Path("int.stderr"));
  const int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for the decoder to open its end
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, log.data(), log.size()), static_cast<ssize_t>(log.size()));
  // FIONREAD on the writing end gives the bytes still in the pipe. It is polled every 10 ms for up
  // to 5 s, until the decoder has taken all of them.
  int unread = 1;
  for (int tries = 0; tries < 500 && unread > 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::ioctl(writer, FIONREAD, &unread), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the block read is decoded
  // Times from SIGINT to the decoder's exit, which must take under 1 s.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  ::close(writer);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "ends as an uncaught SIGINT would: " << status;
  const std::string err = ReadBytes(dir.Path("int.stderr"));
  // The last frame may still be open: the pass holds all but at most one of the telemetry frames.
  const int rows = static_cast<int>(CrLfLines(ReadBytes(dir.Path("out.csv"))).size()) - 1;
  EXPECT_GE(rows, totals.telemetry - 1);
  // The message gives the byte reached, here the whole log, and the range of frames written: 1–29
  // when 29 rows are in the CSV.
  EXPECT_NE(err.find("korvan-decode: '" + fifo + "': interrupted at byte " + std::to_string(log.size()) +
                     ": the report and CSV file hold telemetry frames 1\u2013" + std::to_string(rows) + "\n"),
            std::string::npos)
      << err;
  // The report agrees with the CSV: 3 lines plus 63 per row.
  EXPECT_EQ(static_cast<int>(CrLfLines(ReadBytes(dir.Path("out.tlm"))).size()), 3 + 63 * rows);
}

// Standard error on a terminal: the pass's progress is drawn in place, and wiped before the summary.
TEST_F(KorvanDecodeTest, ProgressIsShownOnATerminalOnly) {
  // Opens a pseudo-terminal. Its slave end becomes the decoder's standard error so it sees a
  // terminal, and what it draws is read back from the master.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const std::string fifo = dir.Path("slow.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "");
    std::vector<std::string> args{"--no-report", fifo};
    if (quiet) args.insert(args.begin(), "--quiet");
    // The third argument is where standard error goes: the terminal.
    const pid_t pid = testing::StartDecoder(args, dir.Path("tty.stdout"), terminal);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // Half now and half after the progress interval, so the second block finds it due.
    const std::size_t half = log.size() / 2;
    ASSERT_EQ(::write(writer, log.data(), half), static_cast<ssize_t>(half));
    // 400 ms between the two halves.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(::write(writer, log.data() + half, log.size() - half), static_cast<ssize_t>(log.size() - half));
    ::close(writer);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(testing::ExitCode(status), 0);

    std::string shown;
    char buffer[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<std::size_t>(got));
    if (quiet) {
      EXPECT_EQ(shown, "");
    } else {
      // A progress line starts with a carriage return and the path. The digits before the point
      // equal log.size() / 100000: a 345678-byte log shows "3.".
      EXPECT_NE(shown.find("\r" + fifo + ": " + std::to_string(log.size() / 100000) + "."), std::string::npos) << shown;
      // Each progress line ends with the erase-to-end-of-line sequence.
      EXPECT_NE(shown.find(" frames\x1B[K"), std::string::npos) << shown;
      // Before the summary the cursor returns to the line start and the line is erased, so the
      // summary does not share a line with leftover progress.
      EXPECT_NE(shown.find("\r\x1B[Kkorvan-decode: read as .kss log: "), std::string::npos) << shown;
    }
  }
  ::close(master);
}

TEST_F(KorvanDecodeTest, MessagesSpeakWithOneVoiceAndEscapeControlCharacters) {
  dir.Write("plain", "a file, not a folder");
  // A path containing an escape sequence, which must not reach standard error raw.
  const std::string coloured = dir.Path("\x1B[31mred.kss");
  // Each case expects one message. Control characters in paths are shown escaped: the escape
  // character as "\033" and a tab as "\t".
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{dir.Path("missing.kss")},
       "korvan-decode: cannot open log file '" + dir.Path("missing.kss") + "': No such file or directory\n"},
      {{"--report", dir.Path("plain/r.tlm"), logPath},
       "korvan-decode: cannot write the report '" + dir.Path("plain/r.tlm") + "': Not a directory\n"},
      {{"--no-report", "--csv", dir.Path("plain/c.csv"), logPath},
       "korvan-decode: cannot write the CSV file '" + dir.Path("plain/c.csv") + "': Not a directory\n"},
      {{coloured},
       "korvan-decode: cannot open log file '" + dir.Path("\\033[31mred.kss") + "': No such file or directory\n"},
      {{"--no-report", dir.Path("tab\there.kss")},
       "korvan-decode: cannot open log file '" + dir.Path("tab\\there.kss") + "': No such file or directory\n"},
      // Archive mode speaks with the same voice.
      {{"--archive", dir.Path("a.db"), coloured},
       "korvan-decode: cannot open log file '" + dir.Path("\\033[31mred.kss") +
           "': No such file or directory; nothing of it was archived\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunDecoder(dir, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // No raw escape character appears anywhere in standard error.
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << "no control character reaches the terminal";
    // Visits the start of each line. After each newline, the next line begins one character later.
    for (std::size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1) {
      EXPECT_EQ(r.err.compare(at, 15, "korvan-decode: "), 0) << r.err.substr(at);
      // The character after the prefix is not upper case, so every message starts in lower case.
      EXPECT_FALSE(std::isupper(static_cast<unsigned char>(r.err[at + 15]))) << r.err.substr(at);
    }
  }
}

TEST_F(KorvanDecodeTest, ShortOptionsAndAHintAtStandardInput) {
  // "-q" behaves like --quiet.
  const RunResult quiet = RunDecoder(dir, {"-q", "--no-report", logPath});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");

  const RunResult piped = RunDecoder(dir, {}, logPath);  // cat pass.kss | korvan-decode
  // No LOG while standard input holds a log: refused with status 2 and a hint to give "-".
  EXPECT_EQ(piped.exitCode, 2);
  EXPECT_EQ(piped.err,
            "korvan-decode: no LOG given; to decode standard input, give - as the LOG (with --report FILE or "
            "--no-report) (try --help)\n");
  EXPECT_EQ(RunDecoder(dir, {}).err, "korvan-decode: no LOG given (try --help)\n") << "standard input /dev/null";
}

}  // namespace
}  // namespace korvan::cli
