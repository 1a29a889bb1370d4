#pragma once
// korvan-decode's work once the command line is parsed: one pass, then the outputs.

#include <cstdio>

#include <functional>
#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "cli/log_guard.h"
#include "decode/decode_pass.h"

namespace korvan::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// out receives the outputs named "-", err the messages, the summary line and (on a terminal) the
// progress. stopRequested, asked between blocks, ends the run after the pass it interrupts.
int RunDecode(const Options& options, std::FILE* out, std::FILE* err, const std::function<bool()>& stopRequested = {});

// A LOG that is recognisably no KISS log: what it looks like and what to do with it instead,
// for decode and archive mode ("'pass.kss.gz' looks like gzip data, not a KISS log: compressed?
// try: zcat pass.kss.gz | korvan-decode --report pass.tlm -").
std::string ForeignLogHint(const ForeignFormat& format, const std::string& log, const Options& options);

// The refusal of the first LOG (to decode or to archive) that is recognisably no KISS log, or
// nothing. Looked at before anything is written; --force reads such a LOG anyway.
std::optional<std::string> FindForeignLog(const Options& options);

// "3 frames read, 1 telemetry frame stored, …, 0 timestamp frames": the counts both summaries give.
std::string PassCounts(const PassStats& stats, long long telemetryStored);

}  // namespace korvan::cli
