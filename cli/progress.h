#pragma once
// How far a pass over a log has come: shown on a terminal while it runs, told when it is interrupted.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace korvan::cli {

// "12.5 MB": bytes in decimal megabytes, one decimal.
std::string Megabytes(std::int64_t bytes);

// One line on a terminal, rewritten in place a few times a second and wiped at the end.
class ProgressLine {
 public:
  // name is the log as messages show it; size its length when known (a regular file).
  ProgressLine(std::FILE* terminal, std::string name, std::optional<std::int64_t> size);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line when a quarter of a second has passed since the last drawing.
  void Update(std::int64_t bytes, std::int64_t frames);
  // Wipes the line, so that the next message starts at the left margin.
  void Clear();

 private:
  std::FILE* terminal_;
  std::string name_;
  std::optional<std::int64_t> size_;
  std::chrono::steady_clock::time_point next_;
  bool shown_ = false;
};

}  // namespace korvan::cli
