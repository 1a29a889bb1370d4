#pragma once
// A program as a child process: standard input from a file, standard output and error into
// files, an environment of the test's choosing, the exit code as a shell would give it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace korvan::testing {

// This process's environment less the variables named, plus entries ("NAME=value") of its own.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::initializer_list<std::string_view> without, std::vector<std::string> extra = {}) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      bool dropped = false;
      for (const std::string_view name : without) {
        dropped = dropped || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
      }
      if (!dropped) entries_.emplace_back(entry);
    }
    entries_.insert(entries_.end(), extra.begin(), extra.end());
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  char** Get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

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

// The exit code of a finished child; 128 + the signal when a signal ended it.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace korvan::testing
