/*
 * Draws a progress line on a terminal, redrawn in place and throttled by a 250 ms deadline held in
 * next_. Update rebuilds the text only once that deadline has passed, and Clear wipes the line
 * only if a drawing has happened. The destructor calls Clear.
 */
#include "cli/progress.h"

#include "cli/messages.h"

namespace korvan::cli {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

}  // namespace

std::string Megabytes(std::int64_t bytes) {
  char text[32];
  // 12,500,000 bytes gives "12.5 MB".
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

ProgressLine::ProgressLine(std::FILE* terminal, std::string name, std::optional<std::int64_t> size)
    : terminal_(terminal), name_(std::move(name)), size_(size), next_(std::chrono::steady_clock::now() + kInterval) {}

void ProgressLine::Update(std::int64_t bytes, std::int64_t frames) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + kInterval;
  std::string text = name_ + ": " + Megabytes(bytes);
  if (size_ && *size_ > 0) {
    // With size 50,000,000 and 12,500,000 bytes read, this appends " of 50.0 MB (25%)". A zero or
    // unknown size leaves the part out.
    text += " of " + Megabytes(*size_) + " (" + std::to_string(bytes * 100 / *size_) + "%)";
  }
  text += ", " + std::to_string(frames) + (frames == 1 ? " frame" : " frames");
  // Carriage return and erase-to-end-of-line: the line is redrawn in place.
  const std::string line = "\r" + EscapeControls(text) + "\x1B[K";
  std::fwrite(line.data(), 1, line.size(), terminal_);
  std::fflush(terminal_);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\x1B[K", terminal_);
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace korvan::cli
