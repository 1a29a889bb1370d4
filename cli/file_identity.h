#pragma once
// Which files a run would read and write, and whether two of them are one file.

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"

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

// Why a log is in the way: its name ends in .kss or .kiss (any case), or it starts with FEND.
// Empty for anything else, and for what cannot be read as a regular file.
std::string LooksLikeLog(const std::string& path);

// A message naming the first output that would replace an existing file that looks like a
// received log, or nothing. A log cannot be received again; --force lets it be replaced.
std::optional<std::string> FindLogInTheWay(const std::vector<RunFile>& files);

}  // namespace korvan::cli
