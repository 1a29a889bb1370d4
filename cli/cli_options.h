#pragma once
// The command line of korvan-decode, parsed without touching any file.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/kiss_reader.h"
#include "decode/kiss_server.h"

namespace korvan::cli {

inline constexpr std::string_view kStdout = "-";
inline constexpr std::string_view kStdin = "-";

struct Options {
  bool noReport = false;
  bool quiet = false;
  bool force = false;                 // --force: an output may replace a file that looks like a log
  std::string reportPath;             // empty: next to the log
  std::string csvPath;                // empty: no CSV
  std::string bulletinsPath;          // empty: no bulletin file
  std::vector<std::string> logPaths;  // empty in live mode; "-" is standard input
  bool rawKiss = false;               // --raw-kiss
  bool kssLog = false;                // --kss-log
  std::optional<KissMode> mode;       // from those two; unset: each LOG's name decides
  // Live mode: decode a KISS TCP stream instead of a log, recording every byte.
  // Where the live stream comes from, in the order given; several make one merged pass.
  struct LiveSource {
    bool serial = false;
    std::string text;  // HOST[:PORT], or DEVICE[:BAUD] when serial
  };
  std::vector<LiveSource> sources;
  std::string serveKiss;             // [HOST:]PORT: every received byte served to KISS TCP clients
  std::string serveKissClientsText;  // --serve-kiss-clients as given; parsed into serveKissClients
  int serveKissClients = kDefaultClientLimit;
  // --forward URL: the satellite's frames posted to a telemetry network, as --station from
  // --locator or --position; they wait in spoolPath while the server cannot take them.
  std::string forwardUrl, locator, position, noradText, spoolPath;
  int norad = 0;
  std::string recordPath;
  std::string retryText;  // --retry as given; parsed into retrySeconds
  bool append = false;    // add to an existing recording
  int retrySeconds = 3;   // between connection attempts
  // Archive: --archive FILE (or a postgresql:// URI) imports the LOGs (or archives live mode),
  // or is read by --export-csv / --summary; --init only creates or upgrades its schema.
  std::string archivePath;
  bool archiveInit = false;
  std::vector<std::string> archiveLogs;
  std::string station;        // --station NAME, for imported logs and live sessions
  std::string exportCsvPath;  // --export-csv OUT
  std::string copyTo;         // --copy-to DEST: another archive that gets every log of this one
  std::string fromTime, toTime, channelList;
  bool summary = false;

  bool Live() const { return !sources.empty(); }
  bool Archive() const { return !archivePath.empty(); }
};

// How a file a run writes is written, which decides what it may replace.
enum class OutputKind {
  Replaced,   // written anew (report, CSV, bulletins, export): never over a log without --force
  Recording,  // received bytes, added to with --append
  Archive,    // an SQLite file, updated in place
};

// One output of a run: the option that names it, how messages call it, where Options keeps it.
struct OutputFile {
  std::string_view option;  // "--csv"
  std::string_view role;    // "CSV file"
  std::string Options::*path;
  OutputKind kind;
};

// Every output option, in the order of the option table. The parser, the file-identity check and
// both modes read this list, so a new output is one row of the option table.
std::vector<OutputFile> Outputs();
// The row of the output kept in path (&Options::csvPath, say).
const OutputFile& OutputOf(std::string Options::*path);

// What standard input is when the command line is read: a pipe or file makes a missing LOG
// worth a hint at "-".
enum class StandardInput { Terminal, Redirected };

struct ParsedCommandLine {
  enum class Action { Run, Help, Version, ListChannels, Error } action = Action::Error;
  Options options;
  std::string error;  // Action::Error: one line for the user, without the program name
};

// args without the program name. --help (or -h) wins over everything else, then --version (or -V).
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args,
                                   StandardInput input = StandardInput::Terminal);

// The option names the parser knows, long and short, --help and --version included.
std::vector<std::string_view> OptionNames();

std::string_view Usage();
// "korvan-decode <version>", the copyright and the licence, each with a line feed.
std::string VersionText();

}  // namespace korvan::cli
