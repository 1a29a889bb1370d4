// korvan-decode: decode passes over logs, or a live stream, without a window.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/archive_command.h"
#include "cli/cli_options.h"
#include "cli/decode_command.h"
#include "cli/file_identity.h"
#include "cli/live_command.h"
#include "cli/messages.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t secondSignalEnds = 0;

// The first SIGINT or SIGTERM asks for a clean end. In a file pass a second one ends the program
// at once, should the first have come just before a read that then waits for a pipe.
extern "C" void OnStopSignal(int signal) {
  if (stopSignal != 0 && secondSignalEnds != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  stopSignal = signal;
}

// SIGINT and SIGTERM end a pass or a live session cleanly; no SA_RESTART, so a waiting poll()
// or read() wakes up at once.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed standard output or recording pipe is an error to handle, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
}

// A file pass that was interrupted ends by its signal, as an uncaught one would end it: a
// shell loop around korvan-decode then stops too.
int EndAsSignalled(int status) {
  if (stopSignal == 0) return status;
  std::fflush(nullptr);
  std::signal(stopSignal, SIG_DFL);
  std::raise(stopSignal);
  return status;
}

korvan::cli::StandardInput StandardInputKind() {
  struct stat info {};
  const bool redirected = ::fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode));
  return redirected ? korvan::cli::StandardInput::Redirected : korvan::cli::StandardInput::Terminal;
}

}  // namespace

int main(int argc, char** argv) {
  using korvan::cli::ParsedCommandLine;
  using korvan::cli::Tell;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = korvan::cli::ParseCommandLine(args, StandardInputKind());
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
      Tell(stderr, parsed.error + " (try --help)");
      return korvan::cli::kExitUsage;
    case ParsedCommandLine::Action::Run:
      break;
  }
  // Before anything is opened for writing: no output may replace the log, the recording,
  // another output, or (without --force) any file that looks like a received log.
  const std::vector<korvan::cli::RunFile> files = korvan::cli::FilesOfRun(parsed.options);
  if (const auto clash = korvan::cli::FindSharedFile(files)) {
    Tell(stderr, *clash + "; nothing was written");
    return korvan::cli::kExitUsage;
  }
  if (!parsed.options.force) {
    if (const auto inTheWay = korvan::cli::FindLogInTheWay(files)) {
      Tell(stderr, *inTheWay);
      return korvan::cli::kExitUsage;
    }
  }
  // A LOG that is something else decodes to a report of nothing, which would replace a real one.
  if (const auto foreign = korvan::cli::FindForeignLog(parsed.options)) {
    Tell(stderr, *foreign);
    return korvan::cli::kExitUsage;
  }
  if (const auto placeless = korvan::cli::FindLogWithoutReportPlace(parsed.options)) {
    Tell(stderr, *placeless);
    return korvan::cli::kExitUsage;
  }
  if (parsed.options.Live()) {
    CatchStopSignals();
    return korvan::cli::RunLive(parsed.options, stdout, stderr, [] { return stopSignal != 0; });
  }
  if (parsed.options.Archive()) return korvan::cli::RunArchive(parsed.options, stdout, stderr);
  secondSignalEnds = 1;
  CatchStopSignals();
  return EndAsSignalled(korvan::cli::RunDecode(parsed.options, stdout, stderr, [] { return stopSignal != 0; }));
}
