#pragma once
// The command line of korvan-decode, parsed without touching any file.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::cli {

inline constexpr std::string_view kStdout = "-";

struct Options {
  bool noReport = false;
  bool quiet = false;
  std::string reportPath;     // empty: next to the log
  std::string csvPath;        // empty: no CSV
  std::string bulletinsPath;  // empty: no bulletin file
  std::string logPath;        // empty in live mode
  // Live mode: decode a KISS TCP stream instead of a log, recording every byte.
  std::string kissTcp;  // HOST[:PORT]
  std::string recordPath;
  bool append = false;   // add to an existing recording
  int retrySeconds = 3;  // between connection attempts
  // Archive: --archive FILE imports the LOGs (or archives live mode), or is read by
  // --export-csv / --summary.
  std::string archivePath;
  std::vector<std::string> archiveLogs;
  std::string station;        // --station NAME, for imported logs and live sessions
  std::string exportCsvPath;  // --export-csv OUT
  std::string fromTime, toTime, channelList;
  bool summary = false;

  bool Live() const { return !kissTcp.empty(); }
  bool Archive() const { return !archivePath.empty(); }
};

struct ParsedCommandLine {
  enum class Action { Run, Help, Error } action = Action::Error;
  Options options;
  std::string error;  // Action::Error: what was wrong, for the user
};

// args without the program name. --help wins over everything else.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

std::string_view Usage();

}  // namespace korvan::cli
