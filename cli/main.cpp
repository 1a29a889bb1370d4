// korvan-decode: decode passes over logs, or a live stream, without a window.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/archive_command.h"
#include "cli/cli_options.h"
#include "cli/decode_command.h"
#include "cli/file_identity.h"
#include "cli/live_command.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int) { stopSignal = 1; }

// SIGINT and SIGTERM end live mode cleanly; no SA_RESTART, so a waiting poll() wakes up at once.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed standard output or recording pipe is an error to handle, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  using korvan::cli::ParsedCommandLine;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = korvan::cli::ParseCommandLine(args);
  switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
      std::fwrite(korvan::cli::Usage().data(), 1, korvan::cli::Usage().size(), stdout);
      return korvan::cli::kExitOk;
    case ParsedCommandLine::Action::Version:
      std::fputs(korvan::cli::VersionText().c_str(), stdout);
      return korvan::cli::kExitOk;
    case ParsedCommandLine::Action::ListChannels:
      std::fputs(korvan::cli::ChannelListText().c_str(), stdout);
      return korvan::cli::kExitOk;
    case ParsedCommandLine::Action::Error:
      std::fprintf(stderr, "korvan-decode: %s (try --help)\n", parsed.error.c_str());
      return korvan::cli::kExitUsage;
    case ParsedCommandLine::Action::Run:
      break;
  }
  // Before anything is opened for writing: no output may replace the log, the recording or another output.
  if (const auto clash = korvan::cli::FindSharedFile(korvan::cli::FilesOfRun(parsed.options))) {
    std::fprintf(stderr, "korvan-decode: %s; nothing was written\n", clash->c_str());
    return korvan::cli::kExitUsage;
  }
  if (parsed.options.Live()) {
    CatchStopSignals();
    return korvan::cli::RunLive(parsed.options, stdout, stderr, [] { return stopSignal != 0; });
  }
  if (parsed.options.Archive()) return korvan::cli::RunArchive(parsed.options, stdout, stderr);
  return korvan::cli::RunDecode(parsed.options, stdout, stderr);
}
