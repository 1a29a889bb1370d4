#pragma once
// korvan-decode's work once the command line is parsed: one pass, then the outputs.

#include <cstdio>

#include "cli/cli_options.h"

namespace korvan::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// out receives the outputs named "-", err the messages and the summary line.
int RunDecode(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace korvan::cli
