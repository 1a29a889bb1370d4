#pragma once
// The built korvan-decode as a child process: standard input from a file (/dev/null unless given), standard
// output and error captured in files, the exit code as a shell would give it.

#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace korvan::testing {

// Starts korvan-decode with args, standard input from inPath.
inline pid_t StartDecoder(std::vector<std::string> args, const std::string& outPath, const std::string& errPath,
                          const std::string& inPath = "/dev/null") {
  return StartProgram(KORVAN_DECODE_BINARY, std::move(args), inPath, outPath, errPath);
}

// Runs korvan-decode to its end; its exit code, or -1 when it could not start.
inline int RunDecoderToEnd(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
                           const std::string& inPath = "/dev/null") {
  const pid_t pid = StartDecoder(args, outPath, errPath, inPath);
  int status = 0;
  if (pid == 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return ExitCode(status);
}

struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

// Runs the decoder to its end with what it prints captured in files of dir.
inline RunResult RunDecoder(const ScratchDir& dir, const std::vector<std::string>& args,
                            const std::string& inPath = "/dev/null") {
  const std::string outPath = dir.Path("captured.stdout"), errPath = dir.Path("captured.stderr");
  RunResult result;
  result.exitCode = RunDecoderToEnd(args, outPath, errPath, inPath);
  result.out = ReadBytes(outPath);
  result.err = ReadBytes(errPath);
  return result;
}

}  // namespace korvan::testing
