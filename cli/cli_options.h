#pragma once
// The command line of korvan-decode, parsed without touching any file.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/kiss_reader.h"

namespace korvan::cli {

inline constexpr std::string_view kStdout = "-";
inline constexpr std::string_view kStdin = "-";

struct Options {
  bool noReport = false;
  bool quiet = false;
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
  std::string serveKiss;  // [HOST:]PORT: every received byte served to KISS TCP clients
  // --forward URL: the satellite's frames posted to a telemetry network, as --station from
  // --locator or --position; they wait in spoolPath while the server cannot take them.
  std::string forwardUrl, locator, position, noradText, spoolPath;
  int norad = 0;
  std::string recordPath;
  std::string retryText;  // --retry as given; parsed into retrySeconds
  bool append = false;    // add to an existing recording
  int retrySeconds = 3;   // between connection attempts
  // Archive: --archive FILE imports the LOGs (or archives live mode), or is read by
  // --export-csv / --summary.
  std::string archivePath;
  std::vector<std::string> archiveLogs;
  std::string station;        // --station NAME, for imported logs and live sessions
  std::string exportCsvPath;  // --export-csv OUT
  std::string fromTime, toTime, channelList;
  bool summary = false;

  bool Live() const { return !sources.empty(); }
  bool Archive() const { return !archivePath.empty(); }
};

struct ParsedCommandLine {
  enum class Action { Run, Help, Version, Error } action = Action::Error;
  Options options;
  std::string error;  // Action::Error: one line for the user, without the program name
};

// args without the program name. --help (or -h) wins over everything else, then --version.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

// The long option names the parser knows, for the help text's own test.
std::vector<std::string_view> OptionNames();

std::string_view Usage();
// "korvan-decode <version>" and a line feed.
std::string VersionText();

}  // namespace korvan::cli
