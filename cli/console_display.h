#pragma once
// The decode pass's display on the command line: nothing of the frames is shown while it runs;
// bulletins are kept for the bulletin file when one is asked for, the first bytes of the log for
// a guess at what it is, and the bytes and frames read for the progress line and an interruption.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/log_guard.h"
#include "cli/progress.h"
#include "decode/display.h"

namespace korvan::cli {

class ConsoleDisplay : public QuietDisplay {
 public:
  // stopRequested (may be empty) ends the pass at the next block; progress (may be null) is redrawn as it goes.
  explicit ConsoleDisplay(bool keepBulletins, std::function<bool()> stopRequested = {},
                          ProgressLine* progress = nullptr)
      : keepBulletins_(keepBulletins), stopRequested_(std::move(stopRequested)), progress_(progress) {}

  void ShowSource(std::string_view) override { ++frames_; }
  void AppendBulletinText(std::string_view text, Rgb) override {
    if (keepBulletins_) bulletins_ += text;
  }
  bool StopRequested() const override { return stopRequested_ && stopRequested_(); }
  void LogBytesRead(std::span<const std::uint8_t> bytes) override {
    const std::size_t take = std::min(bytes.size(), head_.size() - headSize_);
    std::copy_n(bytes.begin(), take, head_.begin() + static_cast<std::ptrdiff_t>(headSize_));
    headSize_ += take;
    bytesRead_ += static_cast<std::int64_t>(bytes.size());
    if (progress_ != nullptr) progress_->Update(bytesRead_, frames_);
  }

  // Raw bytes, exactly as the bulletin view would receive them.
  const std::string& Bulletins() const { return bulletins_; }
  std::int64_t BytesRead() const { return bytesRead_; }
  // The log's first bytes (up to 8).
  std::span<const std::uint8_t> Head() const { return std::span(head_.data(), headSize_); }

 private:
  bool keepBulletins_;
  std::function<bool()> stopRequested_;
  ProgressLine* progress_;
  std::string bulletins_;
  std::int64_t bytesRead_ = 0;
  std::int64_t frames_ = 0;
  std::array<std::uint8_t, kForeignHeadBytes> head_{};
  std::size_t headSize_ = 0;
};

}  // namespace korvan::cli
