#pragma once
// The rows of one channel's chart: per frame its value, its time text and its satellite time.
// A pass over a long log builds a million of them at once, so they are held in a few flat
// arrays (about 32 bytes a row, not an object and a string per row), built where the store is read
// and moved into the chart, never copied.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/calendar.h"
#include "decode/huge_pages.h"

namespace korvan::ui {

class ChartRows {
 public:
  using Time = korvan::SatelliteTime;

  void Reserve(std::size_t rows);
  // A row after the last: its value, its time text as raw frame bytes, its satellite time.
  void Add(double value, std::string_view label, Time satelliteTime = {});
  // The rows of more after the last.
  void Append(const ChartRows& more);

  std::size_t Size() const { return values_.size(); }
  bool Empty() const { return values_.empty(); }
  // Row n counts from 1.
  double Value(std::size_t n) const { return values_[n - 1]; }
  std::string_view Label(std::size_t n) const;
  Time SatelliteTime(std::size_t n) const;
  std::span<const double> Values() const { return values_; }
  // Earliest and latest known satellite time of rows first..last (clamped to the rows), or
  // nothing when none is known. Each block of rows keeps its own, so a view of a million rows
  // is answered in a few thousand steps: the axis labels can follow each step of a pan.
  std::optional<std::pair<std::int64_t, std::int64_t>> Span(int first, int last) const;

 private:
  template <typename T>
  using Buffer = std::vector<T, HugePageAllocator<T>>;
  // A time the clock text cannot name (its years are 0000..9999) stands for none.
  static constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();
  static constexpr std::size_t kBlockRows = 1024;
  struct Range {
    std::int64_t earliest, latest;  // earliest > latest: no known time in the block
  };
  static constexpr Range kNoRange{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  static void Widen(Range& range, std::int64_t time);

  Buffer<double> values_;
  Buffer<char> labelBytes_;        // every time text, one after another
  Buffer<std::size_t> labelEnds_;  // where row n's text ends in labelBytes_: labelEnds_[n - 1]
  Buffer<std::int64_t> times_;
  std::vector<Range> blocks_;  // blocks_[b] covers rows b * kBlockRows + 1 ...
};

}  // namespace korvan::ui
