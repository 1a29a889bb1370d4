#pragma once
// korvan-decode --archive: importing logs, exporting CSV, the summary.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"

namespace korvan::cli {

// "20,22,30-31" or "Battery 1 Temp,22": channel numbers 0..58, ranges, and channel names or
// lines as --list-channels prints them (any letter case), in the order given; nothing when
// malformed.
std::optional<std::vector<int>> ParseChannelList(std::string_view text);

// --list-channels: one line per channel, "22 Battery 1 Voltage (V)", as export columns name them.
std::string ChannelListText();

// What is wrong with an --archive command line (empty when nothing is); logs are its LOGs.
std::string CheckArchiveOptions(const Options& options, const std::vector<std::string>& logs);

// --archive without --kiss-tcp: import, export or summary. Messages go to err, the
// summary (and an export to -) to out.
int RunArchive(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace korvan::cli
