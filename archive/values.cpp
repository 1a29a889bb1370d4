// The numbers the archive keeps for each reading, shared by every storage.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <numeric>

#include "archive/store.h"
#include "decode/huge_pages.h"
#include "decode/telemetry.h"

namespace korvan::archive {
namespace {

// Holds each channel's archived value for every raw byte, at channel × 256 + raw, parsed once from
// the conversion table's texts; a text from_chars cannot parse leaves that value 0.
class ArchivedValues {
 public:
  ArchivedValues() {
    const ConversionTable& table = Conversions();
    for (int k = 0; k < kChannelCount; ++k) {
      for (int raw = 0; raw < 256; ++raw) {
        const std::string_view text = table.Text(k, static_cast<std::uint8_t>(raw));
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        values_[static_cast<std::size_t>(k) * 256 + static_cast<std::size_t>(raw)] = value;
      }
    }
  }
  const double* Table() const { return values_.data(); }

 private:
  std::array<double, static_cast<std::size_t>(kChannelCount) * 256> values_{};
};

// A function-local static, so the table is built on the first call only, and C++ makes that first
// construction thread-safe.
const ArchivedValues& TheArchivedValues() {
  static const ArchivedValues values;
  return values;
}

}  // namespace

// Indexes the channel's row of the table by the raw byte: channel 2, reading 10 reads entry 522.
double ArchivedValue(int channel, std::uint8_t raw) {
  return TheArchivedValues().Table()[static_cast<std::size_t>(channel) * 256 + raw];
}

const double* ArchivedValueTable() { return TheArchivedValues().Table(); }

constexpr auto kWidth = static_cast<std::size_t>(kChannelCount);

namespace {
// Only grows the vector, and advises huge pages for just the reserved room past the current size,
// not for the rows already stored.
template <typename T>
void ReserveLarge(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  AdviseHugePages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}
}  // namespace

// Filters the full read by frame id alone, keeping ReadingsOf's row order, so rows placed anywhere
// in the range come back if their id is above `frame`.
Readings Store::ReadingsAddedAfter(std::int64_t frame, const TimeRange& range) {
  const Readings all = ReadingsOf(range);
  Readings added;
  for (std::size_t i = 0; i < all.Size(); ++i) {
    if (all.frames[i] <= frame) continue;
    const auto* row = reinterpret_cast<const char*>(all.raw.data() + i * kWidth);
    added.Append(all.frames[i], all.at[i], std::string_view(row, kWidth));
  }
  return added;
}

void Readings::Reserve(std::size_t n) {
  ReserveLarge(frames, n);
  ReserveLarge(at, n);
  ReserveLarge(raw, n * kWidth);
}

void Readings::Append(std::int64_t frame, Instant placed, std::string_view readings) {
  frames.push_back(frame);
  at.push_back(placed);
  const std::size_t row = raw.size();
  // resize zero-fills the new row before the copy, so a 50-byte reading leaves its last 9 bytes 0,
  // and a reading longer than kWidth is cut to kWidth.
  raw.resize(row + kWidth);
  std::memcpy(raw.data() + row, readings.data(), std::min(readings.size(), kWidth));
}

void Readings::Finish() {
  const std::size_t n = Size();
  // Shrinks only when the reserved room is well beyond the rows: with 4000 rows, only above 6024.
  if (frames.capacity() > n + n / 4 + 1024) {
    frames.shrink_to_fit();
    at.shrink_to_fit();
    raw.shrink_to_fit();
  }
  const auto before = [this](std::size_t a, std::size_t b) {
    return at[a] != at[b] ? at[a] < at[b] : frames[a] < frames[b];
  };
  // A linear check first, so rows already in placement-then-id order skip the index sort and the
  // copy.
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = before(i - 1, i);
  if (sorted) return;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), before);
  Readings sortedRows;
  sortedRows.Reserve(n);
  for (const std::size_t i : order) {
    sortedRows.frames.push_back(frames[i]);
    sortedRows.at.push_back(at[i]);
    sortedRows.raw.insert(sortedRows.raw.end(), raw.begin() + static_cast<std::ptrdiff_t>(i * kWidth),
                          raw.begin() + static_cast<std::ptrdiff_t>((i + 1) * kWidth));
  }
  *this = std::move(sortedRows);
}

std::vector<SeriesPoint> SeriesOf(const Readings& readings, int channel, std::size_t begin, std::size_t end) {
  std::vector<SeriesPoint> points;
  // A channel outside 0..kChannelCount-1 or an empty span after clamping `end` gives an empty
  // series.
  if (channel < 0 || channel >= kChannelCount) return points;
  end = std::min(end, readings.Size());
  if (begin >= end) return points;
  ReserveLarge(points, end - begin);
  const double* values = ArchivedValueTable() + static_cast<std::size_t>(channel) * 256;
  // Starts at this channel's byte in row `begin`, then steps one row (kWidth bytes) per point.
  const std::uint8_t* reading = readings.raw.data() + begin * kWidth + static_cast<std::size_t>(channel);
  for (std::size_t i = begin; i < end; ++i, reading += kWidth)
    points.push_back({readings.frames[i], readings.at[i], values[*reading]});
  return points;
}

Instant NowUtc() {
  // Truncates the system clock to whole seconds since 1970.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace korvan::archive
