#include "ui/history/readings_cache.h"

#include <algorithm>

namespace korvan::ui {

bool ReadingsCache::Holds(const archive::TimeRange& range) const {
  if (!held_) return false;
  const bool fromInside = !held_->from || (range.from && *range.from >= *held_->from);
  const bool toInside = !held_->to || (range.to && *range.to <= *held_->to);
  return fromInside && toInside;
}

ReadingsCache::Series ReadingsCache::Read(archive::Store& store, std::span<const int> channels,
                                          const archive::TimeRange& range) {
  // A held range is not read again, nor grown here: every line shown comes from the same rows,
  // and Follow grows them all alike.
  if (!Holds(range)) {
    // Freed before the new read: the old and the new never sit in memory together.
    held_.reset();
    readings_ = {};
    readings_ = store.ReadingsOf(range);
    held_ = range;
    ++reads_;
  }
  return Convert(channels, range, 0);
}

ReadingsCache::Series ReadingsCache::Follow(archive::Store& store, std::span<const int> channels,
                                            const archive::TimeRange& range) {
  if (!held_ || held_->to || !Holds(range)) return Series(channels.size());
  return Convert(channels, range, TakeNew(store));
}

std::size_t ReadingsCache::TakeNew(archive::Store& store) {
  const std::size_t held = readings_.Size();
  // From the latest second held: frames of that second not yet held come too.
  const std::optional<archive::Instant> after = held > 0 ? std::optional(readings_.at.back()) : held_->from;
  archive::Readings added = store.ReadingsOf({after, std::nullopt});
  ++reads_;
  std::vector<std::int64_t> known;  // the frames held at `after`
  for (std::size_t i = held; i > 0 && after && readings_.at[i - 1] == *after; --i)
    known.push_back(readings_.frames[i - 1]);
  // Live frames come a few a minute: room for an eighth more at a time, not twice as much.
  if (const std::size_t need = held + added.Size(); readings_.frames.capacity() < need)
    readings_.Reserve(need + need / 8);
  const auto width = static_cast<std::size_t>(kChannelCount);
  for (std::size_t i = 0; i < added.Size(); ++i) {
    if (std::find(known.begin(), known.end(), added.frames[i]) != known.end()) continue;
    const auto* row = reinterpret_cast<const char*>(added.raw.data() + i * width);
    readings_.Append(added.frames[i], added.at[i], std::string_view(row, width));
  }
  return held;
}

ReadingsCache::Series ReadingsCache::Convert(std::span<const int> channels, const archive::TimeRange& range,
                                             std::size_t begin) const {
  // The rows are in placement order: the range is a slice of them.
  const auto& at = readings_.at;
  std::size_t first = begin, last = at.size();
  if (range.from)
    first = static_cast<std::size_t>(
        std::lower_bound(at.begin() + static_cast<std::ptrdiff_t>(begin), at.end(), *range.from) - at.begin());
  if (range.to)
    last = static_cast<std::size_t>(
        std::upper_bound(at.begin() + static_cast<std::ptrdiff_t>(first), at.end(), *range.to) - at.begin());
  Series series;
  series.reserve(channels.size());
  for (const int k : channels) series.push_back(archive::SeriesOf(readings_, k, first, last));
  return series;
}

}  // namespace korvan::ui
