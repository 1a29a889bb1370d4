// korvan-decode: one decode pass over one log, without a window.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "cli/decode_command.h"

int main(int argc, char** argv) {
  using korvan::cli::ParsedCommandLine;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = korvan::cli::ParseCommandLine(args);
  switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
      std::fwrite(korvan::cli::Usage().data(), 1, korvan::cli::Usage().size(), stdout);
      return korvan::cli::kExitOk;
    case ParsedCommandLine::Action::Error:
      std::fprintf(stderr, "korvan-decode: %s\n", parsed.error.c_str());
      std::fwrite(korvan::cli::Usage().data(), 1, korvan::cli::Usage().size(), stderr);
      return korvan::cli::kExitUsage;
    case ParsedCommandLine::Action::Run:
      break;
  }
  return korvan::cli::RunDecode(parsed.options, stdout, stderr);
}
