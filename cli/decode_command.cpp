#include "cli/decode_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/console_display.h"
#include "decode/decode_pass.h"
#include "decode/file_io.h"
#include "report/csv_export.h"
#include "report/stream_report.h"
#include "report/telemetry_report.h"

namespace korvan::cli {
namespace {

// An output file (or standard output) that collects every pass of the run: opened when
// the first log has been decoded, so that a run whose logs all fail to open writes nothing.
class RunOutput {
 public:
  RunOutput(const std::string& path, const char* what, std::FILE* out, std::FILE* err)
      : path_(path), what_(what), out_(out), err_(err) {}
  ~RunOutput() {
    if (file_ != nullptr && file_ != out_) std::fclose(file_);
  }
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;

  bool Wanted() const { return !path_.empty(); }
  bool Used() const { return file_ != nullptr; }
  // The file to write to, opened at the first call; null once it failed.
  std::FILE* File() {
    if (failed_ || file_ != nullptr) return failed_ ? nullptr : file_;
    file_ = path_ == kStdout ? out_ : std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      std::fprintf(err_, "korvan-decode: cannot write the %s '%s': %s\n", what_, path_.c_str(), std::strerror(errno));
      failed_ = true;
    }
    return file_;
  }
  // After a write: false (told once) when it failed.
  bool Check(bool written) {
    if (!written && !failed_) Fail(errno);
    return written;
  }
  // Ends the output; false when it or an earlier write failed.
  bool Finish() {
    if (file_ == nullptr || failed_) return !failed_;
    const bool ok = file_ == out_ ? std::fflush(file_) == 0 : std::fclose(file_) == 0;
    const int error = errno;
    if (file_ != out_) file_ = nullptr;
    if (!ok) Fail(error);
    return ok;
  }

 private:
  void Fail(int error) {
    failed_ = true;
    if (path_ == kStdout) {
      std::fprintf(err_, "korvan-decode: cannot write the %s to standard output\n", what_);
    } else {
      std::fprintf(err_, "korvan-decode: error writing the %s '%s': %s\n", what_, path_.c_str(), std::strerror(error));
    }
  }
  const std::string& path_;
  const char* what_;
  std::FILE* out_;
  std::FILE* err_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// "1 frame" or "2 frames".
std::string Counted(long long n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The outputs this pass went into, for the statement after a read error: "the CSV file holds",
// "the report and CSV file hold".
std::string KeptOutputs(const Options& options, const PassResult& result) {
  std::vector<std::string> kept;
  if (result.reportStarted && result.reportError.empty()) kept.emplace_back("report");
  if (!options.csvPath.empty()) kept.emplace_back("CSV file");
  if (!options.bulletinsPath.empty()) kept.emplace_back("bulletin file");
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += i + 1 == kept.size() ? " and " : ", ";
    text += kept[i];
  }
  if (!text.empty()) text = "the " + text + (kept.size() == 1 ? " holds" : " hold");
  return text;
}

}  // namespace

std::string PassCounts(const PassStats& s, long long telemetryStored) {
  return Counted(s.framesRead, "frame read", "frames read") + ", " +
         Counted(telemetryStored, "telemetry frame stored", "telemetry frames stored") + ", " +
         Counted(s.timeFrames, "time frame", "time frames") + ", " + Counted(s.bulletins, "bulletin", "bulletins") +
         ", " + Counted(s.timestampFrames, "timestamp frame", "timestamp frames");
}

int RunDecode(const Options& options, std::FILE* out, std::FILE* err) {
  DecoderState state;
  TelemetryReport fileReport(state.Channels);
  StreamReport streamReport(state.Channels, out);
  ReportSink* report = nullptr;
  if (options.reportPath == kStdout) {
    report = &streamReport;
  } else if (!options.noReport) {
    fileReport.SetPathOverride(options.reportPath);
    report = &fileReport;
  }
  const bool severalLogs = options.logPaths.size() > 1;
  RunOutput csv(options.csvPath, "CSV file", out, err);
  RunOutput bulletins(options.bulletinsPath, "bulletin file", out, err);

  bool ok = true;
  for (const std::string& log : options.logPaths) {
    ConsoleDisplay display(bulletins.Wanted());
    const PassResult result = log == kStdin
                                  ? DecodeLogStream(state, display, report, STDIN_FILENO, log, options.mode)
                                  : DecodeLogFile(state, display, report, log, LogKinds::StreamsToo, options.mode);
    if (!result.logOpened) {
      std::fprintf(err, "korvan-decode: %s\n", result.logError.c_str());
      ok = false;
      continue;
    }
    const bool partlyRead = !result.logError.empty();
    if (partlyRead) {
      std::fprintf(err, "korvan-decode: %s\n", result.logError.c_str());
      ok = false;
    }
    if (!result.reportError.empty()) {
      std::fprintf(err, "korvan-decode: %s\n", result.reportError.c_str());
      ok = false;
    }
    if (csv.Wanted()) {
      const bool first = !csv.Used();
      if (std::FILE* file = csv.File()) {
        const std::string header = first ? CsvHeader(state.Channels, severalLogs) : std::string();
        ok &= csv.Check(std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                        WriteCsvRows(file, state.Frames, severalLogs ? &log : nullptr));
      } else {
        ok = false;
      }
    }
    if (bulletins.Wanted()) {
      if (std::FILE* file = bulletins.File()) {
        const std::string text = (severalLogs ? "==> " + log + " <==\n" : std::string()) + display.Bulletins();
        ok &= bulletins.Check(std::fwrite(text.data(), 1, text.size(), file) == text.size());
      } else {
        ok = false;
      }
    }
    if (partlyRead) {
      const std::string kept = KeptOutputs(options, result);
      if (!kept.empty()) {
        const std::string name = log == kStdin ? "standard input" : "'" + log + "'";
        std::fprintf(err, "korvan-decode: %s was read only up to that error: %s only the frames before it\n",
                     name.c_str(), kept.c_str());
      }
    }

    if (!options.quiet) {
      std::string reportText;
      if (report == nullptr) {
        reportText = "no report";
      } else if (!result.reportError.empty()) {
        reportText = "report failed";
      } else if (report == &streamReport) {
        reportText = "report on standard output";
      } else {
        reportText = "report " + fileReport.ReportPath();
      }
      const PassStats& s = result.stats;
      std::string line = "korvan-decode: ";
      if (severalLogs) line += log + ": ";
      if (partlyRead) line += "read only in part: ";
      line += "read as " + std::string(KissModeName(result.mode)) + ": ";
      if (s.framesRead == 0) {
        line += "no KISS frames found \u2014 is this a KISS log? (" + reportText + ")";
      } else {
        line += PassCounts(s, state.Frames.FrameCount()) + ", " + reportText;
      }
      line += '\n';
      std::fputs(line.c_str(), err);
    }
  }
  ok &= csv.Finish();
  ok &= bulletins.Finish();
  if (options.reportPath == kStdout && std::fflush(out) != 0) ok = false;
  return ok ? kExitOk : kExitFailed;
}

}  // namespace korvan::cli
