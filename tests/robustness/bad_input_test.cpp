// korvan-decode on logs and paths that are wrong in every way we could think of: it must finish,
// say what went wrong, exit as its help text documents, and change no file but its outputs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/robustness/byte_patterns.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using testing::AllByteValues;
using testing::ReadBytes;
using testing::Repeat;

using testing::kNobody;

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << path;
}

// Every entry below a folder with its contents (folders as "<dir>"), to see what a run touched.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    entries[relative] = entry.is_directory() ? "<dir>" : ReadBytes(entry.path());
  }
  return entries;
}

int CountRules(const std::string& report) {
  const std::string rule = "\r\n" + std::string(72, '-') + "\r\n";
  int count = 0;
  for (auto at = report.find(rule); at != std::string::npos; at = report.find(rule, at + 1)) ++count;
  return count;
}

struct RunResult {
  bool exited = false;  // false: killed by a signal (a crash)
  int status = -1;
  std::string err;
};

// Runs the korvan-decode at binary in cwd; as another user when asOther (so permission bits
// count for root too).
RunResult RunDecoder(const fs::path& binary, const std::vector<std::string>& args, const fs::path& cwd,
                     const fs::path& errFile, bool asOther) {
  testing::ChildPlace place{cwd.string(), std::nullopt};
  if (asOther) place.user = kNobody;
  const pid_t child =
      testing::StartProgram(binary.string(), args, "/dev/null", "/dev/null", errFile.string(), environ, place);
  RunResult result;
  int status = 0;
  if (child <= 0 || ::waitpid(child, &status, 0) != child) return result;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  result.err = ReadBytes(errFile);
  return result;
}

std::array<std::uint8_t, 59> Readings(int step) {
  std::array<std::uint8_t, 59> raw{};
  for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<std::uint8_t>(30 + 4 * k + 9 * step);
  return raw;
}

// A time frame and two telemetry frames.
std::string GoodLog() {
  return encoder::TimeFrame(encoder::ClockText("Clock. ", "Sun Mar 03", "04:05:06", "2024")) +
         encoder::TelemetryFrame(Readings(1)) + encoder::TelemetryFrame(Readings(2));
}

// Every byte value but FEND, 10 MiB of it.
std::string TenMegabytesWithoutFend() {
  std::string bytes = AllByteValues();
  bytes[0xC0] = '\xC1';
  return Repeat(bytes, 10 * 1024 * 1024 / 256);
}

struct BadInputCase {
  const char* name = "";
  std::function<void(const fs::path& dir)> setUp{};  // makes the case's files in its folder
  std::vector<std::string> args{};                   // relative to the case folder, where the tool runs
  int exitCode{};
  std::string message{};            // must appear on standard error
  std::set<std::string> outputs{};  // the only entries the run may create or change
  std::string report{};             // a report that must exist afterwards ...
  int blocks = 0;                   // ... with this many blocks
  std::string csv{};                // a CSV that must exist afterwards ...
  int csvRows = 0;                  // ... with this many rows, header included
  // Takes access away after the "before" snapshot. The run is then made as an unprivileged user
  // when the tests run as root, which ignores permission bits.
  std::function<void(const fs::path& dir)> lockUp{};
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

auto Log(const std::string& name, std::string bytes) {
  return [name, bytes](const fs::path& dir) { WriteFile(dir / name, bytes); };
}

template <typename... Steps>
auto All(Steps... steps) {
  return [=](const fs::path& dir) { (steps(dir), ...); };
}

auto Folder(const std::string& name) {
  return [name](const fs::path& dir) { fs::create_directories(dir / name); };
}

// The start of a 48 kHz mono WAVE file, as the generator writes it, and a little silence.
std::string WaveAudio() {
  return std::string("RIFF\x24\x10\x00\x00WAVEfmt ", 16) + std::string(16, '\x01') + "data" + std::string(64, '\0');
}

std::vector<BadInputCase> Cases() {
  const std::string good = GoodLog();
  const std::string cutTelemetry = encoder::TelemetryFrame(Readings(3));
  std::vector<BadInputCase> cases{
      {.name = "EmptyFile",
       .setUp = Log("log.kss", ""),
       .args = {"log.kss"},
       .exitCode = 0,
       .message = "no KISS frames found \u2014 is this a KISS log? (report log.tlm)",
       .outputs = {"log.tlm"},
       .report = "log.tlm"},
      {.name = "OnlyJunk",
       .setUp = Log("log.kss", Repeat("no frame here, only text and noise \x01\x02\xDB\xDC\x0A\r\n", 200)),
       .args = {"log.kss"},
       .exitCode = 0,
       .message = "no KISS frames found \u2014 is this a KISS log?",
       .outputs = {"log.tlm"},
       .report = "log.tlm"},
      {.name = "OneFend",
       .setUp = Log("log.kss", "\xC0"),
       .args = {"log.kss"},
       .exitCode = 0,
       .message = "no KISS frames found \u2014 is this a KISS log?",
       .outputs = {"log.tlm"},
       .report = "log.tlm"},
      {.name = "TenMegabytesWithoutFend",
       .setUp = Log("log.kss", TenMegabytesWithoutFend()),
       .args = {"--no-report", "log.kss"},
       .exitCode = 0,
       .message = "no KISS frames found \u2014 is this a KISS log?",
       .outputs = {}},
      {.name = "FrameOf100000Bytes",
       .setUp = Log("log.kss", "\xC0" + std::string(100000, 'z') + "\xC0" + GoodLog()),
       .args = {"log.kss"},
       .exitCode = 0,
       .message = "4 frames read, 2 telemetry frames stored",
       .outputs = {"log.tlm"},
       .report = "log.tlm",
       .blocks = 2},
      // FEND opens a frame in one repetition and closes it in the next: 1000 repetitions, 500 frames.
      {.name = "EveryByteValueRepeated",
       .setUp = Log("log.kss", Repeat(AllByteValues(), 1000)),
       .args = {"log.kss"},
       .exitCode = 0,
       .message = "500 frames read",
       .outputs = {"log.tlm"},
       .report = "log.tlm"},
      // The frame cut off after its FESC is still stored, as a record of its own.
      {.name = "EndsInsideAnEscape",
       .setUp = Log("log.kss", good + cutTelemetry.substr(0, cutTelemetry.size() - 1) + "\xDB"),
       .args = {"--csv", "out.csv", "log.kss"},
       .exitCode = 0,
       .message = "4 frames read, 3 telemetry frames stored",
       .outputs = {"log.tlm", "out.csv"},
       .report = "log.tlm",
       .blocks = 3,
       .csv = "out.csv",
       .csvRows = 4},
      {.name = "LogIsADirectory",
       .setUp = Folder("folder.kss"),
       .args = {"--csv", "out.csv", "folder.kss"},
       .exitCode = 1,
       .message = "folder.kss': Is a directory",
       .outputs = {}},
      {.name = "MissingLog",
       .setUp = Log("other.kss", good),
       .args = {"--csv", "out.csv", "absent.kss"},
       .exitCode = 1,
       .message = "absent.kss': No such file or directory",
       .outputs = {}},
      // The folder stays open to the unprivileged user, so a report wrongly written would show.
      {.name = "LogWithoutReadPermission",
       .setUp = Log("locked.kss", good),
       .args = {"locked.kss"},
       .exitCode = 1,
       .message = "locked.kss': Permission denied",
       .outputs = {},
       .lockUp =
           [](const fs::path& dir) {
             fs::permissions(dir / "locked.kss", fs::perms::none);
             fs::permissions(dir, fs::perms::all);
           }},
      // The report cannot be written, the pass still completes: the CSV holds both frames.
      {.name = "ReportLocationIsADirectory",
       .setUp = All(Log("log.kss", good), Folder("out.tlm")),
       .args = {"--report", "out.tlm", "--csv", "out.csv", "log.kss"},
       .exitCode = 1,
       .message = "cannot write the report 'out.tlm': Is a directory",
       .outputs = {"out.csv"},
       .csv = "out.csv",
       .csvRows = 3},
      {.name = "ReportUnderARegularFile",
       .setUp = All(Log("log.kss", good), Log("plain", "a file, not a folder")),
       .args = {"--report", "plain/x.tlm", "--csv", "out.csv", "log.kss"},
       .exitCode = 1,
       .message = "cannot write the report 'plain/x.tlm': Not a directory",
       .outputs = {"out.csv"},
       .csv = "out.csv",
       .csvRows = 3},
      // The derived report beside the log is taken by a folder, whose contents stay as they are.
      {.name = "DerivedReportIsADirectory",
       .setUp = All(Log("pass.kss", good), Log("pass.tlm/keep.txt", "kept")),
       .args = {"pass.kss"},
       .exitCode = 1,
       .message = "cannot write the report 'pass.tlm': Is a directory",
       .outputs = {}},
      {.name = "LogNamedLikeItsReport",
       .setUp = Log("pass.tlm", good),
       .args = {"pass.tlm"},
       .exitCode = 1,
       .message = "would be the log itself",
       .outputs = {}},
      {.name = "PathWithSpaces",
       .setUp = Log("my logs/orbit pass.kss", good),
       .args = {"my logs/orbit pass.kss"},
       .exitCode = 0,
       .message = "3 frames read, 2 telemetry frames stored",
       .outputs = {"my logs/orbit pass.tlm"},
       .report = "my logs/orbit pass.tlm",
       .blocks = 2},
      {.name = "PathWithNonAsciiCharacters",
       .setUp = Log("Bodenstation Z\xC3\xBCrich/\xC3\x98rsted-\xE2\x84\x96"
                    "1.kss",
                    good),
       .args = {"Bodenstation Z\xC3\xBCrich/\xC3\x98rsted-\xE2\x84\x96"
                "1.kss"},
       .exitCode = 0,
       .message = "2 telemetry frames stored",
       .outputs = {"Bodenstation Z\xC3\xBCrich/\xC3\x98rsted-\xE2\x84\x96"
                   "1.tlm"},
       .report = "Bodenstation Z\xC3\xBCrich/\xC3\x98rsted-\xE2\x84\x96"
                 "1.tlm",
       .blocks = 2},
      // Only the last extension is replaced; the dots of the folders stay.
      {.name = "PathWithSeveralDots",
       .setUp = Log("logs.v2/orbit.2024.03.03.kss", good),
       .args = {"logs.v2/orbit.2024.03.03.kss"},
       .exitCode = 0,
       .message = "2 telemetry frames stored",
       .outputs = {"logs.v2/orbit.2024.03.03.tlm"},
       .report = "logs.v2/orbit.2024.03.03.tlm",
       .blocks = 2},
      // Hidden logs keep their names: one report each, none of them ".tlm".
      {.name = "HiddenLogs",
       .setUp = All(Log(".a.kss", good), Log(".kss", good)),
       .args = {".a.kss", ".kss"},
       .exitCode = 0,
       .message = "korvan-decode: .kss: read as .kss log: 3 frames read, 2 telemetry frames stored",
       .outputs = {".a.tlm", ".kss.tlm"},
       .report = ".kss.tlm",
       .blocks = 2},
      // Recognisably no KISS log: refused before a report beside it is replaced, unless forced.
      {.name = "AudioBesideTheLogOfItsPass",
       .setUp = All(Log("pass.kss", good), Log("pass.tlm", "the report of pass.kss"), Log("pass.wav", WaveAudio())),
       .args = {"pass.wav"},
       .exitCode = 2,
       .message = "'pass.wav' looks like RIFF/WAVE audio, not a KISS log",
       .outputs = {}},
      {.name = "CompressedLog",
       .setUp = Log("pass.kss.gz", "\x1F\x8B\x08\x00" + good),
       .args = {"--csv", "out.csv", "pass.kss.gz"},
       .exitCode = 2,
       .message = "compressed? try: zcat pass.kss.gz | korvan-decode --report pass.tlm -; nothing was written",
       .outputs = {}},
      {.name = "CompressedLogForced",
       .setUp = Log("pass.kss.gz", "\x1F\x8B\x08\x00" + good),
       .args = {"--force", "pass.kss.gz"},
       .exitCode = 0,
       .message = "looks like gzip data, not a KISS log",
       .outputs = {"pass.kss.tlm"},
       .report = "pass.kss.tlm",
       .blocks = 2},
      {.name = "ArchiveOfACompressedLog",
       .setUp = Log("pass.kss.gz", "\x1F\x8B\x08\x00" + good),
       .args = {"--archive", "h.db", "pass.kss.gz"},
       .exitCode = 2,
       .message = "try: zcat pass.kss.gz | korvan-decode --archive h.db -; nothing was written",
       .outputs = {}},
      {.name = "ArchiveOfAudio",
       .setUp = Log("pass.wav", WaveAudio()),
       .args = {"--archive", "h.db", "pass.wav"},
       .exitCode = 2,
       .message = "looks like RIFF/WAVE audio",
       .outputs = {}},
      // A report goes only beside a regular file: a device or a descriptor's name has no place
      // for one, as standard input has none (a named pipe: korvan_decode_test).
      {.name = "LogIsADevice",
       .setUp = Log("other.kss", good),
       .args = {"/dev/null"},
       .exitCode = 2,
       .message = "'/dev/null' is a device",
       .outputs = {}},
      {.name = "LogIsStandardInputByName",
       .setUp = Log("other.kss", good),
       .args = {"/dev/stdin"},
       .exitCode = 2,
       .message = "'/dev/stdin' names an open descriptor",
       .outputs = {}},
      {.name = "DeviceWithAReportGiven",
       .setUp = Log("other.kss", good),
       .args = {"--report", "null.tlm", "/dev/null"},
       .exitCode = 0,
       .message = "no KISS frames found",
       .outputs = {"null.tlm"},
       .report = "null.tlm"},
      {.name = "FolderWithLeadingDot",
       .setUp = Log(".captures/pass", good),
       .args = {"./.captures/pass"},
       .exitCode = 0,
       .message = "2 telemetry frames stored",
       .outputs = {".captures/pass.tlm"},
       .report = ".captures/pass.tlm",
       .blocks = 2},
  };
  return cases;
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvan-bad-input-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    dir_ = root_ / "case";
    fs::create_directory(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;  // the case folder and, beside it, the captured standard error
  fs::path dir_;
};

TEST_P(BadInput, FinishesWithTheDocumentedOutcomeAndTouchesOnlyItsOutputs) {
  const BadInputCase& c = GetParam();
  c.setUp(dir_);
  const auto before = Snapshot(dir_);
  if (c.lockUp) c.lockUp(dir_);

  const bool asOther = c.lockUp && ::geteuid() == 0;
  // The other user may not be able to reach the build folder (a checkout under a private
  // folder): it runs a copy of the program placed beside the case folder, which it can reach.
  fs::path binary = KORVAN_DECODE_BINARY;
  if (asOther) {
    binary = root_ / "korvan-decode";
    fs::copy_file(KORVAN_DECODE_BINARY, binary);
    fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  std::set<std::string> devicesWithReports;  // left by someone else before: not this run's
  for (const std::string& arg : c.args) {
    if (arg.starts_with("/dev/") && fs::exists(arg + ".tlm")) devicesWithReports.insert(arg);
  }
  const RunResult run = RunDecoder(binary, c.args, dir_, root_ / "stderr.txt", asOther);
  if (asOther && run.exited && run.status == 126) GTEST_SKIP() << "cannot switch to an unprivileged user here";

  ASSERT_TRUE(run.exited) << "killed by signal " << run.status << "\n" << run.err;
  EXPECT_EQ(run.status, c.exitCode) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in:\n" << run.err;

  // Give back the access this case took away, to compare what is there.
  if (c.lockUp) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
  const auto after = Snapshot(dir_);
  for (const auto& [path, contents] : before) {
    if (c.outputs.count(path) != 0) continue;
    const auto now = after.find(path);
    ASSERT_NE(now, after.end()) << path << " was removed";
    EXPECT_TRUE(now->second == contents) << path << " was changed";
  }
  for (const auto& [path, contents] : after) {
    EXPECT_TRUE(before.count(path) != 0 || c.outputs.count(path) != 0) << path << " was created";
  }
  // A device's folder is no place for a report (root could create one there).
  for (const std::string& arg : c.args) {
    if (arg.starts_with("/dev/") && devicesWithReports.count(arg) == 0) {
      EXPECT_FALSE(fs::exists(arg + ".tlm")) << arg << ".tlm was created";
    }
  }

  if (!c.report.empty()) {
    ASSERT_TRUE(fs::is_regular_file(dir_ / c.report)) << c.report;
    const std::string report = ReadBytes(dir_ / c.report);
    EXPECT_EQ(report.rfind("KORVAN Telemetry Decoder", 0), 0u);
    EXPECT_EQ(CountRules(report), c.blocks);
  }
  if (!c.csv.empty()) {
    const std::string csv = ReadBytes(dir_ / c.csv);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), c.csvRows) << csv.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, BadInput, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvan
