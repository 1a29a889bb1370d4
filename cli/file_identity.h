#pragma once
// Which files a run would read and write, and whether two of them are one file.

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/log_guard.h"

namespace korvan::cli {

struct RunFile {
  std::string role;  // "LOG", "report", "CSV file", ... for the message
  std::string path;  // "-": standard input for a LOG, standard output for an output
  bool isLog = false;
  OutputKind kind = OutputKind::Replaced;  // for outputs
};

// Every log, report (given or derived), CSV, bulletin file, recording, archive and archive
// export of a run. A log's own
// derived report is left out when it is the log itself: the pass refuses that report alone.
std::vector<RunFile> FilesOfRun(const Options& options);

// A message naming the first two entries that are one file (through symbolic or hard links,
// other spellings, folders that are links, standard input or output redirected from or to a
// file), or nothing. Only regular files and files not yet there can clash: two outputs into
// /dev/null are fine.
std::optional<std::string> FindSharedFile(const std::vector<RunFile>& files);

// A message naming the first output that would replace an existing file that looks like a
// received log, or nothing. A log cannot be received again; --force lets it be replaced.
std::optional<std::string> FindLogInTheWay(const std::vector<RunFile>& files);

// A message naming the first LOG beside which no report can be derived, or nothing: a report
// goes only beside a regular file named as itself. A pipe, a device or a name for an open
// descriptor (/dev/stdin, /dev/fd/N) takes --report FILE or --no-report, as - does.
std::optional<std::string> FindLogWithoutReportPlace(const Options& options);

}  // namespace korvan::cli
