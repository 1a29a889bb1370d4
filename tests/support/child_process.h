#pragma once
// A program as a child process: standard input from a file, standard output and error into
// files, an environment of the test's choosing, the exit code as a shell would give it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <optional>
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

// Where and as whom a child runs: its working folder (empty: this process's) and, for tests
// that must see permission bits count while they run as root, another user and group.
// The unprivileged user a permission case runs as where the tests run as root.
inline constexpr ::uid_t kNobody = 65534;

// Makes this (child) process the user `user` (its group id the same), without the supplementary
// groups it had (root's would still open root's group's files): false when it cannot.
inline bool BecomeUser(::uid_t user) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
}

struct ChildPlace {
  std::string workingDir;
  std::optional<::uid_t> user;  // also taken as the group id
};

// Starts the program at binary with args and the given environment; standard input from inPath.
// The child's pid, or 0 (with a test failure) when it cannot start. A child that cannot open
// its files, change folder or user, or run the program ends with 126 or 127.
inline pid_t StartProgram(const std::string& binary, std::vector<std::string> args, const std::string& inPath,
                          const std::string& outPath, const std::string& errPath, char** envp = environ,
                          const ChildPlace& place = {}) {
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (!place.workingDir.empty() && ::chdir(place.workingDir.c_str()) != 0) ::_exit(126);
    if (place.user && !BecomeUser(*place.user)) ::_exit(126);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return 0;
  }
  return pid;
}

// The exit code of a finished child; 128 + the signal when a signal ended it.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace korvan::testing
