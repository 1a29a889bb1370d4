/*
 * Runs decode mode once the options are parsed. Each LOG is decoded in turn into one DecoderState,
 * with a ConsoleDisplay that counts bytes and frames and keeps bulletins. Reports go to a file, to
 * standard output, or nowhere. The CSV and bulletin outputs are shared by all logs through
 * RunOutput: each is opened when the first log that opens is written to, and finished after the
 * loop. All messages, summary lines and the progress line go to err. A stop request ends the run
 * after the pass it interrupted. The file also builds hints for LOGs that look like other formats.
 */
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
#include "cli/messages.h"
#include "cli/progress.h"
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
  // path is held by reference, so the string passed in (a field of Options) must outlive this
  // object.
  RunOutput(const std::string& path, std::string_view what, std::FILE* out, std::FILE* err)
      : path_(path), what_(what), out_(out), err_(err) {}
  ~RunOutput() {
    // Standard output belongs to the caller and is never closed here.
    if (file_ != nullptr && file_ != out_) std::fclose(file_);
  }
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;

  bool Wanted() const { return !path_.empty(); }
  bool Used() const { return file_ != nullptr; }
  // The file to write to, opened at the first call; null once it failed.
  std::FILE* File() {
    // Once opening or writing has failed, every later call returns null. Later logs then skip this
    // output without repeating the message.
    if (failed_ || file_ != nullptr) return failed_ ? nullptr : file_;
    // "-" means the caller's out stream. Any other path is opened with "wb", which empties an
    // existing file.
    file_ = path_ == kStdout ? out_ : std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      Tell(err_, "cannot write the " + what_ + " '" + path_ + "': " + std::strerror(errno));
      failed_ = true;
    }
    return file_;
  }
  // After a write: false (told once) when it failed.
  bool Check(bool written) {
    // The failure is reported through errno as it stands after the write. failed_ makes sure it is
    // reported only once.
    if (!written && !failed_) Fail(errno);
    return written;
  }
  // Ends the output; false when it or an earlier write failed.
  bool Finish() {
    // An output that was never opened counts as finished. An output that failed earlier returns
    // false again without a second message.
    if (file_ == nullptr || failed_) return !failed_;
    // Standard output is only flushed, and a file is closed. errno is saved at once, before Fail
    // or Tell can change it.
    const bool ok = file_ == out_ ? std::fflush(file_) == 0 : std::fclose(file_) == 0;
    const int error = errno;
    // Clearing file_ stops the destructor from closing the file a second time.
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
  // Only exactly 1 is singular: "1 frame", "0 frames", "2 frames".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The outputs this pass went into, for the statement after a read error: "the CSV file holds",
// "the report and CSV file hold".
std::string KeptOutputs(const Options& options, const PassResult& result) {
  std::vector<std::string> kept;
  // The report counts only when it was started and reported no error. The CSV and bulletin files
  // count whenever they were asked for.
  if (result.reportStarted && result.reportError.empty()) kept.emplace_back("report");
  if (!options.csvPath.empty()) kept.emplace_back("CSV file");
  if (!options.bulletinsPath.empty()) kept.emplace_back("bulletin file");
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // With three items, i = 1 adds ", " and i = 2 adds " and ", giving "the report, CSV file and
    // bulletin file hold".
    if (i > 0) text += i + 1 == kept.size() ? " and " : ", ";
    text += kept[i];
  }
  if (!text.empty()) text = "the " + text + (kept.size() == 1 ? " holds" : " hold");
  return text;
}

// The log's length, when it is a regular file.
std::optional<std::int64_t> LogSize(const std::string& log) {
  struct stat info {};
  // Standard input is checked through its descriptor, so a redirected file has a size. A pipe or
  // terminal gives none, and the progress and interruption texts then go without a total.
  const int got = log == kStdin ? ::fstat(STDIN_FILENO, &info) : ::stat(log.c_str(), &info);
  if (got != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

// "'pass.kss': interrupted at byte 1048576 of 5242880: the report and CSV file hold telemetry frames 1–310"
std::string InterruptedText(const std::string& name, std::int64_t bytes, std::optional<std::int64_t> size,
                            const std::string& kept, int frames) {
  std::string text = name + ": interrupted at byte " + std::to_string(bytes);
  if (size) text += " of " + std::to_string(*size);
  // With no outputs kept, only the count is given: "'a.kss': interrupted at byte 4096, after 3
  // telemetry frames".
  if (kept.empty()) return text + ", after " + Counted(frames, "telemetry frame", "telemetry frames");
  return text + ": " + kept +
         (frames == 0 ? " no telemetry frames" : " telemetry frames 1\u2013" + std::to_string(frames));
}

}  // namespace

std::string ForeignLogHint(const ForeignFormat& format, const std::string& log, const Options& options) {
  const std::string looks = " looks like " + std::string(format.name) + ", not a KISS log: ";
  const std::string named = (log == kStdin ? "standard input" : "'" + log + "'") + looks;
  // Audio and archive return their own advice. A compressed log falls through to the unpack
  // command built below.
  switch (format.kind) {
    case ForeignFormat::Kind::Audio:
      return named +
             "audio? play it to a TNC or soundcard modem and decode what it sends: korvan-decode "
             "--kiss-tcp HOST[:PORT] --record FILE.kiss";
    case ForeignFormat::Kind::Archive:
      // Standard input has no name to repeat, so the command shows FILE in its place.
      return named + "an archive is read with korvan-decode --archive " + (log == kStdin ? "FILE" : ShellWord(log)) +
             " --summary (or --export-csv OUT)";
    case ForeignFormat::Kind::Compressed:
      break;
  }
  // Standard input has no file to unpack, so the user is told to unpack it further up the pipe.
  if (log == kStdin) return named + "compressed? unpack it with " + std::string(format.unpack) + " on its way in";
  std::string unpacked = log;
  // Stripping the compression extension turns "pass.kss.gz" into "pass.kss". That name decides the
  // KISS mode and the derived report name in the suggested command.
  if (unpacked.ends_with(format.extension)) unpacked.resize(unpacked.size() - format.extension.size());
  // Standard input is read as a .kss log: a raw KISS log keeps its mode by name no more.
  std::string command = "korvan-decode";
  if (!options.mode && KissModeForPath(unpacked) == KissMode::RawKiss) command += " --raw-kiss";
  // The suggested command reads "-", which has no place beside it for a report. So the report
  // choice of this run is spelled out: the archive, the given report path, or a report named from
  // the unpacked log.
  if (options.Archive()) {
    command += " --archive " + ShellWord(options.archivePath);
    if (!options.station.empty()) command += " --station " + ShellWord(options.station);
  } else if (options.reportPath == kStdout) {
    command += " --report -";
  } else if (!options.reportPath.empty()) {
    command += " --report " + ShellWord(options.reportPath);
  } else if (!options.noReport) {
    command += " --report " + ShellWord(DeriveReportPath(unpacked));
  } else {
    command += " --no-report";
  }
  return named + "compressed? try: " + std::string(format.unpack) + " " + ShellWord(log) + " | " + command + " -";
}

std::optional<std::string> FindForeignLog(const Options& options) {
  // --force turns off the format check entirely.
  if (options.force) return std::nullopt;
  // In archive mode the archive's LOGs are checked instead of the decode LOGs. The first foreign
  // one ends the search.
  for (const std::string& log : options.Archive() ? options.archiveLogs : options.logPaths) {
    if (const ForeignFormat* format = log == kStdin ? ForeignFormatOfStandardInput() : ForeignFormatOfFile(log)) {
      return ForeignLogHint(*format, log, options) + "; nothing was written (--force " +
             (options.Archive() ? "archives" : "decodes") + " it anyway)";
    }
  }
  return std::nullopt;
}

std::string PassCounts(const PassStats& s, long long telemetryStored) {
  return Counted(s.framesRead, "frame read", "frames read") + ", " +
         Counted(telemetryStored, "telemetry frame stored", "telemetry frames stored") + ", " +
         Counted(s.timeFrames, "time frame", "time frames") + ", " + Counted(s.bulletins, "bulletin", "bulletins") +
         ", " + Counted(s.timestampFrames, "timestamp frame", "timestamp frames");
}

int RunDecode(const Options& options, std::FILE* out, std::FILE* err, const std::function<bool()>& stopRequested) {
  // One decoder state serves every LOG of the run.
  DecoderState state;
  TelemetryReport fileReport(state.Channels);
  StreamReport streamReport(state.Channels, out);
  ReportSink* report = nullptr;
  // "-" sends the report to out as a stream. Otherwise the file report is used, with reportPath as
  // given, unless --no-report.
  if (options.reportPath == kStdout) {
    report = &streamReport;
  } else if (!options.noReport) {
    fileReport.SetPathOverride(options.reportPath);
    report = &fileReport;
  }
  // With several logs, CSV rows are passed the log's path, and each log's bulletins are preceded
  // by a "==> LOG <==" line.
  const bool severalLogs = options.logPaths.size() > 1;
  RunOutput csv(options.csvPath, OutputOf(&Options::csvPath).role, out, err);
  RunOutput bulletins(options.bulletinsPath, OutputOf(&Options::bulletinsPath).role, out, err);
  // The progress line is drawn only when err is a terminal and --quiet was not given.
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
    // The progress object is destroyed before any message about this log is written.
    progress.reset();
    // A log that does not open touches no output. If every log fails this way, the CSV and
    // bulletin files are never created.
    if (!result.logOpened) {
      Tell(err, InOurVoice(result.logError));
      ok = false;
      continue;
    }
    // A log that stopped on a read error still writes its frames to the outputs, and the run still
    // fails.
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
        // csv.Used() was false only before the first log's rows, so the header is written once for
        // the whole run.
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
    // The partial-read note is given only when some output holds the frames read before the error.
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
      if (const ForeignFormat* format = ForeignFormatOf(display.Head())) {
        Tell(err, ForeignLogHint(*format, log, options));
      } else if (s.framesRead > 0 && s.satelliteFrames == 0 && !result.stopped) {
        Tell(err, "no frames of " + std::string(kSatellite) + " in " + name + " (" +
                      Counted(s.framesRead, "frame", "frames") + " of other stations or noise)");
      }
    }
    if (result.stopped) {
      std::string text = InterruptedText(name, display.BytesRead(), size, kept, state.Frames.FrameCount());
      // The addresses are compared, not the names, so a log listed twice is still placed correctly
      // against the last entry.
      if (&log != &options.logPaths.back()) text += "; the LOGs after it were not decoded";
      Tell(err, text);
      // The LOGs after an interrupted one are not decoded.
      break;
    }
  }
  // Each shared output is ended once, after every log has been written to it.
  ok &= csv.Finish();
  ok &= bulletins.Finish();
  // Flushing out makes a failed write of the stream report show in the exit status.
  if (options.reportPath == kStdout && std::fflush(out) != 0) ok = false;
  return ok ? kExitOk : kExitFailed;
}

}  // namespace korvan::cli
