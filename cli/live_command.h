#pragma once
// korvan-decode in live mode: a KISS TCP stream decoded and recorded until stopped.

#include <cstdio>
#include <functional>

#include "cli/cli_options.h"

namespace korvan::cli {

// Runs until stopRequested() is true (the signal handlers of main set it). Frame lines go
// to out, connection states and errors to err.
int RunLive(const Options& options, std::FILE* out, std::FILE* err, const std::function<bool()>& stopRequested);

}  // namespace korvan::cli
