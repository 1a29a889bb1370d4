#include "decode/frame_merge.h"

#include <algorithm>
#include <cstdint>

#include "decode/kiss.h"
#include "decode/kiss_framer.h"
#include "decode/reception_time.h"

namespace korvan {
namespace {

constexpr char kFend = static_cast<char>(kiss::FEND);

// Calls found(framer) at each frame the framer closes in bytes.
template <typename Found>
void ForEachFrame(std::string_view bytes, Found found) {
  KissFramer framer(KissMode::RawKiss, kLongestMergedFrame);
  for (const char c : bytes) {
    if (framer.Push(static_cast<std::uint8_t>(c)) == KissFramer::Step::Close) found(framer);
  }
}

}  // namespace

std::string FrameContent(std::string_view frame) {
  std::string content;
  ForEachFrame(frame, [&](const KissFramer& framer) {
    const std::string_view bytes = framer.Content();
    if (!framer.IsTimestamp() || content.empty()) content.assign(bytes.empty() ? bytes : bytes.substr(1));
  });
  return content;
}

std::int64_t FrameStampTime(std::string_view frame) {
  std::int64_t time = -1;
  bool first = true;
  ForEachFrame(frame, [&](const KissFramer& framer) {
    if (first && framer.IsTimestamp()) {
      std::uint64_t ms = 0;
      for (const char c : framer.Content().substr(1)) ms = ms << 8 | static_cast<std::uint8_t>(c);
      if (ms <= static_cast<std::uint64_t>(kLastReceptionTime)) time = static_cast<std::int64_t>(ms);
    }
    first = false;
  });
  return time;
}

void FrameSplitter::Feed(std::span<const std::uint8_t> bytes, const FrameHandler& handle) {
  for (const std::uint8_t b : bytes) {
    switch (framer_.Push(b)) {
      case KissFramer::Step::Outside:
        break;
      case KissFramer::Step::Open:
        tooLong_ = false;
        frame_.assign(1, kFend);
        break;
      case KissFramer::Step::Inside:
        if (tooLong_) break;
        frame_.push_back(static_cast<char>(b));
        if (frame_.size() > kLongestMergedFrame) {
          tooLong_ = true;
          frame_.clear();
        }
        break;
      case KissFramer::Step::Close:
        if (tooLong_) {
          ++dropped_;
          stamp_.clear();
          break;
        }
        frame_.push_back(kFend);
        if (framer_.IsTimestamp()) {
          stamp_ = frame_;
          break;
        }
        handle(stamp_ + frame_);
        stamp_.clear();
        break;
    }
  }
}

bool DuplicateFilter::Pass(std::string_view frame, int source, Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front().at > window_) recent_.pop_front();
  std::string content = FrameContent(frame);
  const bool heard = std::any_of(recent_.begin(), recent_.end(),
                                 [&](const Heard& h) { return h.source != source && h.content == content; });
  if (heard) return false;
  recent_.push_back({now, std::move(content), source});
  return true;
}

}  // namespace korvan
