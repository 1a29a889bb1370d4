// Runs the built korvan-decode binary: exit codes, what goes where, what is never written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "tests/cli/decoder_process.h"
#include "tests/report/scratch_dir.h"
#include "tools/ax25_encoder.h"
#include "tools/sample_pass.h"

namespace korvan::cli {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::ScratchDir;

struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

RunResult RunDecoder(const ScratchDir& dir, const std::vector<std::string>& args) {
  const std::string outPath = dir.Path("captured.stdout"), errPath = dir.Path("captured.stderr");
  RunResult result;
  result.exitCode = testing::RunDecoderToEnd(args, outPath, errPath);
  result.out = ReadBytes(outPath);
  result.err = ReadBytes(errPath);
  return result;
}

std::vector<std::string> CsvLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "every row ends in CR LF";
  return lines;
}

class KorvanDecodeTest : public ::testing::Test {
 protected:
  KorvanDecodeTest() {
    sample::Options options;
    options.telemetryFrames = 30;
    totals = sample::Generate(options, [&](const sample::Frame& f) {
      log += f.kiss;
      if (f.kind == sample::FrameKind::Bulletin) bulletins += f.info + "\n";
    });
    logPath = dir.Write("pass.kss", log);
  }
  std::string Summary(const std::string& reportPart) const {
    return "korvan-decode: " + std::to_string(totals.frames) + " frames read, " + std::to_string(totals.telemetry) +
           " telemetry frames stored, " + std::to_string(totals.time) + " time frames, " +
           std::to_string(totals.bulletins) + " bulletins, " + reportPart + "\n";
  }

  ScratchDir dir;
  std::string log, bulletins, logPath;
  sample::Totals totals;
};

TEST_F(KorvanDecodeTest, DefaultRunWritesTheReportBesideTheLogAndASummary) {
  const RunResult r = RunDecoder(dir, {logPath});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Summary("report " + dir.Path("pass.tlm")));
  const std::string report = ReadBytes(dir.Path("pass.tlm"));
  EXPECT_EQ(CsvLines(report).size(), 3u + 63u * static_cast<unsigned>(totals.telemetry));
  EXPECT_EQ(ReadBytes(logPath), log);
}

TEST_F(KorvanDecodeTest, QuietAndNoReportLeaveNothingBehind) {
  const RunResult r = RunDecoder(dir, {"--quiet", "--no-report", logPath});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(dir.Path("pass.tlm")));

  EXPECT_EQ(RunDecoder(dir, {"--no-report", logPath}).err, Summary("no report"));
}

TEST_F(KorvanDecodeTest, HelpGoesToStandardOutput) {
  const RunResult r = RunDecoder(dir, {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Usage());
  EXPECT_EQ(r.err, "");
}

TEST_F(KorvanDecodeTest, BadArgumentsPrintUsageAndTouchNothing) {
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
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with("korvan-decode: ")) << r.err;
    EXPECT_NE(r.err.find(Usage()), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(dir.Path("pass.tlm")));
    EXPECT_FALSE(Exists(dir.Path("r.tlm")));
    EXPECT_EQ(ReadBytes(logPath), log);
  }
}

TEST_F(KorvanDecodeTest, LogThatCannotBeOpenedWritesNothing) {
  std::filesystem::create_directory(dir.Path("folder.kss"));
  for (const char* name : {"missing.kss", "folder.kss"}) {
    const std::string base = dir.Path(name).substr(0, dir.Path(name).size() - 4);
    const RunResult r = RunDecoder(dir, {"--csv", base + ".csv", "--bulletins", base + ".txt", dir.Path(name)});
    EXPECT_EQ(r.exitCode, 1) << name;
    EXPECT_NE(r.err.find("Cannot open log file '" + dir.Path(name) + "'"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("frames read"), std::string::npos) << "no summary";
    for (const char* ext : {".csv", ".txt", ".tlm"}) EXPECT_FALSE(Exists(base + ext)) << base + ext;
  }
}

TEST_F(KorvanDecodeTest, FailedReportStillWritesTheOtherOutputs) {
  dir.Write("plain", "x");
  const std::string report = dir.Path("plain/r.tlm");
  const RunResult r =
      RunDecoder(dir, {"--report", report, "--csv", dir.Path("out.csv"), "--bulletins", dir.Path("b.txt"), logPath});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "korvan-decode: Cannot write the report '" + report + "': Not a directory\n" + Summary("report failed"));
  EXPECT_EQ(CsvLines(ReadBytes(dir.Path("out.csv"))).size(), 1u + static_cast<unsigned>(totals.telemetry));
  EXPECT_EQ(ReadBytes(dir.Path("b.txt")), bulletins);
}

TEST_F(KorvanDecodeTest, LogNamedLikeItsReportIsNeverWrittenOver) {
  const std::string tlmLog = dir.Write("x.tlm", log);
  const RunResult r = RunDecoder(dir, {"--quiet", "--csv", dir.Path("x.csv"), tlmLog});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("would be the log itself"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(tlmLog), log);
  EXPECT_TRUE(Exists(dir.Path("x.csv")));
}

TEST_F(KorvanDecodeTest, CsvOnStandardOutputHasOneRowPerStoredFrame) {
  const RunResult r = RunDecoder(dir, {"--quiet", "--no-report", "--csv", "-", logPath});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = CsvLines(r.out);
  ASSERT_EQ(lines.size(), 1u + static_cast<unsigned>(totals.telemetry));
  EXPECT_TRUE(lines[0].starts_with("frame,time,satellite_time,0 RX D DISC (kHz),1 RX D S-Meter,")) << lines[0];
  for (std::size_t n = 1; n < lines.size(); ++n) {
    EXPECT_TRUE(lines[n].starts_with(std::to_string(n) + ",")) << lines[n];
    EXPECT_EQ(std::count(lines[n].begin(), lines[n].end(), ','), 61) << lines[n];
  }
  // The sample's first two frames come before its first clock.
  EXPECT_TRUE(lines[1].starts_with("1,,,"));
  EXPECT_TRUE(lines[3].starts_with("3,09:12:45,2027-05-03T09:12:45Z,")) << lines[3];
}

TEST_F(KorvanDecodeTest, BulletinsAndReportOnStandardOutputAreTheRawBytes) {
  const RunResult b = RunDecoder(dir, {"--quiet", "--no-report", "--bulletins", "-", logPath});
  EXPECT_EQ(b.exitCode, 0);
  EXPECT_EQ(b.out, bulletins);

  ASSERT_EQ(RunDecoder(dir, {"--quiet", logPath}).exitCode, 0);
  const RunResult r = RunDecoder(dir, {"--quiet", "--report", "-", logPath});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, ReadBytes(dir.Path("pass.tlm")));
}

}  // namespace
}  // namespace korvan::cli
