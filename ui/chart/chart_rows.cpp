/*
 * Stores chart rows column by column: values, label text packed into one byte buffer with end
 * offsets, and satellite times with kUnknown standing for none. Accessors number rows from 1.
 * While rows are added, each block of kBlockRows rows keeps its earliest and latest known time, so
 * Span combines whole blocks and scans single rows only at the ends of the range.
 */
#include "ui/chart/chart_rows.h"

#include <algorithm>

namespace korvan::ui {

void ChartRows::Reserve(std::size_t rows) {
  values_.reserve(rows);
  labelEnds_.reserve(rows);
  labelBytes_.reserve(rows * 8);  // a clock text's time: "09:26:45"
  times_.reserve(rows);
  blocks_.reserve((rows + kBlockRows - 1) / kBlockRows);
}

void ChartRows::Add(double value, std::string_view label, Time satelliteTime) {
  const std::size_t row = values_.size();
  values_.push_back(value);
  // Label n occupies labelBytes_ from the previous row's end offset up to labelEnds_[n - 1].
  labelBytes_.insert(labelBytes_.end(), label.begin(), label.end());
  labelEnds_.push_back(labelBytes_.size());
  const std::int64_t time = satelliteTime ? *satelliteTime : kUnknown;
  times_.push_back(time);
  // A new block range begins every kBlockRows rows, starting from kNoRange.
  if (row % kBlockRows == 0) blocks_.push_back(kNoRange);
  Widen(blocks_.back(), time);
}

void ChartRows::Append(const ChartRows& more) {
  // Copies row by row through Add, so the block ranges are rebuilt for the appended rows.
  for (std::size_t n = 1; n <= more.Size(); ++n) Add(more.Value(n), more.Label(n), more.SatelliteTime(n));
}

std::string_view ChartRows::Label(std::size_t n) const {
  // Row 1 starts at byte 0; e.g. labels "ab" and "cde" give ends 2 and 5, and row 2 is bytes 2..4.
  const std::size_t begin = n > 1 ? labelEnds_[n - 2] : 0;
  return std::string_view(labelBytes_.data() + begin, labelEnds_[n - 1] - begin);
}

ChartRows::Time ChartRows::SatelliteTime(std::size_t n) const {
  const std::int64_t t = times_[n - 1];
  return t == kUnknown ? Time() : Time(t);
}

void ChartRows::Widen(Range& range, std::int64_t time) {
  // Unknown times never widen a range, so a block holding only unknown times keeps kNoRange.
  if (time == kUnknown) return;
  range.earliest = std::min(range.earliest, time);
  range.latest = std::max(range.latest, time);
}

std::optional<std::pair<std::int64_t, std::int64_t>> ChartRows::Span(int first, int last) const {
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(times_.size()));
  Range range = kNoRange;
  // Rows one by one up to a block's start, whole blocks, then the rows after the last whole block.
  auto i = static_cast<std::size_t>(std::max(first - 1, 0));
  const auto end = static_cast<std::size_t>(std::max(last, 0));
  for (; i < end && i % kBlockRows != 0; ++i) Widen(range, times_[i]);
  // Only blocks lying wholly inside the range are taken whole; a partial block at the end is
  // scanned row by row below.
  for (; i + kBlockRows <= end; i += kBlockRows) {
    const Range& block = blocks_[i / kBlockRows];
    range.earliest = std::min(range.earliest, block.earliest);
    range.latest = std::max(range.latest, block.latest);
  }
  for (; i < end; ++i) Widen(range, times_[i]);
  // No known time in the range gives nothing.
  if (range.earliest > range.latest) return std::nullopt;
  return std::make_pair(range.earliest, range.latest);
}

}  // namespace korvan::ui
