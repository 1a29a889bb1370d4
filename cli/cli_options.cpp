#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>

#include "cli/archive_command.h"
#include "decode/endpoint.h"
#include "decode/satellite_time.h"

namespace korvan::cli {
namespace {

ParsedCommandLine Fail(std::string message) {
  ParsedCommandLine result;
  result.error = std::move(message);
  return result;
}

}  // namespace

std::string_view Usage() {
  return "usage: korvan-decode [--no-report] [--report FILE] [--csv FILE] [--bulletins FILE] [--quiet] LOG\n"
         "       korvan-decode --kiss-tcp HOST[:PORT] --record FILE [--append] [--retry SECONDS] [--no-report]\n"
         "                     [--report FILE] [--csv FILE] [--bulletins FILE] [--quiet] [--archive FILE]\n"
         "       korvan-decode --archive FILE [--station NAME] [--quiet] LOG...\n"
         "       korvan-decode --archive FILE --export-csv OUT [--from TIME] [--to TIME] [--channels LIST]\n"
         "       korvan-decode --archive FILE --summary\n"
         "\n"
         "Decodes one KISS log of KORVAN-1 frames in one pass and writes the telemetry report.\n"
         "  --no-report       write no report\n"
         "  --report FILE     write the report to FILE instead of next to the log (the log's\n"
         "                    file name cut at its first \".\", plus \".tlm\")\n"
         "  --csv FILE        write the stored telemetry frames as CSV (UTF-8, RFC 4180)\n"
         "  --bulletins FILE  write the bulletin text as received (raw bytes, a line feed after each)\n"
         "  --quiet           print no summary line on standard error\n"
         "  --help            print this help\n"
         "A FILE of - is standard output (for one option at most).\n"
         "\n"
         "Live mode decodes the frames a modem or TNC offers as KISS over TCP until SIGINT or\n"
         "SIGTERM, printing one line per telemetry frame on standard output (unless --quiet):\n"
         "  --kiss-tcp HOST[:PORT]\n"
         "                        connect there (port 8001 if none is given; [IPv6]:PORT for\n"
         "                        IPv6); a refused or lost connection is tried again, a host name\n"
         "                        that does not resolve at start is an error\n"
         "  --record FILE         write every byte received to FILE, a log that korvan-decode\n"
         "                        decodes later to the same frames; the report is named after it.\n"
         "                        An existing FILE that is not empty is refused unless --append\n"
         "  --append              add to an existing recording; a file pass over it then covers\n"
         "                        the earlier sessions too, while the live CSV, bulletins and\n"
         "                        report cover this session only\n"
         "  --retry SECONDS       wait between connection attempts (default 3)\n"
         "The CSV and bulletin files grow as frames arrive; no output may be - in live mode.\n"
         "Bytes an output cannot take at once (a full disk, a slow pipe) are held back and written\n"
         "in order later, never skipped; an output that falls 16 MiB behind ends there, and for\n"
         "the recording that ends the session. SIGINT or SIGTERM ends the session within a second:\n"
         "whatever an output did not take by then is told on standard error. A closed or unread\n"
         "standard output stops the frame lines only; reception and recording go on.\n"
         "\n"
         "The archive (an SQLite file, created on first use) keeps every pass imported into it:\n"
         "  --archive FILE        with LOGs: add each log's pass (a log already archived adds\n"
         "                        nothing; frames other logs brought are stored once); with\n"
         "                        --kiss-tcp: add frames as they arrive\n"
         "  --station NAME        the receiving station, kept with the logs\n"
         "  --export-csv OUT      write the archived telemetry frames in satellite-time order\n"
         "                        (satellite_time, reception_time, then the channels)\n"
         "  --from TIME, --to TIME  only frames from/up to this satellite time (both included),\n"
         "                        2027-05-03T09:12:45Z or 2027-05-03 (a --to date means its whole day)\n"
         "  --channels LIST       only these channels, e.g. 20,22,30-31 (default all 59)\n"
         "  --summary             print passes, frames, first and last satellite time and each\n"
         "                        channel's minimum, maximum and mean\n"
         "\n"
         "Exit status: 0 success; 1 the log cannot be opened or read (then nothing is written),\n"
         "or the report, CSV or bulletin file cannot be written (the others still are; a report\n"
         "that would be the log itself is never written); 2 bad arguments, or an output that is the log.\n"
         "In live mode: 0 after SIGINT or SIGTERM with every output complete; 1 the recording or\n"
         "an output could not be written in full; 2 bad arguments, a host name that does not\n"
         "resolve, or a recording that is not empty without --append.\n"
         "With --archive: 1 the archive cannot be used (not an archive, newer, corrupt, not\n"
         "writable) or a log could not be imported (that log adds nothing; the others are imported).\n";
}

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    ParsedCommandLine help;
    help.action = ParsedCommandLine::Action::Help;
    return help;
  }

  Options options;
  std::string retryText;
  bool reportGiven = false;
  std::vector<std::string> logs;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string* value = nullptr;
    const char* valueName = nullptr;  // what the option's value is, where not a FILE
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg == kStdout) return Fail("the LOG must be a file, not standard input");
    if (optionsEnded || !arg.starts_with("-")) {
      if (arg.empty()) return Fail("the LOG path is empty");
      logs.emplace_back(arg);
      continue;
    }
    if (arg == "--no-report") {
      options.noReport = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--report") {
      value = &options.reportPath;
      reportGiven = true;
    } else if (arg == "--csv") {
      value = &options.csvPath;
    } else if (arg == "--bulletins") {
      value = &options.bulletinsPath;
    } else if (arg == "--kiss-tcp") {
      value = &options.kissTcp;
    } else if (arg == "--record") {
      value = &options.recordPath;
    } else if (arg == "--append") {
      options.append = true;
    } else if (arg == "--retry") {
      value = &retryText;
    } else if (arg == "--archive") {
      value = &options.archivePath;
    } else if (arg == "--export-csv") {
      value = &options.exportCsvPath;
    } else if (arg == "--summary") {
      options.summary = true;
    } else if (arg == "--station" || arg == "--from" || arg == "--to" || arg == "--channels") {
      value = arg == "--station" ? &options.station
              : arg == "--from"  ? &options.fromTime
              : arg == "--to"    ? &options.toTime
                                 : &options.channelList;
      valueName = arg == "--station" ? "a NAME" : arg == "--channels" ? "a LIST" : "a date or time";
    } else {
      return Fail("unknown option '" + std::string(arg) + "'");
    }
    if (value == nullptr) continue;
    // A missing FILE would otherwise swallow the next option as a file name.
    const std::string_view needs = arg == "--kiss-tcp" ? "HOST[:PORT]" : arg == "--retry" ? "SECONDS" : "FILE";
    if (i + 1 >= args.size() || args[i + 1].empty() || (args[i + 1].starts_with("-") && args[i + 1] != kStdout)) {
      return Fail(std::string(arg) + " needs " +
                  (valueName != nullptr ? std::string(valueName) : "a " + std::string(needs)) +
                  (i + 1 < args.size() && args[i + 1].empty() ? ", not an empty text" : ""));
    }
    if (!value->empty()) return Fail(std::string(arg) + " given twice");
    *value = args[++i];
  }

  const bool logGiven = !logs.empty();
  if (options.Archive()) {
    if (const std::string error = CheckArchiveOptions(options, logs); !error.empty()) return Fail(error);
    options.archiveLogs = std::move(logs);
    logs.clear();
  } else if (!options.station.empty() || !options.exportCsvPath.empty() || options.summary ||
             !options.fromTime.empty() || !options.toTime.empty() || !options.channelList.empty()) {
    return Fail("--station, --export-csv, --summary, --from, --to and --channels go with --archive FILE");
  }
  if (logs.size() > 1) return Fail("more than one LOG given: '" + logs[0] + "' and '" + logs[1] + "'");
  if (logs.size() == 1) options.logPath = logs[0];

  if (options.Live()) {
    if (logGiven) return Fail("a LOG and --kiss-tcp exclude each other");
    if (const EndpointParse endpoint = ParseEndpoint(options.kissTcp); !endpoint.ok) {
      return Fail("--kiss-tcp needs HOST[:PORT]: " + endpoint.error);
    }
    if (options.recordPath.empty()) return Fail("--kiss-tcp needs --record FILE");
    for (const std::string* path : {&options.reportPath, &options.csvPath, &options.bulletinsPath}) {
      if (*path == kStdout) return Fail("no output can go to standard output in live mode");
    }
  } else {
    if (!options.recordPath.empty()) return Fail("--record goes with --kiss-tcp");
    if (options.append) return Fail("--append goes with --kiss-tcp");
    if (!retryText.empty()) return Fail("--retry goes with --kiss-tcp");
    if (!logGiven && !options.Archive()) return Fail("no LOG given");
  }
  if (!retryText.empty()) {
    const auto [end, ec] = std::from_chars(retryText.data(), retryText.data() + retryText.size(), options.retrySeconds);
    if (ec != std::errc() || end != retryText.data() + retryText.size() || options.retrySeconds < 1 ||
        options.retrySeconds > 3600) {
      return Fail("--retry needs a whole number of seconds from 1 to 3600");
    }
  }
  if (reportGiven && options.noReport) return Fail("--report and --no-report contradict each other");

  const std::string* outputs[] = {&options.reportPath, &options.csvPath,     &options.bulletinsPath,
                                  &options.recordPath, &options.archivePath, &options.exportCsvPath};
  for (std::size_t a = 0; a < std::size(outputs); ++a) {
    for (std::size_t b = a + 1; b < std::size(outputs); ++b) {
      if (!outputs[a]->empty() && *outputs[a] == *outputs[b]) {
        return Fail(*outputs[a] == kStdout ? "only one output can go to standard output"
                                           : "two outputs name the same file '" + *outputs[a] + "'");
      }
    }
  }

  ParsedCommandLine result;
  result.action = ParsedCommandLine::Action::Run;
  result.options = std::move(options);
  return result;
}

}  // namespace korvan::cli
