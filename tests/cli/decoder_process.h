#pragma once
// The built korvan-decode as a child process: standard input from a file (/dev/null unless given), standard
// output and error captured in files, the exit code as a shell would give it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

extern char** environ;

namespace korvan::testing {

// Starts the program at binary with args and the given environment; standard input from inPath.
// The child's pid, or 0 (with a test failure) when it cannot start.
inline pid_t StartProgram(const std::string& binary, std::vector<std::string> args, const std::string& inPath,
                          const std::string& outPath, const std::string& errPath, char** envp = environ) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return 0;
  }
  return pid;
}

// Starts korvan-decode with args, standard input from inPath.
inline pid_t StartDecoder(std::vector<std::string> args, const std::string& outPath, const std::string& errPath,
                          const std::string& inPath = "/dev/null") {
  return StartProgram(KORVAN_DECODE_BINARY, std::move(args), inPath, outPath, errPath);
}

// The exit code of a finished child; 128 + the signal when a signal ended it.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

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
