/*
 * Parses the korvan-decode command line into Options, driven by one table of option rows. Each row
 * names an option and holds a member pointer into Options: a flag for switches, a string for
 * valued options, or neither for live sources, which go into Options::sources. ParseCommandLine
 * first answers help, version or channel listing. Otherwise it fills Options through those
 * pointers and then checks how the options combine: KISS mode, forwarding, archive, live against
 * file mode, retry, report, repeated output names and the recording's name. Outputs and OutputOf
 * read the output rows of the same table, so the outputs they list are exactly the ones declared
 * here.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>

#include "cli/archive_command.h"
#include "cli/forwarder.h"
#include "cli/kiss_serial_client.h"
#include "decode/endpoint.h"
#include "decode/kiss_server.h"
#include "decode/satellite_time.h"
#include "korvan_version.h"

namespace korvan::cli {
namespace {

// One row per option: a switch sets a flag, any other option takes a value (as "--opt VALUE"
// or "--opt=VALUE"); an output's row also says how it is written and what messages call it.
// A new option needs a row here and a line in Usage().
struct OptionRow {
  // The long spelling. FindOption matches it exactly, and it is the only spelling UnknownOption
  // compares against when it looks for a suggestion.
  std::string_view name;
  // Set for switches. ParseCommandLine tests this pointer before value, so a non-null flag makes
  // the option refuse a "=VALUE".
  bool Options::*flag = nullptr;
  // The string member that receives the value. It is null for the --kiss-tcp and --kiss-serial
  // rows, whose values are appended to Options::sources instead.
  std::string Options::*value = nullptr;
  // The placeholder named in the "needs a ..." error when the value is missing or empty.
  std::string_view valueName = "FILE";
  // An alternative spelling such as "-q". Only texts starting with "--" are split at '=', so a
  // short spelling never takes the "=VALUE" form.
  std::string_view shortName = {};
  // Set only on rows whose value is an output path. Seven rows carry it, and Outputs() collects
  // exactly those.
  std::optional<OutputKind> output = std::nullopt;
  // The words that messages about this output use to name it.
  std::string_view role = {};
  // A live source: may be given several times, each adding one.
  bool source = false;
  // For source rows, whether the value is a serial DEVICE[:BAUD] rather than a TCP HOST[:PORT]. It
  // is copied into the LiveSource and decides which parser checks the text later.
  bool serial = false;
};

// Order matters twice: OptionNames lists spellings in this order, and Outputs() does too, which
// decides which pair of outputs is reported when several share a name. Names must be unique, since
// FindOption returns the first row that matches.
const OptionRow kOptionTable[] = {
    {.name = "--no-report", .flag = &Options::noReport},
    {.name = "--quiet", .flag = &Options::quiet, .shortName = "-q"},
    {.name = "--force", .flag = &Options::force},
    {.name = "--raw-kiss", .flag = &Options::rawKiss},
    {.name = "--kss-log", .flag = &Options::kssLog},
    {.name = "--report", .value = &Options::reportPath, .output = OutputKind::Replaced, .role = "report"},
    {.name = "--csv", .value = &Options::csvPath, .output = OutputKind::Replaced, .role = "CSV file"},
    {.name = "--bulletins", .value = &Options::bulletinsPath, .output = OutputKind::Replaced, .role = "bulletin file"},
    {.name = "--kiss-tcp", .valueName = "HOST[:PORT]", .source = true},
    {.name = "--kiss-serial", .valueName = "DEVICE[:BAUD]", .source = true, .serial = true},
    {.name = "--serve-kiss", .value = &Options::serveKiss, .valueName = "[HOST:]PORT"},
    {.name = "--serve-kiss-clients", .value = &Options::serveKissClientsText, .valueName = "N"},
    {.name = "--forward", .value = &Options::forwardUrl, .valueName = "URL"},
    {.name = "--locator", .value = &Options::locator, .valueName = "LOCATOR"},
    {.name = "--position", .value = &Options::position, .valueName = "LAT,LON"},
    {.name = "--norad", .value = &Options::noradText, .valueName = "ID"},
    {.name = "--spool", .value = &Options::spoolPath},
    {.name = "--record", .value = &Options::recordPath, .output = OutputKind::Recording, .role = "recording"},
    {.name = "--append", .flag = &Options::append},
    {.name = "--retry", .value = &Options::retryText, .valueName = "SECONDS"},
    {.name = "--archive", .value = &Options::archivePath, .output = OutputKind::Archive, .role = "archive"},
    {.name = "--station", .value = &Options::station, .valueName = "NAME"},
    {.name = "--export-csv", .value = &Options::exportCsvPath, .output = OutputKind::Replaced, .role = "CSV export"},
    {.name = "--from", .value = &Options::fromTime, .valueName = "date or time"},
    {.name = "--to", .value = &Options::toTime, .valueName = "date or time"},
    {.name = "--channels", .value = &Options::channelList, .valueName = "LIST"},
    {.name = "--copy-to",
     .value = &Options::copyTo,
     .valueName = "DEST",
     .output = OutputKind::Archive,
     .role = "archive copied to"},
    {.name = "--summary", .flag = &Options::summary},
    {.name = "--init", .flag = &Options::archiveInit},
};

// Answered before anything else is read.
constexpr std::string_view kHelpNames[] = {"-h", "--help"};
// Like kHelpNames, these are not rows of kOptionTable. They are only found by the early scan in
// ParseCommandLine.
constexpr std::string_view kVersionNames[] = {"-V", "--version"};
// Because the table does not hold this name, a "--list-channels" placed after "--" is read as a
// LOG path rather than reported as unknown.
constexpr std::string_view kListChannelsNames[] = {"--list-channels"};

// Builds a result that carries only the error message. Every rejection in ParseCommandLine returns
// through this, so nothing parsed before the error reaches the caller.
ParsedCommandLine Fail(std::string message) {
  ParsedCommandLine result;
  result.error = std::move(message);
  return result;
}

// Levenshtein distance kept in a single row of b.size()+1 cells, where row[j] is the cost of
// turning a's first i characters into b's first j. For example, "--csvv" against "--csv" gives 1,
// one deletion.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at column j-1, starting with i-1, before that cell is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is replaced, so it can serve as the diagonal of the next column.
      const std::size_t above = row[j];
      // The three moves are deletion (the cell above plus 1), insertion (the cell to the left plus
      // 1), and substitution (the diagonal, plus 1 only when the characters differ).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "unknown option '--csvv'; did you mean '--csv'?" when one known name is close.
std::string UnknownOption(std::string_view name) {
  // Called only with a name that FindOption did not find.
  std::string message = "unknown option '" + std::string(name) + "'";
  std::string_view best;
  // Only distances 1 and 2 can produce a suggestion. Distance 0 cannot occur, because an exact
  // name would have been found.
  std::size_t bestDistance = 3;  // more than two edits away is no suggestion
  bool tie = false;
  for (const OptionRow& row : kOptionTable) {
    // A prefix longer than two characters counts as distance 1. "--rep" suggests "--report", but
    // "--serve" is a prefix of both "--serve-kiss" and "--serve-kiss-clients": the tie suggests
    // neither.
    const std::size_t d = row.name.starts_with(name) && name.size() > 2 ? 1 : EditDistance(name, row.name);
    // A strictly closer row replaces the candidate and clears any tie recorded at the older,
    // larger distance.
    if (d < bestDistance) {
      best = row.name;
      bestDistance = d;
      tie = false;
    } else if (d == bestDistance) {
      tie = true;
    }
  }
  if (!best.empty() && !tie) message += "; did you mean '" + std::string(best) + "'?";
  return message;
}

// Compares against both spellings of each row. The empty check keeps rows without a short spelling
// from matching an empty name.
const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& row : kOptionTable) {
    if (row.name == name || (!row.shortName.empty() && row.shortName == name)) return &row;
  }
  return nullptr;
}

}  // namespace

// Every accepted spelling: each row's short spelling before its long one, in table order, then the
// help, version and list-channels names, which the table does not hold.
std::vector<std::string_view> OptionNames() {
  std::vector<std::string_view> names;
  for (const OptionRow& row : kOptionTable) {
    if (!row.shortName.empty()) names.push_back(row.shortName);
    names.push_back(row.name);
  }
  names.insert(names.end(), std::begin(kHelpNames), std::end(kHelpNames));
  names.insert(names.end(), std::begin(kVersionNames), std::end(kVersionNames));
  names.insert(names.end(), std::begin(kListChannelsNames), std::end(kListChannelsNames));
  return names;
}

// Copies each output row's name, role, member pointer and kind, in table order. OutputOf matches
// on that member pointer.
std::vector<OutputFile> Outputs() {
  std::vector<OutputFile> outputs;
  for (const OptionRow& row : kOptionTable) {
    if (row.output) outputs.push_back({row.name, row.role, row.value, *row.output});
  }
  return outputs;
}

// The list is built once, on first call. The path passed in must be one of the seven members that
// have an output row, because the result of find_if is dereferenced without comparing it to end().
const OutputFile& OutputOf(std::string Options::*path) {
  static const std::vector<OutputFile> outputs = Outputs();
  return *std::find_if(outputs.begin(), outputs.end(), [&](const OutputFile& o) { return o.path == path; });
}

// Fixed help text. It is kept in step with kOptionTable by hand, as the struct's comment asks.
std::string_view Usage() {
  return "Usage: korvan-decode [OPTION]... LOG...\n"
         "  or:  korvan-decode --kiss-tcp HOST[:PORT] --record FILE.kiss [OPTION]...\n"
         "  or:  korvan-decode --kiss-serial DEVICE[:BAUD] --record FILE.kiss [OPTION]...\n"
         "  or:  korvan-decode --archive FILE [--station NAME] [--quiet] LOG...\n"
         "  or:  korvan-decode --archive FILE --export-csv OUT [--from TIME] [--to TIME] [--channels LIST]\n"
         "  or:  korvan-decode --archive FILE --summary [--from TIME] [--to TIME]\n"
         "  or:  korvan-decode --archive postgresql://USER@HOST:PORT/DB --init\n"
         "  or:  korvan-decode --archive SRC --copy-to DEST\n"
         "  or:  korvan-decode --list-channels\n"
         "Decode KISS logs of KORVAN-1 frames, each LOG in a pass of its own, and write a telemetry\n"
         "report for each. A LOG may be a file, a pipe, or - for standard input.\n"
         "\n"
         "Options:\n"
         "      --no-report       write no report\n"
         "      --report FILE     write the report to FILE (one LOG only); without it, each report\n"
         "                        goes beside its log: the log's file name with its last extension\n"
         "                        replaced by \".tlm\" (\"orbit.2027.kss\" gives \"orbit.2027.tlm\"; a name\n"
         "                        without one, or a hidden name like \".kss\", gets \".tlm\" appended);\n"
         "                        a LOG of -, a pipe or a device needs --report FILE or --no-report\n"
         "      --csv FILE        write the stored telemetry frames as CSV (UTF-8, RFC 4180); control\n"
         "                        characters in the time column are written as \".\"; with several\n"
         "                        LOGs, one file for all of them whose first column \"log\" names the\n"
         "                        LOG of each row\n"
         "      --bulletins FILE  write the bulletin text as received (raw bytes, a line feed after\n"
         "                        each); with several LOGs, each log's text follows a line \"==> LOG <==\"\n"
         "  -q, --quiet           print no summary line, progress or warnings on standard error\n"
         "                        (errors are still printed)\n"
         "      --force           let an output replace an existing file that looks like a log (named\n"
         "                        *.kss or *.kiss, or starting with a KISS frame end byte), and read a\n"
         "                        LOG that is recognisably something else (compressed, audio, an\n"
         "                        archive); without it such a run is refused before anything is written\n"
         "      --raw-kiss        read the LOGs as raw KISS, as TNCs send it (bytes 10 and 13 are data)\n"
         "      --kss-log         read the LOGs as .kss logs (a line feed is dropped, after CR taken\n"
         "                        back); without either, a LOG named *.kiss is raw KISS and any other\n"
         "                        (and standard input) a .kss log\n"
         "      --kiss-tcp HOST[:PORT]\n"
         "                        live mode: decode what a modem or TNC offers as KISS over TCP there\n"
         "                        (port 8001 if none is given; [IPv6]:PORT for IPv6) until SIGINT or\n"
         "                        SIGTERM, printing one line per telemetry frame on standard output\n"
         "                        (unless --quiet); a refused or lost connection is tried again, a\n"
         "                        host name that does not resolve at start is an error\n"
         "      --kiss-serial DEVICE[:BAUD]\n"
         "                        live mode: decode what a TNC sends as KISS on the serial DEVICE\n"
         "                        (/dev/ttyUSB0, say) at BAUD (default 9600; 1200 to 460800), 8N1, raw:\n"
         "                        no echo, no flow control, every byte as it is. The device is\n"
         "                        locked, so no other program takes bytes out of the stream while\n"
         "                        it runs; a device that is missing, in use or unplugged is tried\n"
         "                        again (see --retry)\n"
         "                        Several --kiss-tcp and --kiss-serial make one pass of several\n"
         "                        receivers: each source's stream (with its timestamp frames) goes\n"
         "                        to a recording of its own, FILE-1.kiss, FILE-2.kiss, … in the order\n"
         "                        given, and its whole frames, in the order they arrive, to the pass\n"
         "                        and to FILE.kiss, which a later pass reads to the same frames. A\n"
         "                        frame whose bytes (after the KISS command byte) another source\n"
         "                        brought less than 3 s before is counted once; the CSV's first\n"
         "                        column \"log\" and the frame lines name each frame's source\n"
         "      --serve-kiss [HOST:]PORT\n"
         "                        live mode: serve every byte received, as it came, to KISS TCP\n"
         "                        clients on PORT of HOST (default 127.0.0.1; 0.0.0.0 for every\n"
         "                        interface; port 0 takes a free one, which is told), so other programs\n"
         "                        share the TNC; what clients send is not transmitted. A client that\n"
         "                        falls 256 KiB behind, takes nothing for 10 s or sends more than\n"
         "                        64 KiB is dropped, so none holds up reception, the recording or\n"
         "                        the others. A client joins at the next frame\n"
         "      --serve-kiss-clients N\n"
         "                        how many clients --serve-kiss serves at once, 1 to 1000 (default 16);\n"
         "                        more are refused as they come\n"
         "      --forward URL     live mode: post every frame of the satellite received, once and in\n"
         "                        order, to the telemetry server at URL (http:// or https://) as the\n"
         "                        form of the Simple Downlink Share convention; needs --station\n"
         "                        CALLSIGN and --locator or --position. Frames wait in the spool while\n"
         "                        the server cannot take them and go when it can, also after a\n"
         "                        restart; a frame the server refuses (HTTP 4xx) is told, not retried\n"
         "      --locator LOCATOR\n"
         "                        the station's Maidenhead locator (JO62qm) for --forward\n"
         "      --position LAT,LON\n"
         "                        the station's place in decimal degrees, north and east positive\n"
         "      --norad ID        the satellite's catalogue number for --forward (default 99999, the\n"
         "                        placeholder of a satellite not yet catalogued)\n"
         "      --spool FILE      where frames wait for --forward (default\n"
         "                        $XDG_STATE_HOME/korvan/forward.spool, or ~/.local/state/…); FILE.sent\n"
         "                        beside it keeps how far the server has them. One session uses a\n"
         "                        spool at a time: give a second one its own FILE\n"
         "      --record FILE.kiss\n"
         "                        live mode: write every byte received to FILE.kiss, a raw KISS log\n"
         "                        that korvan-decode decodes later to the same frames; the report is\n"
         "                        named after it. Live input is always read as raw KISS. An existing\n"
         "                        FILE that is not empty is refused unless --append. A frame that\n"
         "                        comes without a receiver's timestamp frame (KISS command 9) gets one\n"
         "                        from this computer's clock (UTC) on arrival, in the recording too:\n"
         "                        the recording then differs from what the TNC sent by these frames\n"
         "                        alone, and the live CSV, the archive and a later pass over the\n"
         "                        recording all give the same reception times\n"
         "      --append          live mode: add to an existing recording; a file pass over it then\n"
         "                        covers the earlier sessions too, while the live CSV, bulletins and\n"
         "                        report cover this session only\n"
         "      --retry SECONDS   live mode: wait between connection attempts, or attempts to open the\n"
         "                        serial device (default 3)\n"
         "      --archive FILE    the archive (an SQLite file, created on first use) that keeps every\n"
         "                        pass imported into it: with LOGs, add each log's pass (a log already\n"
         "                        archived adds nothing; frames other logs brought are stored once;\n"
         "                        a LOG of - is standard input); with --kiss-tcp, add frames as they\n"
         "                        arrive. A postgresql://\n"
         "                        URI instead of FILE: the archive shared on a PostgreSQL server\n"
         "                        (the password from ~/.pgpass or PGPASSWORD, never in the URI)\n"
         "      --init            create the archive's tables (or bring them up to date) and exit;\n"
         "                        needed once for a PostgreSQL archive\n"
         "      --station NAME    the receiving station, kept with the logs; its call sign for --forward\n"
         "      --export-csv OUT  write the archived telemetry frames in satellite-time order\n"
         "                        (satellite_time, reception_time, then the channels)\n"
         "      --from TIME       only frames from this satellite time on (included): 2027-05-03,\n"
         "                        2027-05-03 09:20, 2027-05-03T09:20:00Z or 2027-05-03 11:20+02:00\n"
         "                        (UTC without a zone)\n"
         "      --to TIME         only frames up to this satellite time (included; a date means its\n"
         "                        whole day)\n"
         "      --channels LIST   only these channels, by number, name or line of --list-channels,\n"
         "                        e.g. 20,22,30-31 or \"Battery 1 Temp,22\" (default all 59)\n"
         "      --copy-to DEST    copy every log of the archive into the archive DEST (a file or a\n"
         "                        postgresql:// URI, either way), frames matched as an import matches\n"
         "                        them: copying again, or back, adds nothing\n"
         "      --list-channels   print the channels' numbers, names and units, and exit\n"
         "      --summary         print passes (a gap of over 30 minutes starts one: start, end,\n"
         "                        frames, stations), frames, and each channel's minimum, maximum\n"
         "                        and mean; with --from/--to, of that time range only\n"
         "  -h, --help            print this help and exit\n"
         "  -V, --version         print the version and exit\n"
         "\n"
         "An option's value may also be given as --option=VALUE. A FILE of - is standard output (for\n"
         "one option at most; not in live mode, where the CSV and bulletin files grow as frames\n"
         "arrive). No two of the logs, reports, CSV, bulletin file and recording may be the same file.\n"
         "On a terminal, a pass shows its progress on standard error; SIGINT (Ctrl+C) or SIGTERM ends\n"
         "it within a second, saying how far it came, and the outputs keep the frames decoded by then.\n"
         "In live mode, bytes an output cannot take at once (a full disk, a slow pipe) are held back\n"
         "and written in order later, never skipped; an output that falls 16 MiB behind ends there,\n"
         "and for the recording that ends the session. SIGINT or SIGTERM ends the session within a\n"
         "second: whatever an output did not take by then is told on standard error. A closed or\n"
         "unread standard output stops the frame lines only; reception and recording go on.\n"
         "\n"
         "Exit status:\n"
         "  0   success (also for a log without any KISS frame, which the summary points out)\n"
         "  1   a LOG cannot be opened (nothing is written for it), an error while reading it (the\n"
         "      outputs then hold the frames read before it, and standard error says so), or a\n"
         "      report, CSV or bulletin file cannot be written (the others still are; a report that\n"
         "      would be its log itself is never written); the other LOGs are still decoded\n"
         "  2   bad arguments, two of the files above are the same file, a LOG that is recognisably\n"
         "      no KISS log, or an output that would replace a log, without --force (then nothing is\n"
         "      written)\n"
         "  A file pass ended by SIGINT or SIGTERM ends by that signal, as if it had not been caught.\n"
         "In live mode:\n"
         "  0   ended by SIGINT or SIGTERM with every output complete\n"
         "  1   the recording or an output could not be written in full\n"
         "  2   bad arguments, a host name that does not resolve, or a recording that is not empty\n"
         "      without --append\n"
         "With --archive:\n"
         "  1   the archive cannot be used (not an archive, newer, corrupt, not writable) or a log\n"
         "      could not be imported (that log adds nothing; the others are imported)\n"
         "\n"
         "Report bugs to the KORVAN Telemetry Decoder's issue tracker.\n";
}

std::string VersionText() {
  return "korvan-decode " + std::string(kKorvanVersion) +
         "\n"
         "Copyright (C) 2026 The KORVAN Telemetry Decoder developers.\n"
         "License MIT: you may use, copy, change and pass on this software under the terms of the\n"
         "MIT License, which comes with it. There is NO WARRANTY, to the extent permitted by law.\n";
}

// input matters only for the "no LOG given" message, which points to "-" when standard input is
// redirected.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args, StandardInput input) {
  // The early scan stops at the first "--". In "korvan-decode -- --help", "--help" is therefore a
  // LOG path and not a request for help.
  const auto optionsEnd = std::find(args.begin(), args.end(), "--");
  // Help outranks version, and version outranks listing: "--version --help" prints help. Every
  // other argument is ignored here, so "--bogus --help" still prints help rather than an error.
  for (const auto action :
       {ParsedCommandLine::Action::Help, ParsedCommandLine::Action::Version, ParsedCommandLine::Action::ListChannels}) {
    const std::span<const std::string_view> names =
        action == ParsedCommandLine::Action::Help      ? std::span<const std::string_view>(kHelpNames)
        : action == ParsedCommandLine::Action::Version ? std::span<const std::string_view>(kVersionNames)
                                                       : std::span<const std::string_view>(kListChannelsNames);
    const bool asked = std::any_of(args.begin(), optionsEnd, [&](std::string_view a) {
      return std::find(names.begin(), names.end(), a) != names.end();
    });
    if (asked) {
      ParsedCommandLine result;
      result.action = action;
      return result;
    }
  }

  // Arguments are read left to right. Each one is a LOG, a switch, or an option whose value is
  // either glued on after '=' or taken from the next argument.
  Options options;
  bool reportGiven = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Only the first "--" ends the options. Any later "--" arrives with optionsEnded set and
    // becomes a LOG path.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    // A LOG is anything after "--", anything not starting with '-', or exactly standard input's
    // name. An empty argument lands here and is refused, even after "--".
    if (optionsEnded || !arg.starts_with("-") || arg == kStdin) {
      if (arg.empty()) return Fail("the LOG path is empty");
      options.logPaths.emplace_back(arg);
      continue;
    }
    // The name is cut at '=' only for texts starting with "--". "--csv=out.csv" looks up "--csv",
    // while "-q=1" looks up "-q=1" whole and is unknown.
    const auto equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    const std::string_view name = arg.substr(0, equals);
    const OptionRow* row = FindOption(name);
    if (row == nullptr) return Fail(UnknownOption(name));
    // Switches may be repeated with no effect, but "--quiet=1" is refused.
    if (row->flag != nullptr) {
      if (equals != std::string_view::npos) return Fail(std::string(name) + " takes no value");
      options.*(row->flag) = true;
      continue;
    }
    std::string_view value;
    bool givenEmpty = false;
    // "--csv=" reaches the error below as "--csv needs a FILE, not an empty text", unlike a value
    // that is missing altogether.
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      givenEmpty = value.empty();
    } else if (i + 1 < args.size() && (!args[i + 1].starts_with("-") || args[i + 1] == kStdout)) {
      // A value that looks like an option is refused: a missing FILE would swallow the next option.
      value = args[++i];
      // An empty next argument ("") is taken and then refused with the same "not an empty text"
      // wording.
      givenEmpty = value.empty();
    }
    // Also reached when the option is the last argument, or when the next argument starts with '-'
    // and is not standard output's name. A negative value must therefore be glued on:
    // "--position=-33.9,18.4", not "--position -33.9,18.4".
    if (value.empty()) {
      return Fail(std::string(name) + " needs a " + std::string(row->valueName) +
                  (givenEmpty ? ", not an empty text" : ""));
    }
    // Sources may be repeated. Each one is appended in the order given, and that order is kept for
    // the numbered recordings.
    if (row->source) {
      options.sources.push_back({row->serial, std::string(value)});
      continue;
    }
    // A second occurrence is caught by the target being non-empty. Values are never empty by this
    // point, so every repeat of a valued option fails.
    std::string& target = options.*(row->value);
    if (!target.empty()) return Fail(std::string(name) + " given twice");
    target = value;
    // Remembered separately for the one-report and standard-input checks below.
    if (row->value == &Options::reportPath) reportGiven = true;
  }

  // The two read modes exclude each other. When neither is given, mode keeps the value Options
  // starts with.
  if (options.rawKiss && options.kssLog) return Fail("--raw-kiss and --kss-log contradict each other");
  if (options.rawKiss || options.kssLog) options.mode = options.rawKiss ? KissMode::RawKiss : KissMode::KssLog;

  // The forwarding checks run in order: live source, station, place, URL scheme, then parsing of
  // the place and of the catalogue number.
  if (!options.forwardUrl.empty()) {
    if (!options.Live()) return Fail("--forward goes with --kiss-tcp or --kiss-serial");
    if (options.station.empty()) return Fail("--forward needs --station CALLSIGN, the station's call sign");
    // Exactly one of the two places is required. Giving both fails here, just as giving neither
    // does.
    if (options.locator.empty() == options.position.empty()) {
      return Fail("--forward needs the station's place: --locator LOCATOR or --position LAT,LON");
    }
    if (!options.forwardUrl.starts_with("http://") && !options.forwardUrl.starts_with("https://")) {
      return Fail("--forward needs an http:// or https:// URL");
    }
    std::string error;
    // Only the place that was given is parsed, and the parser's own error follows the option's
    // name.
    if (!(options.locator.empty() ? ParsePosition(options.position, error) : ParseLocator(options.locator, error))) {
      return Fail((options.locator.empty() ? "--position: " : "--locator: ") + error);
    }
    // The default is set first and is overwritten only when --norad was given.
    options.norad = kDefaultNoradId;
    if (!options.noradText.empty()) {
      const std::string& text = options.noradText;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.norad);
      // The whole text must be digits within range: "12ab" fails the end check, "+5" fails because
      // from_chars accepts no '+', and "0" fails the range.
      if (ec != std::errc() || end != text.data() + text.size() || options.norad < 1 || options.norad > 999999) {
        return Fail("--norad needs the satellite's catalogue number, 1 to 999999");
      }
    }
  } else if (!options.locator.empty() || !options.position.empty() || !options.noradText.empty() ||
             !options.spoolPath.empty()) {
    return Fail("--locator, --position, --norad and --spool go with --forward URL");
  }
  // CheckArchiveOptions sees the LOGs before they move. After the move, logPaths is cleared,
  // because a moved-from vector's contents are unspecified and logCount below must be 0 for an
  // archive run.
  if (options.Archive()) {
    if (const std::string error = CheckArchiveOptions(options, options.logPaths); !error.empty()) return Fail(error);
    if (std::count(options.logPaths.begin(), options.logPaths.end(), kStdin) > 1) {
      return Fail("standard input (-) can be a LOG only once");
    }
    options.archiveLogs = std::move(options.logPaths);
    options.logPaths.clear();
  } else if ((!options.station.empty() && options.forwardUrl.empty()) || !options.exportCsvPath.empty() ||
             options.summary || options.archiveInit || !options.fromTime.empty() || !options.toTime.empty() ||
             !options.channelList.empty() || !options.copyTo.empty()) {
    return Fail(
        "--station, --export-csv, --summary, --init, --copy-to, --from, --to and --channels go with --archive FILE");
  }
  // Zero for every archive run, whose LOGs now sit in archiveLogs.
  const std::size_t logCount = options.logPaths.size();
  if (options.Live()) {
    // Messages name the first source's kind, even when several kinds were given.
    const std::string source = options.sources.front().serial ? "--kiss-serial" : "--kiss-tcp";
    if (logCount > 0) return Fail("a LOG and " + source + " exclude each other");
    // Every source's text is parsed now, so a bad endpoint or device stops the run before anything
    // starts. The parse results themselves are discarded here.
    for (const Options::LiveSource& s : options.sources) {
      if (!s.serial) {
        if (const EndpointParse endpoint = ParseEndpoint(s.text); !endpoint.ok) {
          return Fail("--kiss-tcp needs HOST[:PORT]: " + endpoint.error);
        }
      } else if (const SerialDeviceParse device = ParseSerialDevice(s.text); !device.ok) {
        return Fail("--kiss-serial needs DEVICE[:BAUD]: " + device.error);
      }
    }
    if (options.sources.size() > 1 && !options.serveKiss.empty()) {
      return Fail("--serve-kiss serves one source: it goes with one --kiss-tcp or --kiss-serial");
    }
    // Live mode always records, whatever else is asked of it.
    if (options.recordPath.empty()) return Fail(source + " needs --record FILE");
    if (!options.serveKiss.empty()) {
      if (const ServeAddressParse serve = ParseServeAddress(options.serveKiss); !serve.ok) {
        return Fail("--serve-kiss needs [HOST:]PORT: " + serve.error);
      }
    } else if (!options.serveKissClientsText.empty()) {
      return Fail("--serve-kiss-clients goes with --serve-kiss");
    }
    if (!options.serveKissClientsText.empty()) {
      const std::string& text = options.serveKissClientsText;
      // Same whole-text rule as --norad: "16" is accepted, while "16 " and "0" are refused.
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.serveKissClients);
      if (ec != std::errc() || end != text.data() + text.size() || options.serveKissClients < 1 ||
          options.serveKissClients > 1000) {
        return Fail("--serve-kiss-clients needs a whole number of clients from 1 to 1000");
      }
    }
    // Live outputs grow as frames arrive, so none of the seven outputs may be standard output.
    for (const OutputFile& output : Outputs()) {
      if (options.*output.path == kStdout) return Fail("no output can go to standard output in live mode");
    }
    // Only --kss-log is refused. --raw-kiss matches what live input is anyway.
    if (options.mode == KissMode::KssLog) return Fail("--kss-log goes with a LOG: live input is always raw KISS");
  } else {
    // Options that only live mode uses are refused in a file pass rather than ignored.
    if (!options.recordPath.empty()) return Fail("--record goes with --kiss-tcp or --kiss-serial");
    if (options.append) return Fail("--append goes with --kiss-tcp or --kiss-serial");
    if (!options.retryText.empty()) return Fail("--retry goes with --kiss-tcp or --kiss-serial");
    if (!options.serveKiss.empty()) return Fail("--serve-kiss goes with --kiss-tcp or --kiss-serial");
    if (!options.serveKissClientsText.empty()) return Fail("--serve-kiss-clients goes with --serve-kiss");
    // An archive run may have no LOG, for example with --summary or --init. A file pass must have
    // at least one.
    if (logCount == 0 && !options.Archive()) {
      return Fail(input == StandardInput::Redirected
                      ? "no LOG given; to decode standard input, give - as the LOG (with --report FILE or "
                        "--no-report)"
                      : "no LOG given");
    }
    if (std::count(options.logPaths.begin(), options.logPaths.end(), kStdin) > 1) {
      return Fail("standard input (-) can be a LOG only once");
    }
    // The report path names a single file, so it cannot serve several LOGs.
    if (reportGiven && logCount > 1) return Fail("--report names one report, but several LOGs were given");
    // A report normally goes beside its log's name, and standard input has none.
    const bool stdinLog = std::find(options.logPaths.begin(), options.logPaths.end(), kStdin) != options.logPaths.end();
    if (stdinLog && !reportGiven && !options.noReport) {
      return Fail(
          "standard input (-) as the LOG has no name to put a report beside: give --report FILE or "
          "--no-report");
    }
  }
  // Only a live run reaches here with text, since a file pass has already refused --retry. The
  // accepted range is 1 to 3600 seconds.
  if (!options.retryText.empty()) {
    const std::string& text = options.retryText;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.retrySeconds);
    if (ec != std::errc() || end != text.data() + text.size() || options.retrySeconds < 1 ||
        options.retrySeconds > 3600) {
      return Fail("--retry needs a whole number of seconds from 1 to 3600");
    }
  }
  // Checked after mode-specific errors, so those are reported first when several apply.
  if (reportGiven && options.noReport) return Fail("--report and --no-report contradict each other");

  // Spelled alike: caught here already; other spellings of one file are caught by file identity.
  const std::vector<OutputFile> outputs = Outputs();
  // The paths are compared as text only, pair by pair. "out.csv" and "./out.csv" pass here, while
  // "--archive a.db --copy-to a.db" fails, and so do two outputs given as standard output.
  for (std::size_t a = 0; a < outputs.size(); ++a) {
    const std::string& path = options.*outputs[a].path;
    for (std::size_t b = a + 1; b < outputs.size(); ++b) {
      if (!path.empty() && path == options.*outputs[b].path) {
        return Fail(path == kStdout ? "only one output can go to standard output"
                                    : "two outputs name the same file '" + path + "'");
      }
    }
  }

  // A file pass reads only *.kiss as raw KISS: under any other name the recording's bytes 10
  // would later be taken for line feeds, and the pass would not equal the session.
  if (options.Live() && KissModeForPath(options.recordPath) != KissMode::RawKiss) {
    return Fail(
        "--record needs a FILE named *.kiss: the recording is raw KISS, and a later pass reads any other "
        "name as a .kss log, which drops every byte 10");
  }

  // Reached only when every check has passed, so action is Run only with a consistent Options.
  ParsedCommandLine result;
  result.action = ParsedCommandLine::Action::Run;
  result.options = std::move(options);
  return result;
}

}  // namespace korvan::cli
