#pragma once
// Several receivers, one pass: each source's stream is cut into whole frames (with the
// timestamp frame before each), so frames of different sources are never mixed byte by byte,
// and merged (FrameMerge): a frame that several sources heard is passed on once, in the order
// it was sent.

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Merges the frames of several receivers of one satellite into one pass: each frame once, in
// the order it was sent, whatever each receiver's delay (a remote SDR or a loaded decoder may
// run a minute behind another).
//
// Every receiver hears a part of the same sequence, in order. A frame is matched against the
// merged sequence after the latest frame its source matched (so a repeat the satellite sent is
// a new frame, also when only one receiver heard it), within the time the source's delay says
// it should be there; a frame that matches nothing is new and goes in after that frame, among
// the frames of other sources by time. Each source's delay behind the merged sequence is
// measured at every frame it shares with it, on one clock (the merge's own: receivers'
// timestamps may come from clocks set anyhow). A frame is passed on once no source can still
// bring one sent before it: each source has brought a later one, or its delay and `settle`
// have run out, or (a source whose delay is not known yet) `hold` has.
struct MergeTiming {
  std::int64_t settleMs = 5'000;  // a source's delay may grow by this between two frames
  std::int64_t holdMs = 90'000;   // longest wait for a source whose delay is not known
};

class FrameMerge {
 public:
  using Timing = MergeTiming;
  // Called with each frame passed on (as FrameSplitter handed it on) and the source that
  // brought it first.
  using Handler = std::function<void(std::size_t source, std::string_view frame)>;

  explicit FrameMerge(std::size_t sources, Timing timing = {});

  // A whole frame of source, as FrameSplitter hands it on, arrived at now (milliseconds).
  void Add(std::size_t source, std::string_view frame, std::int64_t now);
  // Passes on, in order, every frame that may go by now.
  void Release(std::int64_t now, const Handler& pass);
  // End of the session: every frame held is passed on.
  void Flush(const Handler& pass);

  // Frames of source that another source brought too.
  std::int64_t Duplicates(std::size_t source) const { return sources_[source].duplicates; }
  // Frames of source that came after later frames were passed on: handed on out of order.
  std::int64_t Late(std::size_t source) const { return sources_[source].late; }
  std::size_t Held() const;

 private:
  struct Entry {
    std::string frame;
    std::string content;  // FrameContent(frame)
    std::int64_t at;      // when it was sent, on the merge's clock less the delay of its first source
    std::int64_t since;   // when it came in
    std::size_t source;
    std::vector<bool> heard;
  };
  struct Arrival {
    std::string frame;
    std::string content;
    std::int64_t at;
    std::int64_t since;
  };
  struct Source {
    std::int64_t cursor = -1;   // index of the latest entry it brought or matched
    std::int64_t matched = -1;  // index of the latest entry it matched
    bool delayKnown = false;
    std::int64_t delay = 0;
    std::deque<std::int64_t> samples;  // its latest delays, measured at shared frames
    std::vector<Arrival> waiting;      // new frames that came before its delay was known
    std::int64_t duplicates = 0;
    std::int64_t late = 0;
  };

  Entry& At(std::int64_t index) { return entries_[static_cast<std::size_t>(index - base_)]; }
  std::int64_t End() const { return base_ + static_cast<std::int64_t>(entries_.size()); }
  // Puts a new frame of source in after index from, before until, among the others by time;
  // returns its index.
  std::int64_t Place(std::size_t source, Arrival arrival, std::int64_t from, std::int64_t until);
  // A delay measured at a frame the source shares: the delay is the mean of the latest, so
  // that one late arrival (a loaded decoder) does not misplace the frames only it brings.
  static void Measure(Source& source, std::int64_t delay);
  // Places a frame that waited for its source's delay.
  void PlaceAt(std::size_t source, Arrival arrival);
  bool MayGo(const Entry& entry, std::int64_t index, std::int64_t now) const;

  Timing timing_;
  std::vector<Source> sources_;
  std::deque<Entry> entries_;                              // passed on (a bounded history), then held
  std::int64_t base_ = 0;                                  // index of entries_.front()
  std::int64_t next_ = 0;                                  // index of the first entry held
  std::vector<std::pair<std::size_t, std::string>> late_;  // to pass on at once, out of order
  bool started_ = false;
  std::int64_t startedAt_ = 0;
};

// The frame's bytes after the command byte, escapes undone (a timestamp frame before it skipped).
std::string FrameContent(std::string_view frame);
// The time of the timestamp frame that leads the frame, or -1 when none does.
std::int64_t FrameStampTime(std::string_view frame);

}  // namespace korvan
