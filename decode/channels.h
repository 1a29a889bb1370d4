#pragma once
// The 59 telemetry channels and the store of converted frames.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvan {

inline constexpr int kChannelCount = 59;
inline constexpr int kChannelNameWidth = 19;

// Names and units are raw bytes of the 8-bit code page: "°C" is 0xB0 'C'.
struct ChannelInfo {
  std::string name;  // always kChannelNameWidth bytes, blank-padded
  std::string unit;  // empty for channels shown as raw counts
};

using ChannelTable = std::array<ChannelInfo, kChannelCount>;

// Rewrites every entry of the table, whatever it held.
void InitChannels(ChannelTable& channels);

struct TelemetryFrame {
  std::array<float, kChannelCount> values{};
  // The raw byte each value came from; lets writers reuse the precomputed value texts.
  std::array<std::uint8_t, kChannelCount> raw{};
  std::string time;  // up to 8 bytes of the latest time frame's clock text
  // The satellite's clock at its latest time frame, in seconds since 1970 UTC (not the
  // moment of reception); nothing before the first time frame or when its text does not parse.
  std::optional<std::int64_t> satelliteTime;
};

// Records are numbered from 1. A pass refills them from 1 and leaves older
// records beyond its own count in place; the store grows without limit.
// Records live in blocks that are reserved whole and never regrown, so growing
// never moves or copies them: a long log needs the records' own memory, not
// twice that while a vector regrows.
class FrameStore {
 public:
  FrameStore() = default;
  FrameStore(const FrameStore& other) { *this = other; }
  FrameStore& operator=(const FrameStore& other);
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
  TelemetryFrame& Next();

 private:
  // Blocks of one 2 MiB huge page each where the system offers them: a long log then
  // costs a few page faults instead of one per 4 KiB of records.
  static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
  static constexpr std::size_t kBlockRecords = kBlockBytes / sizeof(TelemetryFrame);
  template <typename T>
  struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{kBlockBytes}); }
    template <typename U>
    bool operator==(const BlockAllocator<U>&) const {
      return true;
    }
  };
  using Block = std::vector<TelemetryFrame, BlockAllocator<TelemetryFrame>>;
  std::size_t Index(int n) const;

  std::vector<Block> blocks_;  // each reserved to kBlockRecords
  int capacity_ = 0;
  int frameCount_ = 0;
};

}  // namespace korvan
