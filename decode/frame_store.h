#pragma once
// The store of telemetry records: each keeps the raw readings it was decoded from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "decode/channels.h"
#include "decode/huge_pages.h"
#include "decode/telemetry.h"

namespace korvan {

// A record's engineering values, read through the conversion table: values[k] is exactly
// the float the table holds for channel k's raw byte. Read-only; set a record's raw bytes instead.
class ChannelValues {
 public:
  float operator[](std::size_t k) const { return Conversions().Value(static_cast<int>(k), bytes_[k]); }
  static constexpr std::size_t size() { return kChannelCount; }
  // Equal values, channel by channel (different raw bytes may give the same value).
  friend bool operator==(const ChannelValues& a, const ChannelValues& b) {
    for (std::size_t k = 0; k < kChannelCount; ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }

 private:
  // Laid out as RawReadings is (one array of the same bytes), so it can share their storage.
  std::uint8_t bytes_[kChannelCount];
};

// TelemetryFrame::receptionTime when no KISS timestamp frame came before the frame.
inline constexpr std::int64_t kUnknownReceptionTime = INT64_MIN;

struct TelemetryFrame {
  // One copy of the readings, seen two ways: the bytes, and the values they stand for.
  // Keeping the floats as well would more than triple a record's size (328 bytes, not 96).
  union {
    RawReadings raw{};
    ChannelValues values;
  };
  // The input ended inside this frame before its last reading: the readings past the cut are
  // an earlier frame's. Shown and reported as decoded, but not the frame the satellite sent.
  bool cut = false;
  std::string time;  // up to 8 bytes of the latest time frame's clock text
  // The satellite's clock at its latest time frame, in seconds since 1970 UTC (not the
  // moment of reception); nothing before the first time frame or when its text does not parse.
  std::optional<std::int64_t> satelliteTime;
  // When the ground station received the frame: ms since 1970-01-01 UTC, from a KISS
  // timestamp frame just before it.
  std::int64_t receptionTime = kUnknownReceptionTime;
};
static_assert(sizeof(ChannelValues) == sizeof(RawReadings), "values and raw bytes share one array");

// Records are numbered from 1. A pass refills them from 1 and leaves older
// records beyond its own count in place; the store grows without limit.
// Records live in blocks that are reserved whole and never regrown, so growing
// never moves or copies them: a long log needs the records' own memory, not
// twice that while a vector regrows. One store per decoder: it is never copied.
class FrameStore {
 public:
  FrameStore() = default;
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;
  FrameStore(FrameStore&&) noexcept = default;
  FrameStore& operator=(FrameStore&&) noexcept = default;

  int FrameCount() const { return frameCount_; }
  // Number of records ever held (at least FrameCount()).
  int Capacity() const { return capacity_; }

  // n in 1..Capacity(); anything else is a programming error (throws std::out_of_range).
  const TelemetryFrame& operator()(int n) const {
    const std::size_t i = Index(n);
    return blocks_[i / kBlockRecords][i % kBlockRecords];
  }
  TelemetryFrame& operator()(int n) {
    const std::size_t i = Index(n);
    return blocks_[i / kBlockRecords][i % kBlockRecords];
  }

  void BeginPass() { frameCount_ = 0; }
  // Advances FrameCount and returns that record, growing the store when needed.
  // Inline: a pass takes one for every telemetry frame.
  TelemetryFrame& Next() {
    ++frameCount_;
    if (frameCount_ <= capacity_) return (*this)(frameCount_);
    if (blocks_.empty() || blocks_.back().size() == kBlockRecords) return Grow();
    ++capacity_;
    return blocks_.back().emplace_back();
  }

 private:
  // Blocks of one 2 MiB huge page each where the system offers them: a long log then
  // costs a few page faults instead of one per 4 KiB of records.
  static constexpr std::size_t kBlockBytes = kHugePageBytes;
  static constexpr std::size_t kBlockRecords = kBlockBytes / sizeof(TelemetryFrame);
  using Block = std::vector<TelemetryFrame, HugePageAllocator<TelemetryFrame>>;
  std::size_t Index(int n) const;
  // The first record of a new block.
  TelemetryFrame& Grow();

  std::vector<Block> blocks_;  // each reserved to kBlockRecords
  int capacity_ = 0;
  int frameCount_ = 0;
};

}  // namespace korvan
