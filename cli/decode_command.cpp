#include "cli/decode_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_display.h"
#include "cli/csv_export.h"
#include "cli/messages.h"
#include "cli/progress.h"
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
    error = "cannot write the report to standard output";
    return false;
  }
  const ChannelTable& channels_;
  std::FILE* file_;
};

// An output file (or standard output) that collects every pass of the run: opened when
// the first log has been decoded, so that a run whose logs all fail to open writes nothing.
class RunOutput {
 public:
  RunOutput(const std::string& path, std::string_view what, std::FILE* out, std::FILE* err)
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
      Tell(err_, "cannot write the " + what_ + " '" + path_ + "': " + std::strerror(errno));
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
      Tell(err_, "cannot write the " + what_ + " to standard output");
    } else {
      Tell(err_, "error writing the " + what_ + " '" + path_ + "': " + std::strerror(error));
    }
  }
  const std::string& path_;
  std::string what_;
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

// What compressed data looks like at its start, and the program that unpacks it to standard output.
struct Packing {
  std::string_view name, magic, unpack, extension;
};
constexpr Packing kPackings[] = {
    {"gzip", "\x1F\x8B", "zcat", ".gz"},
    {"xz",
     std::string_view("\xFD"
                      "7zXZ\0",
                      6),
     "xzcat", ".xz"},
    {"bzip2", "BZh", "bzcat", ".bz2"},
    {"zstd", "\x28\xB5\x2F\xFD", "zstdcat", ".zst"},
    {"zip", "PK\x03\x04", "unzip -p", ".zip"},
};

const Packing* PackingOf(std::span<const std::uint8_t> head) {
  const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
  for (const Packing& packing : kPackings) {
    if (bytes.starts_with(packing.magic)) return &packing;
  }
  return nullptr;
}

// "'pass.kss.gz' looks like gzip data, not a KISS log: compressed? try: zcat pass.kss.gz | korvan-decode --report
// pass.tlm -"
std::string CompressedWarning(const Packing& packing, const std::string& log, const Options& options) {
  if (log == kStdin) {
    return "standard input looks like " + std::string(packing.name) +
           " data, not a KISS log: compressed? unpack it with " + std::string(packing.unpack) + " on its way in";
  }
  std::string report = "--no-report";
  if (options.reportPath == kStdout) {
    report = "--report -";
  } else if (!options.reportPath.empty()) {
    report = "--report " + ShellWord(options.reportPath);
  } else if (!options.noReport) {
    std::string unpacked = log;
    if (unpacked.ends_with(packing.extension)) unpacked.resize(unpacked.size() - packing.extension.size());
    report = "--report " + ShellWord(DeriveReportPath(unpacked));
  }
  return "'" + log + "' looks like " + std::string(packing.name) +
         " data, not a KISS log: compressed? try: " + std::string(packing.unpack) + " " + ShellWord(log) +
         " | korvan-decode " + report + " -";
}

// The log's length, when it is a regular file.
std::optional<std::int64_t> LogSize(const std::string& log) {
  struct stat info {};
  const int got = log == kStdin ? ::fstat(STDIN_FILENO, &info) : ::stat(log.c_str(), &info);
  if (got != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

// "'pass.kss': interrupted at byte 1048576 of 5242880: the report and CSV file hold telemetry frames 1–310"
std::string InterruptedText(const std::string& name, std::int64_t bytes, std::optional<std::int64_t> size,
                            const std::string& kept, int frames) {
  std::string text = name + ": interrupted at byte " + std::to_string(bytes);
  if (size) text += " of " + std::to_string(*size);
  if (kept.empty()) return text + ", after " + Counted(frames, "telemetry frame", "telemetry frames");
  return text + ": " + kept +
         (frames == 0 ? " no telemetry frames" : " telemetry frames 1\u2013" + std::to_string(frames));
}

}  // namespace

std::string PassCounts(const PassStats& s, long long telemetryStored) {
  return Counted(s.framesRead, "frame read", "frames read") + ", " +
         Counted(telemetryStored, "telemetry frame stored", "telemetry frames stored") + ", " +
         Counted(s.timeFrames, "time frame", "time frames") + ", " + Counted(s.bulletins, "bulletin", "bulletins") +
         ", " + Counted(s.timestampFrames, "timestamp frame", "timestamp frames");
}

int RunDecode(const Options& options, std::FILE* out, std::FILE* err, const std::function<bool()>& stopRequested) {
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
  RunOutput csv(options.csvPath, OutputOf(&Options::csvPath).role, out, err);
  RunOutput bulletins(options.bulletinsPath, OutputOf(&Options::bulletinsPath).role, out, err);
  const bool showProgress = !options.quiet && ::isatty(::fileno(err)) == 1;

  bool ok = true;
  for (const std::string& log : options.logPaths) {
    const std::string name = log == kStdin ? "standard input" : "'" + log + "'";
    const std::optional<std::int64_t> size = LogSize(log);
    std::unique_ptr<ProgressLine> progress;
    if (showProgress) progress = std::make_unique<ProgressLine>(err, log == kStdin ? "standard input" : log, size);
    ConsoleDisplay display(bulletins.Wanted(), stopRequested, progress.get());
    const PassResult result = log == kStdin
                                  ? DecodeLogStream(state, display, report, STDIN_FILENO, log, options.mode)
                                  : DecodeLogFile(state, display, report, log, LogKinds::StreamsToo, options.mode);
    progress.reset();
    if (!result.logOpened) {
      Tell(err, InOurVoice(result.logError));
      ok = false;
      continue;
    }
    const bool partlyRead = !result.logError.empty();
    if (partlyRead) {
      Tell(err, InOurVoice(result.logError));
      ok = false;
    }
    if (!result.reportError.empty()) {
      Tell(err, InOurVoice(result.reportError));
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
    const std::string kept = KeptOutputs(options, result);
    if (partlyRead && !kept.empty()) {
      Tell(err, name + " was read only up to that error: " + kept + " only the frames before it");
    }

    const PassStats& s = result.stats;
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
      std::string line;
      if (severalLogs) line += log + ": ";
      if (partlyRead) line += "read only in part: ";
      if (result.stopped) line += "interrupted: ";
      line += "read as " + std::string(KissModeName(result.mode)) + ": ";
      if (s.framesRead == 0) {
        line += "no KISS frames found \u2014 is this a KISS log? (" + reportText + ")";
      } else {
        line += PassCounts(s, state.Frames.FrameCount()) + ", " + reportText;
      }
      Tell(err, line);
      // A log of something else decodes to a few stray frames: say what it looks like.
      if (const Packing* packing = PackingOf(display.Head())) {
        Tell(err, CompressedWarning(*packing, log, options));
      } else if (s.framesRead > 0 && s.satelliteFrames == 0 && !result.stopped) {
        Tell(err, "no frames of " + std::string(kSatellite) + " in " + name + " (" +
                      Counted(s.framesRead, "frame", "frames") + " of other stations or noise)");
      }
    }
    if (result.stopped) {
      std::string text = InterruptedText(name, display.BytesRead(), size, kept, state.Frames.FrameCount());
      if (&log != &options.logPaths.back()) text += "; the LOGs after it were not decoded";
      Tell(err, text);
      break;
    }
  }
  ok &= csv.Finish();
  ok &= bulletins.Finish();
  if (options.reportPath == kStdout && std::fflush(out) != 0) ok = false;
  return ok ? kExitOk : kExitFailed;
}

}  // namespace korvan::cli
