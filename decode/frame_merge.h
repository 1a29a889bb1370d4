#pragma once
// Several receivers, one pass: each source's stream is cut into whole frames (with the
// timestamp frame before each), so frames of different sources are never mixed byte by byte,
// and a frame that two sources heard is passed on once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "decode/kiss_framer.h"

namespace korvan {

// Frames longer than this are no frames of ours: they are dropped, and a source that sends
// endless bytes without a FEND holds no more than this.
inline constexpr std::size_t kLongestMergedFrame = 4096;

// Cuts one source's stream into frames where KissFramer (and so the reader) finds them. A timestamp frame is held
// and handed on together with the frame after it; bytes outside frames are dropped.
class FrameSplitter {
 public:
  // Called with one whole frame: FEND, its bytes, FEND; led by its timestamp frame, if any.
  using FrameHandler = std::function<void(std::string_view frame)>;

  void Feed(std::span<const std::uint8_t> bytes, const FrameHandler& handle);
  std::int64_t FramesDropped() const { return dropped_; }

 private:
  KissFramer framer_{KissMode::RawKiss, 1};  // the first byte tells a timestamp frame
  bool tooLong_ = false;
  std::string frame_;  // the frame in progress, from its opening FEND
  std::string stamp_;  // the latest timestamp frame, waiting for its frame
  std::int64_t dropped_ = 0;
};

// Tells whether a frame was already passed on from another source within `window`. Frames
// count as the same when their bytes after the KISS command byte (which names the TNC's port)
// are the same once escapes are undone. A repeat from the same source is a new frame: a
// satellite may send the same bytes twice.
class DuplicateFilter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DuplicateFilter(std::chrono::milliseconds window) : window_(window) {}

  // True when the frame is new: it is remembered as heard from source at now.
  bool Pass(std::string_view frame, int source, Clock::time_point now);

 private:
  struct Heard {
    Clock::time_point at;
    std::string content;
    int source;
  };
  std::chrono::milliseconds window_;
  std::deque<Heard> recent_;
};

// The frame's bytes after the command byte, escapes undone (a timestamp frame before it skipped).
std::string FrameContent(std::string_view frame);
// The time of the timestamp frame that leads the frame, or -1 when none does.
std::int64_t FrameStampTime(std::string_view frame);

}  // namespace korvan
