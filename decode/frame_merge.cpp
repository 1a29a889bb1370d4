#include "decode/frame_merge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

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

namespace {
// Frames kept after they were passed on, to know a slower source's copy of them.
constexpr std::int64_t kHistory = 4096;
}  // namespace

FrameMerge::FrameMerge(std::size_t sources, Timing timing) : timing_(timing), sources_(sources) {}

std::size_t FrameMerge::Held() const {
  std::size_t held = static_cast<std::size_t>(End() - next_);
  for (const Source& source : sources_) held += source.waiting.size();
  return held;
}

std::int64_t FrameMerge::Place(std::size_t source, Arrival arrival, std::int64_t from, std::int64_t until) {
  std::int64_t p = std::max(from, base_);
  while (p < until && p < End() && At(p).at <= arrival.at) ++p;
  for (Source& other : sources_) {
    if (other.cursor >= p) ++other.cursor;
    if (other.matched >= p) ++other.matched;
  }
  if (p < next_) {
    // Later frames were passed on already: this one follows at once rather than never.
    ++next_;
    ++sources_[source].late;
    late_.emplace_back(source, arrival.frame);
  }
  Entry entry{std::move(arrival.frame),          std::move(arrival.content), arrival.at, arrival.since, source,
              std::vector<bool>(sources_.size())};
  entry.heard[source] = true;
  entries_.insert(entries_.begin() + (p - base_), std::move(entry));
  sources_[source].cursor = p;
  return p;
}

void FrameMerge::Measure(Source& source, std::int64_t delay) {
  constexpr std::size_t kSamples = 16;
  source.samples.push_back(delay);
  if (source.samples.size() > kSamples) source.samples.pop_front();
  std::int64_t sum = 0;
  for (const std::int64_t sample : source.samples) sum += sample;
  source.delay = sum / static_cast<std::int64_t>(source.samples.size());
}

void FrameMerge::PlaceAt(std::size_t source, Arrival arrival) {
  Source& from = sources_[source];
  arrival.at = arrival.since - from.delay;
  Place(source, std::move(arrival), from.cursor + 1, End());
}

void FrameMerge::Add(std::size_t source, std::string_view frame, std::int64_t now) {
  Source& from = sources_[source];
  if (!started_) {
    // The first source to bring a frame is the one the others' delays are measured against.
    started_ = true;
    startedAt_ = now;
    from.delayKnown = true;
  }
  Arrival arrival{std::string(frame), FrameContent(frame), now, now};
  const std::int64_t expected = now - from.delay;
  // Its copy of a frame passed on or held: after the latest frame it brought, where its delay
  // puts it, else anywhere after that (its delay grew more than settle).
  std::int64_t match = -1;
  for (const bool timed : {true, false}) {
    if (!timed && !from.delayKnown) break;
    for (std::int64_t j = std::max(from.cursor + 1, base_); j < End() && match < 0; ++j) {
      const Entry& e = At(j);
      if (timed && from.delayKnown && (e.at < expected - timing_.settleMs || e.at > expected + timing_.settleMs)) {
        continue;
      }
      if (!e.heard[source] && e.content == arrival.content) match = j;
    }
    if (match >= 0) break;
  }
  // Or one of those before its own new frames since its latest match, which its delay, grown
  // more than settle, placed too early.
  for (std::int64_t j = std::max(from.matched + 1, base_); j <= from.cursor && match < 0; ++j) {
    if (!At(j).heard[source] && At(j).content == arrival.content) match = j;
  }
  if (match < 0) {
    if (!from.delayKnown) {
      from.waiting.push_back(std::move(arrival));
      return;
    }
    arrival.at = expected;
    // A source whose delay is not known yet may hold its copy: that tells its delay.
    for (std::size_t r = 0; r < sources_.size(); ++r) {
      Source& other = sources_[r];
      const auto same = std::find_if(other.waiting.begin(), other.waiting.end(),
                                     [&](const Arrival& w) { return w.content == arrival.content; });
      if (other.delayKnown || same == other.waiting.end()) continue;
      other.delayKnown = true;
      Measure(other, same->since - arrival.at);
      std::vector<Arrival> waiting = std::exchange(other.waiting, {});
      const auto k = same - waiting.begin();
      for (std::ptrdiff_t i = 0; i < k; ++i) PlaceAt(r, std::move(waiting[static_cast<std::size_t>(i)]));
      const std::int64_t p = Place(source, std::move(arrival), from.cursor + 1, End());
      At(p).heard[r] = true;
      other.cursor = other.matched = p;
      ++other.duplicates;
      for (auto i = static_cast<std::size_t>(k) + 1; i < waiting.size(); ++i) PlaceAt(r, std::move(waiting[i]));
      return;
    }
    Place(source, std::move(arrival), from.cursor + 1, End());
    return;
  }
  ++from.duplicates;
  Measure(from, now - At(match).at);
  if (!from.delayKnown) {
    // Its new frames before this one were sent before it: they go in between, by time.
    from.delayKnown = true;
    for (Arrival& waiting : std::exchange(from.waiting, {})) {
      waiting.at = waiting.since - from.delay;
      if (Place(source, std::move(waiting), from.cursor + 1, match) <= match) ++match;
    }
  }
  At(match).heard[source] = true;
  from.matched = match;
  from.cursor = std::max(from.cursor, match);
}

bool FrameMerge::MayGo(const Entry& entry, std::int64_t index, std::int64_t now) const {
  if (now - entry.since >= timing_.holdMs) return true;
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    const Source& source = sources_[s];
    if (entry.heard[s] || source.cursor >= index) continue;
    if (source.delayKnown && now >= entry.at + source.delay + timing_.settleMs) continue;
    return false;
  }
  return true;
}

void FrameMerge::Release(std::int64_t now, const Handler& pass) {
  if (started_ && now - startedAt_ >= timing_.holdMs) {
    // A source that shared no frame with the others for so long is taken as no later than they.
    for (std::size_t s = 0; s < sources_.size(); ++s) {
      Source& source = sources_[s];
      if (source.delayKnown) continue;
      source.delayKnown = true;
      for (Arrival& waiting : std::exchange(source.waiting, {})) Place(s, std::move(waiting), source.cursor + 1, End());
    }
  }
  for (const auto& [source, frame] : late_) pass(source, frame);
  late_.clear();
  while (next_ < End() && MayGo(At(next_), next_, now)) {
    const Entry& entry = At(next_++);
    pass(entry.source, entry.frame);
  }
  while (next_ - base_ > kHistory) {
    entries_.pop_front();
    ++base_;
  }
}

void FrameMerge::Flush(const Handler& pass) {
  startedAt_ = std::numeric_limits<std::int64_t>::min() / 2;
  Release(std::numeric_limits<std::int64_t>::max() / 2, pass);
}

}  // namespace korvan
