#include "decode/frame_merge.h"

#include <algorithm>

#include "decode/kiss.h"
#include "decode/reception_time.h"

namespace korvan {
namespace {

constexpr char kFend = static_cast<char>(kiss::FEND);

// The bytes between the FENDs with escapes undone.
std::string Unescaped(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(body[i]);
    if (b == kiss::FESC && i + 1 < body.size()) {
      const auto next = static_cast<std::uint8_t>(body[++i]);
      out.push_back(static_cast<char>(next == kiss::TFEND ? kiss::FEND : next == kiss::TFESC ? kiss::FESC : next));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

bool IsStamp(std::string_view frame) {
  const std::string body = Unescaped(frame.substr(1, frame.size() - 2));
  return body.size() == 1 + kTimestampBytes && static_cast<std::uint8_t>(body[0]) == kTimestampCommand;
}

}  // namespace

std::string FrameContent(std::string_view frame) {
  // A leading timestamp frame ends at the first FEND after its opening one.
  if (frame.size() > 2 && static_cast<std::uint8_t>(frame[1]) == kTimestampCommand) {
    const std::size_t end = frame.find(kFend, 1);
    if (end != std::string_view::npos && end + 1 < frame.size() && IsStamp(frame.substr(0, end + 1))) {
      frame = frame.substr(end + 1);
    }
  }
  if (frame.size() < 3) return {};
  const std::string body = Unescaped(frame.substr(1, frame.size() - 2));
  return body.empty() ? body : body.substr(1);
}

std::int64_t FrameStampTime(std::string_view frame) {
  if (frame.size() < 3 || static_cast<std::uint8_t>(frame[1]) != kTimestampCommand) return -1;
  const std::size_t end = frame.find(kFend, 1);
  if (end == std::string_view::npos || !IsStamp(frame.substr(0, end + 1))) return -1;
  const std::string body = Unescaped(frame.substr(1, end - 1));
  std::uint64_t ms = 0;
  for (std::size_t i = 1; i < body.size(); ++i) ms = ms << 8 | static_cast<std::uint8_t>(body[i]);
  return ms <= static_cast<std::uint64_t>(kLastReceptionTime) ? static_cast<std::int64_t>(ms) : -1;
}

void FrameSplitter::Feed(std::span<const std::uint8_t> bytes, const FrameHandler& handle) {
  for (const std::uint8_t b : bytes) {
    if (b != kiss::FEND) {
      if (!inFrame_ || tooLong_) continue;
      frame_.push_back(static_cast<char>(b));
      if (frame_.size() > kLongestMergedFrame) {
        tooLong_ = true;
        frame_.clear();
      }
      continue;
    }
    if (!inFrame_) {
      inFrame_ = true;
      tooLong_ = false;
      frame_.assign(1, kFend);
      continue;
    }
    inFrame_ = false;
    if (tooLong_) {
      ++dropped_;
      stamp_.clear();
      continue;
    }
    if (frame_.size() == 1) continue;  // FEND FEND: no frame
    frame_.push_back(kFend);
    if (IsStamp(frame_)) {
      stamp_ = frame_;
      continue;
    }
    handle(stamp_ + frame_);
    stamp_.clear();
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
