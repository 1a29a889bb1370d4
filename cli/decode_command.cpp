#include "cli/decode_command.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/console_display.h"
#include "cli/csv_export.h"
#include "decode/decode_pass.h"
#include "decode/file_io.h"
#include "report/telemetry_report.h"

namespace korvan::cli {
namespace {

// The report on standard output: same bytes as the file, written as the pass goes.
class StreamReport : public ReportSink {
 public:
  StreamReport(const ChannelTable& channels, std::FILE* file) : channels_(channels), file_(file) {}
  bool ReportSwitchOn() const override { return true; }
  bool StartReport(const std::string&, std::string& error) override { return Write(ReportHeader(), error); }
  bool AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText, std::string& error) override {
    return Write(ReportBlock(channels_, record, lastTimeText), error);
  }

 private:
  bool Write(const std::string& text, std::string& error) {
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return true;
    error = "Cannot write the report to standard output";
    return false;
  }
  const ChannelTable& channels_;
  std::FILE* file_;
};

// Writes one output file (or standard output); false with a message on err when it cannot.
template <typename WriteFn>
bool WriteOutput(const std::string& path, std::FILE* out, std::FILE* err, const char* what, WriteFn write) {
  if (path == kStdout) {
    if (write(out) && std::fflush(out) == 0) return true;
    std::fprintf(err, "korvan-decode: cannot write the %s to standard output\n", what);
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(err, "korvan-decode: cannot write the %s '%s': %s\n", what, path.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = write(file);
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  std::fprintf(err, "korvan-decode: error writing the %s '%s'\n", what, path.c_str());
  return false;
}

}  // namespace

int RunDecode(const Options& options, std::FILE* out, std::FILE* err) {
  // The outputs other than the report are written only after the pass; none may replace the log.
  for (const std::string* path : {&options.csvPath, &options.bulletinsPath}) {
    if (!path->empty() && *path != kStdout && SameFile(*path, options.logPath)) {
      std::fprintf(err, "korvan-decode: '%s' is the log itself; it is never written over\n", path->c_str());
      std::fwrite(Usage().data(), 1, Usage().size(), err);
      return kExitUsage;
    }
  }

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
  ConsoleDisplay display(!options.bulletinsPath.empty());

  const PassResult result = DecodeLogFile(state, display, report, options.logPath, options.mode);
  if (!result.logOpened) {
    std::fprintf(err, "korvan-decode: %s\n", result.logError.c_str());
    return kExitFailed;
  }

  bool ok = true;
  if (!result.logError.empty()) {
    std::fprintf(err, "korvan-decode: %s\n", result.logError.c_str());
    ok = false;
  }
  if (!result.reportError.empty()) {
    std::fprintf(err, "korvan-decode: %s\n", result.reportError.c_str());
    ok = false;
  }
  if (!options.csvPath.empty()) {
    ok &= WriteOutput(options.csvPath, out, err, "CSV file",
                      [&](std::FILE* f) { return WriteCsv(f, state.Channels, state.Frames); });
  }
  if (!options.bulletinsPath.empty()) {
    ok &= WriteOutput(options.bulletinsPath, out, err, "bulletin file", [&](std::FILE* f) {
      const std::string& text = display.Bulletins();
      return std::fwrite(text.data(), 1, text.size(), f) == text.size();
    });
  }
  if (options.reportPath == kStdout && std::fflush(out) != 0) ok = false;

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
    std::fprintf(err,
                 "korvan-decode: read as %s: %lld frames read, %d telemetry frames stored, %d time frames, %d "
                 "bulletins, %lld timestamp frames, %s\n",
                 std::string(KissModeName(result.mode)).c_str(), static_cast<long long>(s.framesRead),
                 state.Frames.FrameCount(), s.timeFrames, s.bulletins, static_cast<long long>(s.timestampFrames),
                 reportText.c_str());
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace korvan::cli
