#include "cli/archive_command.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "archive/copy.h"
#include "archive/import.h"
#include "archive/store.h"
#include "cli/decode_command.h"
#include "decode/file_io.h"
#include "decode/satellite_time.h"
#include "decode/telemetry.h"
#include "report/csv_export.h"

namespace korvan::cli {

namespace {

// Channel k by its name as the window shows it (without the padding), in any letter case.
std::optional<int> ChannelNamed(std::string_view name) {
  ChannelTable channels;
  InitChannels(channels);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (int k = 0; k < kChannelCount; ++k) {
    const std::string& padded = channels[static_cast<std::size_t>(k)].name;
    const std::string_view own = std::string_view(padded).substr(0, padded.find_last_not_of(' ') + 1);
    if (own.size() == name.size() &&
        std::equal(own.begin(), own.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return k;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<int>> ParseChannelList(std::string_view text) {
  std::vector<int> channels;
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
      const std::size_t dash = item.find('-');
      const auto first = number(item.substr(0, dash));
      const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
      if (!first || !last || *last < *first) return std::nullopt;
      for (int k = *first; k <= *last; ++k) channels.push_back(k);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return channels;
}

std::string ChannelListText() {
  ChannelTable channels;
  InitChannels(channels);
  std::string text;
  for (int k = 0; k < kChannelCount; ++k) text += CsvChannelColumn(channels, k) + "\n";
  return text;
}

std::string CheckArchiveOptions(const Options& options, const std::vector<std::string>& logs) {
  if (options.archivePath == kStdout) return "the archive must be a file, not standard output";
  if (options.copyTo == kStdout)
    return "--copy-to needs an archive, a file or a postgresql:// URI, not standard output";
  const int modes = (logs.empty() ? 0 : 1) + (options.Live() ? 1 : 0) + (options.exportCsvPath.empty() ? 0 : 1) +
                    (options.summary ? 1 : 0) + (options.archiveInit ? 1 : 0) + (options.copyTo.empty() ? 0 : 1);
  if (modes == 0) {
    return "--archive FILE needs LOGs to import, --kiss-tcp, --export-csv OUT, --summary, --copy-to DEST or --init";
  }
  if (modes > 1) {
    return "--archive FILE takes one of: LOGs, --kiss-tcp, --export-csv OUT, --summary, --copy-to DEST, --init";
  }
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
  for (const std::string* time : {&options.fromTime, &options.toTime}) {
    if (!time->empty() && !ParseIsoTime(*time)) {
      return "not a date or UTC time: '" + *time + "' (use 2027-05-03T09:12:45Z or 2027-05-03)";
    }
  }
  if (!options.channelList.empty() && !ParseChannelList(options.channelList)) {
    return "--channels needs channel numbers 0 to 58, ranges such as 20,22,30-31 or names such as \"Battery 1 "
           "Temp\" (see --list-channels), not '" +
           options.channelList + "'";
  }
  return {};
}

namespace {

int Import(const Options& options, std::FILE* err) {
  for (const std::string& log : options.archiveLogs) {
    if (SameFile(log, options.archivePath)) {
      std::fprintf(err, "korvan-decode: '%s' is the archive itself, not a log\n", log.c_str());
      return kExitUsage;
    }
  }
  std::unique_ptr<archive::Store> store;
  try {
    store = archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::BulkLoad});
  } catch (const archive::ArchiveError& e) {
    std::fprintf(err, "korvan-decode: %s\n", e.what());
    return kExitFailed;
  }
  bool ok = true;
  for (const std::string& log : options.archiveLogs) {
    const archive::ImportResult result = archive::ImportLog(*store, log, options.station, options.mode);
    if (!result.ok) {
      std::fprintf(err, "korvan-decode: %s%s\n", result.error.c_str(),
                   result.commitUnknown ? "" : "; nothing of it was archived");
      ok = false;
    } else if (options.quiet) {
    } else if (result.alreadyArchived) {
      std::fprintf(err, "korvan-decode: '%s' is already archived (same SHA-256): nothing added\n", log.c_str());
    } else {
      const archive::ArchiveCounts& c = result.counts;
      std::string notes;
      if (result.grown) {
        notes += "; it begins with a log archived before, so only the " +
                 std::to_string(c.newTelemetry + c.knownTelemetry) + " telemetry frames after those " +
                 std::to_string(c.earlierTelemetry) + " were added";
      }
      if (c.cutTelemetry > 0) {
        notes += "; " + std::to_string(c.cutTelemetry) +
                 " telemetry frame cut off by the end of the log left out (its readings are incomplete)";
      }
      std::fprintf(err,
                   "korvan-decode: archived '%s': %d new telemetry frames (%d already archived), %d new time frames "
                   "(%d already), %d new bulletins (%d already)%s\n",
                   log.c_str(), c.newTelemetry, c.knownTelemetry, c.newTimeFrames, c.knownTimeFrames, c.newBulletins,
                   c.knownBulletins, notes.c_str());
    }
  }
  return ok ? kExitOk : kExitFailed;
}

int Init(const Options& options, std::FILE* err) {
  try {
    archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Init});
  } catch (const archive::ArchiveError& e) {
    std::fprintf(err, "korvan-decode: %s\n", e.what());
    return kExitFailed;
  }
  if (!options.quiet) std::fprintf(err, "korvan-decode: the archive '%s' is ready\n", options.archivePath.c_str());
  return kExitOk;
}

archive::TimeRange RangeOf(const Options& options) {
  archive::TimeRange range;
  if (!options.fromTime.empty()) range.from = ParseIsoTime(options.fromTime);
  if (!options.toTime.empty()) {
    range.to = ParseIsoTime(options.toTime);
    if (options.toTime.size() == 10) *range.to += 86400 - 1;  // a date: the whole day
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
    std::fprintf(err, "korvan-decode: '%s' is the archive itself; it is never written over\n",
                 options.exportCsvPath.c_str());
    return kExitUsage;
  }
  std::unique_ptr<archive::Store> store;
  try {
    store = archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Read});
  } catch (const archive::ArchiveError& e) {
    std::fprintf(err, "korvan-decode: %s\n", e.what());
    return kExitFailed;
  }
  const bool toStdout = options.exportCsvPath == kStdout;
  std::FILE* file = toStdout ? out : std::fopen(options.exportCsvPath.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(err, "korvan-decode: cannot write the CSV file '%s': %s\n", options.exportCsvPath.c_str(),
                 std::strerror(errno));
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
    ok = std::fclose(file) == 0 && ok;
    // Half an export is worse than none: it would look complete.
    if (!ok) ::unlink(options.exportCsvPath.c_str());
  }
  if (!ok) {
    std::fprintf(err, "korvan-decode: %s\n", error.empty() ? "cannot write the CSV file" : error.c_str());
    return kExitFailed;
  }
  if (rows == 0) {
    std::fprintf(err, "korvan-decode: no archived telemetry frame %s: the export holds only its header\n",
                 options.fromTime.empty() && options.toTime.empty() ? "yet" : "lies in that time range");
  }
  return kExitOk;
}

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

int Copy(const Options& options, std::FILE* err) {
  std::int64_t logs = 0, known = 0;
  archive::ArchiveCounts total;
  try {
    const std::unique_ptr<archive::Store> from =
        archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Read});
    const std::unique_ptr<archive::Store> to = archive::OpenArchive(options.copyTo, {.mode = archive::OpenMode::Write});
    // Two locations may name one database (another host name, another user).
    if (from->Identity() == to->Identity()) {
      std::fprintf(err, "korvan-decode: %s\n", SameArchive(options.archivePath, options.copyTo).c_str());
      return kExitUsage;
    }
    archive::CopyArchive(*from, *to, [&](const archive::LogCopied& copied) {
      ++logs;
      if (copied.known) ++known;
      total += copied.counts;
    });
  } catch (const archive::ArchiveError& e) {
    std::fprintf(err, "korvan-decode: %s\n", e.what());
    if (logs > 0) {
      std::fprintf(err, "korvan-decode: the %s copied before it %s in '%s'; copying again goes on from there\n",
                   Counted(logs, "log", "logs").c_str(), logs == 1 ? "is" : "are", options.copyTo.c_str());
    }
    return kExitFailed;
  }
  if (!options.quiet) {
    // "Already" counts every frame the destination held: matched to another reception's, or
    // already a frame of the same log there (a log copied before).
    std::fprintf(err,
                 "korvan-decode: copied '%s' to '%s': %s (%lld held there already), %d new telemetry "
                 "frames (%d already archived), %d new time frames (%d already), %d new bulletins (%d already)\n",
                 options.archivePath.c_str(), options.copyTo.c_str(), Counted(logs, "log", "logs").c_str(),
                 static_cast<long long>(known), total.newTelemetry, total.knownTelemetry + total.earlierTelemetry,
                 total.newTimeFrames, total.knownTimeFrames + total.earlierTimeFrames, total.newBulletins,
                 total.knownBulletins + total.earlierBulletins);
  }
  return kExitOk;
}

int Summary(const Options& options, std::FILE* out, std::FILE* err) {
  archive::ArchiveSummary s;
  try {
    const std::unique_ptr<archive::Store> store =
        archive::OpenArchive(options.archivePath, {.mode = archive::OpenMode::Read});
    s = store->Summarize(RangeOf(options));
  } catch (const archive::ArchiveError& e) {
    std::fprintf(err, "korvan-decode: %s\n", e.what());
    return kExitFailed;
  }
  std::string text = options.archivePath + ": " + Counted(s.logs, "log", "logs") + ", " +
                     Counted(static_cast<std::int64_t>(s.passes.size()), "pass", "passes") + ", " +
                     Counted(s.telemetry, "telemetry frame", "telemetry frames") + " (" +
                     std::to_string(s.telemetryUnplaced) + " with no clock on either side), " +
                     Counted(s.timeFrames, "time frame", "time frames") + ", " +
                     Counted(s.bulletins, "bulletin", "bulletins") + "\n";
  if (!s.passes.empty()) {
    text += "satellite time " + IsoTime(s.passes.front().start) + " to " + IsoTime(s.passes.back().end) + "\n";
    // A gap of more than kPassGapSeconds between two frames starts a pass.
    text += "passes (a gap of over " + std::to_string(archive::kPassGapSeconds / 60) + " minutes starts one):\n";
    for (const archive::Pass& pass : s.passes) {
      std::string stations;
      for (const std::string& station : pass.stations) stations += (stations.empty() ? "" : ", ") + station;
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
      std::snprintf(line, sizeof line, "%-36s %12s %12s %12s\n", name.c_str(), Number(c.min).c_str(),
                    Number(c.max).c_str(), Number(std::round(c.mean * 1000) / 1000).c_str());
      text += line;
    }
  }
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    std::fprintf(err, "korvan-decode: cannot write the summary to standard output\n");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunArchive(const Options& options, std::FILE* out, std::FILE* err) {
  if (options.archiveInit) return Init(options, err);
  if (options.summary) return Summary(options, out, err);
  if (!options.exportCsvPath.empty()) return Export(options, out, err);
  if (!options.copyTo.empty()) return Copy(options, err);
  return Import(options, err);
}

}  // namespace korvan::cli
