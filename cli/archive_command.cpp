/*
 * Runs the archive side of the command line. CheckArchiveOptions accepts a set of options only
 * when it names exactly one mode, and RunArchive then sends it to Init, Summary, Export, Copy or
 * Import. Each of those opens the store through archive::OpenArchive in its own mode, passes any
 * ArchiveError text to Tell and returns an exit code. Channel selections by number, range or name
 * go through ParseChannelList, first during validation and again during export. Standard input is
 * copied to an unlinked temporary file before any archive is opened, so an import can read it more
 * than once.
 */
#include "cli/archive_command.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "archive/copy.h"
#include "archive/import.h"
#include "archive/store.h"
#include "cli/decode_command.h"
#include "cli/messages.h"
#include "decode/file_io.h"
#include "decode/satellite_time.h"
#include "decode/telemetry.h"
#include "decode/typed_time.h"
#include "report/csv_export.h"

namespace korvan::cli {

namespace {

// Channel k by its name as the window shows it (without the padding), or by its line as
// --list-channels prints it ("47 Battery 1 Temp (°C)"), with or without the number; in any
// letter case, spaces around it ignored.
std::optional<int> ChannelNamed(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // A fresh table on every call, so ParseChannelList builds one for each comma-separated item it
  // tries as a name.
  ChannelTable channels;
  InitChannels(channels);
  // Lowercases ASCII only. Other bytes, such as the UTF-8 of "°", must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The length test comes first, so std::equal never reads past the end of name.
  const auto same = [&](std::string_view own) {
    return own.size() == name.size() &&
           std::equal(own.begin(), own.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); });
  };
  for (int k = 0; k < kChannelCount; ++k) {
    const std::string& padded = channels[static_cast<std::size_t>(k)].name;
    const std::string listed = CsvChannelColumn(channels, k);
    // "47 Battery 1 Temp (°C)" becomes "Battery 1 Temp (°C)". With no space, find gives npos, npos
    // + 1 wraps to 0, and the whole line is kept.
    const std::string_view unnumbered = std::string_view(listed).substr(listed.find(' ') + 1);
    // The padded name loses its trailing spaces, so "Battery 1 Temp" plus padding matches its
    // trimmed form.
    if (same(std::string_view(padded).substr(0, padded.find_last_not_of(' ') + 1)) || same(listed) ||
        same(unnumbered)) {
      // Channels are tried in order, so the lowest matching number wins.
      return k;
    }
  }
  return std::nullopt;
}

}  // namespace

// Items are split at commas, and each is a channel name, a number N or a range N-M. Order and
// duplicates are kept, so "3,1,1" gives 3, 1, 1. Any bad item rejects the whole list.
std::optional<std::vector<int>> ParseChannelList(std::string_view text) {
  std::vector<int> channels;
  // Only a whole digit string in [0, kChannelCount) passes. "7x", "" and " 5" fail because
  // from_chars neither skips spaces nor allows trailing text. Spaces are ignored around names but
  // not around numbers.
  const auto number = [](std::string_view digits) -> std::optional<int> {
    int value = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0 ||
        value >= kChannelCount) {
      return std::nullopt;
    }
    return value;
  };
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // A name first: some hold a dash ("RX D S-Meter").
    if (const std::optional<int> named = ChannelNamed(item)) {
      channels.push_back(*named);
    } else {
      // The item is split at its first dash. "30-31" pushes 30 and 31, and "5" with no dash uses 5
      // as both ends.
      const std::size_t dash = item.find('-');
      const auto first = number(item.substr(0, dash));
      const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
      // "31-30", "20-" (empty tail) and "-3" (empty head) all fail here.
      if (!first || !last || *last < *first) return std::nullopt;
      for (int k = *first; k <= *last; ++k) channels.push_back(k);
    }
    if (comma == std::string_view::npos) break;
    // A trailing comma leaves an empty last item, which fails unless a channel matches it by name.
    text.remove_prefix(comma + 1);
  }
  return channels;
}

// Prints one line per channel in the same form that ChannelNamed accepts as a name.
std::string ChannelListText() {
  ChannelTable channels;
  InitChannels(channels);
  std::string text;
  for (int k = 0; k < kChannelCount; ++k) text += CsvChannelColumn(channels, k) + "\n";
  return text;
}

// Returns an empty string when the options are usable, otherwise the message to show.
std::string CheckArchiveOptions(const Options& options, const std::vector<std::string>& logs) {
  if (options.archivePath == kStdout) return "the archive must be a file, not standard output";
  if (options.copyTo == kStdout)
    return "--copy-to needs an archive, a file or a postgresql:// URI, not standard output";
  // Each mode adds one. For example, LOGs together with --summary give 2 and are refused below.
  const int modes = (logs.empty() ? 0 : 1) + (options.Live() ? 1 : 0) + (options.exportCsvPath.empty() ? 0 : 1) +
                    (options.summary ? 1 : 0) + (options.archiveInit ? 1 : 0) + (options.copyTo.empty() ? 0 : 1);
  if (modes == 0) {
    return "--archive FILE needs LOGs to import, --kiss-tcp, --export-csv OUT, --summary, --copy-to DEST or --init";
  }
  if (modes > 1) {
    return "--archive FILE takes one of: LOGs, --kiss-tcp, --export-csv OUT, --summary, --copy-to DEST, --init";
  }
  // Report, CSV and bulletin outputs exist only in live mode.
  if (!options.Live() && (!options.reportPath.empty() || !options.csvPath.empty() || !options.bulletinsPath.empty())) {
    return "--archive FILE without --kiss-tcp writes only the archive: --report, --csv and "
           "--bulletins do not apply";
  }
  if (!options.station.empty() && logs.empty() && !options.Live()) {
    return "--station goes with LOGs to import or --kiss-tcp";
  }
  if (options.exportCsvPath.empty() && !options.channelList.empty()) return "--channels goes with --export-csv";
  if (options.exportCsvPath.empty() && !options.summary && (!options.fromTime.empty() || !options.toTime.empty())) {
    return "--from and --to go with --export-csv or --summary";
  }
  // Walks pointers so the message can tell whether --from or --to was wrong.
  for (const std::string* time : {&options.fromTime, &options.toTime}) {
    if (time->empty()) continue;
    const TypedTime typed = ParseTypedTime(*time);
    if (!typed.instant) return (time == &options.fromTime ? "--from: " : "--to: ") + typed.error;
    // Bounds a typed instant to the range an archive can store, so RangeOf later works only with
    // valid instants.
    if (const UnixSeconds t = *typed.instant; t < archive::kEarliestInstant || t > archive::kLatestInstant) {
      return "'" + *time + "' lies outside the instants an archive holds (" + IsoDate(archive::kEarliestInstant) +
             " to " + IsoDate(archive::kLatestInstant) + ")";
    }
  }
  // Once this check passes, WriteExport dereferences ParseChannelList's result without testing it.
  if (!options.channelList.empty() && !ParseChannelList(options.channelList)) {
    return "--channels needs channel numbers 0 to 58, ranges such as 20,22,30-31 or names such as \"Battery 1 "
           "Temp\" (see --list-channels), not '" +
           options.channelList + "'";
  }
  return {};
}

namespace {

// Standard input copied into a file of its own, unlinked at once: an import reads its log twice
// (its digest, then its pass). path names the open copy; empty, with error told, when it failed.
class StandardInputCopy {
 public:
  // mkstemp writes the unique name into pattern, and that name is unlinked at once. The data then
  // lives only as long as fd_ does, even on the early returns below.
  explicit StandardInputCopy(std::FILE* err) {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvan-stdin-XXXXXX").string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
      Tell(err, "cannot keep standard input for the archive: " + std::string(std::strerror(errno)));
      return;
    }
    ::unlink(pattern.c_str());
    std::vector<char> block(256 * 1024);
    for (;;) {
      // A read cut short by a signal (EINTR) is retried. A return of 0 means end of input.
      const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        Tell(err,
             "error reading standard input: " + std::string(std::strerror(errno)) + "; nothing of it was archived");
        return;
      }
      if (got == 0) break;
      // A short write counts as failure, and the errno set by that write goes into the message.
      if (WriteAll(fd_, std::string_view(block.data(), static_cast<std::size_t>(got))) !=
          static_cast<std::size_t>(got)) {
        Tell(err, "cannot keep standard input for the archive: " + std::string(std::strerror(errno)));
        return;
      }
    }
    // Set only after the whole copy succeeded, so an empty path means failure. The path names the
    // open descriptor through Linux's /proc.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~StandardInputCopy() {
    if (fd_ >= 0) ::close(fd_);
  }
  StandardInputCopy(const StandardInputCopy&) = delete;
  StandardInputCopy& operator=(const StandardInputCopy&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// How the archive names a log in messages and in its logs.
std::string LogName(const std::string& log) { return log == kStdin ? "standard input" : "'" + log + "'"; }

// Checks every log first, copies standard input, opens the archive in BulkLoad mode, then imports
// each log in turn. It keeps going after a failed log but returns kExitFailed if any failed. If
// standard input is listed twice, both imports read the one copy.
int Import(const Options& options, std::FILE* err) {
  for (const std::string& log : options.archiveLogs) {
    if (log != kStdin && SameFile(log, options.archivePath)) {
      Tell(err, "'" + log + "' is the archive itself, not a log");
      return kExitUsage;
    }
  }
  // Standard input is read before the archive is opened: a pipe's writer must not wait on the archive's lock.
  std::optional<StandardInputCopy> input;
  if (std::find(options.archiveLogs.begin(), options.archiveLogs.end(), kStdin) != options.archiveLogs.end()) {
    input.emplace(err);
    if (input->Path().empty()) return kExitFailed;
    // Unless --force is given, a recognised foreign format is refused before the archive is
    // touched.
    if (const ForeignFormat* format = options.force ? nullptr : ForeignFormatOfFile(input->Path())) {
      Tell(err, ForeignLogHint(*format, std::string(kStdin), options) +
                    "; nothing was archived (--force archives it anyway)");
      return kExitUsage;
    }
  }
  std::unique_ptr<archive::Store> store;
  try {
    store = archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::BulkLoad});
  } catch (const archive::ArchiveError& e) {
    Tell(err, e.what());
    return kExitFailed;
  }
  bool ok = true;
  for (const std::string& log : options.archiveLogs) {
    const bool fromStdin = log == kStdin;
    // Standard input is a .kss log unless told otherwise, as in a decode pass.
    const archive::ImportResult result =
        fromStdin ? archive::ImportLog(*store, input->Path(), options.station, options.mode.value_or(KissMode::KssLog),
                                       nullptr, "standard input")
                  : archive::ImportLog(*store, log, options.station, options.mode);
    if (!result.ok) {
      // When the commit's outcome is unknown, "nothing was archived" would be unproven, so it is
      // left off.
      Tell(err, InOurVoice(result.error) +
                    (result.commitUnknown
                         ? std::string()
                         : "; nothing of " + std::string(fromStdin ? "standard input" : "it") + " was archived"));
      ok = false;
    } else if (options.quiet) {
    } else if (result.alreadyArchived) {
      Tell(err, LogName(log) + " is already archived (same SHA-256): nothing added");
    } else {
      const archive::ArchiveCounts& c = result.counts;
      std::string notes;
      // Example: a log whose first 500 telemetry frames were archived before, followed by 120
      // more, reports 500 earlier and 120 added.
      if (result.grown) {
        notes += "; it begins with a log archived before, so only the " +
                 std::to_string(c.newTelemetry + c.knownTelemetry) + " telemetry frames after those " +
                 std::to_string(c.earlierTelemetry) + " were added";
      }
      if (c.cutTelemetry > 0) {
        notes += "; " + std::to_string(c.cutTelemetry) +
                 " telemetry frame cut off by the end of the log left out (its readings are incomplete)";
      }
      Tell(err, "archived " + LogName(log) + ": " + std::to_string(c.newTelemetry) + " new telemetry frames (" +
                    std::to_string(c.knownTelemetry) + " already archived), " + std::to_string(c.newTimeFrames) +
                    " new time frames (" + std::to_string(c.knownTimeFrames) + " already), " +
                    std::to_string(c.newBulletins) + " new bulletins (" + std::to_string(c.knownBulletins) +
                    " already)" + notes);
    }
  }
  return ok ? kExitOk : kExitFailed;
}

int Init(const Options& options, std::FILE* err) {
  try {
    archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Init});
  } catch (const archive::ArchiveError& e) {
    Tell(err, e.what());
    return kExitFailed;
  }
  if (!options.quiet) Tell(err, "the archive '" + options.archivePath + "' is ready");
  return kExitOk;
}

// Empty options leave their end of the range unset.
archive::TimeRange RangeOf(const Options& options) {
  archive::TimeRange range;
  if (!options.fromTime.empty()) range.from = ParseTypedTime(options.fromTime).instant;
  if (!options.toTime.empty()) {
    const TypedTime to = ParseTypedTime(options.toTime);
    range.to = to.instant;
    // A date-only --to covers the whole day, ending at the day's 00:00 plus 86399 seconds.
    if (to.dateOnly) *range.to += 86400 - 1;  // a date: the whole day
  }
  return range;
}

// Writes the export; how many frames it held in rows.
bool WriteExport(archive::Store& store, const Options& options, std::FILE* file, std::int64_t& rows) {
  ChannelTable channels;
  InitChannels(channels);
  std::vector<int> wanted;
  if (options.channelList.empty()) {
    for (int k = 0; k < kChannelCount; ++k) wanted.push_back(k);
  } else {
    wanted = *ParseChannelList(options.channelList);
  }
  std::string text = ArchiveCsvHeader(channels, wanted);

  bool written = true;
  constexpr std::size_t kFlushAt = 256 * 1024;
  store.ForEachFrame(RangeOf(options), [&](const archive::ArchivedFrame& frame) {
    ++rows;
    // A frame whose clock before it is unknown has an empty satellite_time; it is placed at
    // its clock after.
    AppendArchiveCsvRow(text, frame.interval.after, frame.reception, frame.raw, wanted);
    if (text.size() >= kFlushAt) {
      written = written && std::fwrite(text.data(), 1, text.size(), file) == text.size();
      text.clear();
    }
  });
  written = written && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return written && std::fflush(file) == 0;
}

int Export(const Options& options, std::FILE* out, std::FILE* err) {
  if (options.exportCsvPath != kStdout && SameFile(options.exportCsvPath, options.archivePath)) {
    Tell(err, "'" + options.exportCsvPath + "' is the archive itself; it is never written over");
    return kExitUsage;
  }
  std::unique_ptr<archive::Store> store;
  try {
    store = archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Read});
  } catch (const archive::ArchiveError& e) {
    Tell(err, e.what());
    return kExitFailed;
  }
  const bool toStdout = options.exportCsvPath == kStdout;
  // "wb" truncates an existing file before a single row is known.
  std::FILE* file = toStdout ? out : std::fopen(options.exportCsvPath.c_str(), "wb");
  if (file == nullptr) {
    Tell(err, "cannot write the CSV file '" + options.exportCsvPath + "': " + std::strerror(errno));
    return kExitFailed;
  }
  bool ok = false;
  std::string error;
  std::int64_t rows = 0;
  try {
    ok = WriteExport(*store, options, file, rows);
    if (!ok) error = "error writing the CSV file '" + options.exportCsvPath + "'";
  } catch (const archive::ArchiveError& e) {
    error = e.what();
  }
  if (!toStdout) {
    // fclose is always called and its result always counted, even when writing had already failed.
    ok = std::fclose(file) == 0 && ok;
    // Half an export is worse than none: it would look complete.
    if (!ok) ::unlink(options.exportCsvPath.c_str());
  }
  if (!ok) {
    Tell(err, error.empty() ? "cannot write the CSV file" : error);
    return kExitFailed;
  }
  if (rows == 0) {
    Tell(err, std::string("no archived telemetry frame ") +
                  (options.fromTime.empty() && options.toTime.empty() ? "yet" : "lies in that time range") +
                  ": the export holds only its header");
  }
  return kExitOk;
}

// to_chars gives the shortest text that reads back as the same double, and 32 bytes hold any
// double's form.
std::string Number(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// "1 pass", "2 passes".
std::string Counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Names the archive and why it cannot be copied into itself.
std::string SameArchive(const std::string& from, const std::string& to) {
  return "'" + to + "' is the archive '" + from + "' itself: copy it to another archive";
}

// Opens the source in Read mode and the destination in Write mode. It counts each log as
// CopyArchive reports it, so that after an error it can say how many logs already reached the
// destination.
int Copy(const Options& options, std::FILE* err) {
  std::int64_t logs = 0, known = 0;
  archive::ArchiveCounts total;
  try {
    const std::unique_ptr<archive::Store> from =
        archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Read});
    const std::unique_ptr<archive::Store> to = archive::OpenArchive(options.copyTo, {.mode = archive::OpenMode::Write});
    // Two locations may name one database (another host name, another user).
    if (from->Identity() == to->Identity()) {
      Tell(err, SameArchive(options.archivePath, options.copyTo));
      return kExitUsage;
    }
    archive::CopyArchive(*from, *to, [&](const archive::LogCopied& copied) {
      ++logs;
      if (copied.known) ++known;
      total += copied.counts;
    });
  } catch (const archive::ArchiveError& e) {
    Tell(err, e.what());
    if (logs > 0) {
      Tell(err, "the " + Counted(logs, "log", "logs") + " copied before it " + (logs == 1 ? "is" : "are") + " in '" +
                    options.copyTo + "'; copying again goes on from there");
    }
    return kExitFailed;
  }
  if (!options.quiet) {
    // "Already" counts every frame the destination held: matched to another reception's, or
    // already a frame of the same log there (a log copied before).
    Tell(err, "copied '" + options.archivePath + "' to '" + options.copyTo + "': " + Counted(logs, "log", "logs") +
                  " (" + std::to_string(known) + " held there already), " + std::to_string(total.newTelemetry) +
                  " new telemetry frames (" + std::to_string(total.knownTelemetry + total.earlierTelemetry) +
                  " already archived), " + std::to_string(total.newTimeFrames) + " new time frames (" +
                  std::to_string(total.knownTimeFrames + total.earlierTimeFrames) + " already), " +
                  std::to_string(total.newBulletins) + " new bulletins (" +
                  std::to_string(total.knownBulletins + total.earlierBulletins) + " already)");
  }
  return kExitOk;
}

int Summary(const Options& options, std::FILE* out, std::FILE* err) {
  archive::ArchiveSummary s;
  try {
    const std::unique_ptr<archive::Store> store =
        archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Read});
    // The --from and --to range limits which frames are summarised.
    s = store->Summarize(RangeOf(options));
  } catch (const archive::ArchiveError& e) {
    Tell(err, e.what());
    return kExitFailed;
  }
  std::string text = options.archivePath + ": " + Counted(s.logs, "log", "logs") + ", " +
                     Counted(static_cast<std::int64_t>(s.passes.size()), "pass", "passes") + ", " +
                     Counted(s.telemetry, "telemetry frame", "telemetry frames") + " (" +
                     std::to_string(s.telemetryUnplaced) + " with no clock on either side), " +
                     Counted(s.timeFrames, "time frame", "time frames") + ", " +
                     Counted(s.bulletins, "bulletin", "bulletins") + "\n";
  if (!s.passes.empty()) {
    // Assumes passes arrive in time order, so the first start and the last end bound them all.
    text += "satellite time " + IsoTime(s.passes.front().start) + " to " + IsoTime(s.passes.back().end) + "\n";
    // A gap of more than kPassGapSeconds between two frames starts a pass.
    text += "passes (a gap of over " + std::to_string(archive::kPassGapSeconds / 60) + " minutes starts one):\n";
    for (const archive::Pass& pass : s.passes) {
      std::string stations;
      // Names any station chose: shown under the rule of every message, control characters escaped.
      for (const std::string& station : pass.stations)
        stations += (stations.empty() ? "" : ", ") + EscapeControls(station);
      text += "  " + IsoTime(pass.start) + " to " + IsoTime(pass.end) + "  " + Counted(pass.frames, "frame", "frames") +
              "  " + stations + "\n";
    }
  }
  if (s.telemetry > 0) {
    ChannelTable channels;
    InitChannels(channels);
    char line[160];
    std::snprintf(line, sizeof line, "%-36s %12s %12s %12s\n", "channel", "min", "max", "mean");
    text += line;
    for (int k = 0; k < kChannelCount; ++k) {
      const archive::ChannelSummary& c = s.channels[static_cast<std::size_t>(k)];
      const std::string name = CsvChannelColumn(channels, k);
      // The mean is rounded to 3 decimals: 12.34567 becomes 12345.67, rounds to 12346, and is
      // printed as 12.346.
      std::snprintf(line, sizeof line, "%-36s %12s %12s %12s\n", name.c_str(), Number(c.min).c_str(),
                    Number(c.max).c_str(), Number(std::round(c.mean * 1000) / 1000).c_str());
      text += line;
    }
  }
  // The summary is built whole and written once, so an output error is caught before success is
  // reported.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    Tell(err, "cannot write the summary to standard output");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

// Checks run in a fixed order. Any options set that matches none of the first four branches, with
// or without logs, goes to Import.
int RunArchive(const Options& options, std::FILE* out, std::FILE* err) {
  if (options.archiveInit) return Init(options, err);
  if (options.summary) return Summary(options, out, err);
  if (!options.exportCsvPath.empty()) return Export(options, out, err);
  if (!options.copyTo.empty()) return Copy(options, err);
  return Import(options, err);
}

}  // namespace korvan::cli
