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
    newest_ = readings_.Size() > 0 ? *std::max_element(readings_.frames.begin(), readings_.frames.end()) : 0;
    held_ = range;
    ++reads_;
  }
  return Convert(channels, range, 0);
}

ReadingsCache::Followed ReadingsCache::Follow(archive::Store& store, std::span<const int> channels,
                                              const archive::TimeRange& range) {
  if (!held_ || held_->to || !Holds(range)) return {Series(channels.size()), false};
  const archive::Readings added = store.ReadingsAddedAfter(newest_, *held_);
  ++reads_;
  if (added.Size() == 0) return {Series(channels.size()), false};
  const std::size_t held = readings_.Size();
  // New frames have higher ids, so at the latest second held they already sort after it.
  const bool behind = held > 0 && added.at.front() < readings_.at.back();
  // Live frames come a few a minute: room for an eighth more at a time, not twice as much.
  if (const std::size_t need = held + added.Size(); readings_.frames.capacity() < need)
    readings_.Reserve(need + need / 8);
  const auto width = static_cast<std::size_t>(kChannelCount);
  for (std::size_t i = 0; i < added.Size(); ++i) {
    const auto* row = reinterpret_cast<const char*>(added.raw.data() + i * width);
    readings_.Append(added.frames[i], added.at[i], std::string_view(row, width));
    newest_ = std::max(newest_, added.frames[i]);
  }
  if (!behind) return {Convert(channels, range, held), false};
  readings_.Finish();  // back into placement order
  return {Convert(channels, range, 0), true};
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
