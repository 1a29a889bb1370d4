#pragma once
// Reading the archive back: its frames in satellite-time order, and a summary.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "decode/channels.h"

namespace korvan::archive {

struct TimeRange {
  std::optional<std::int64_t> from, to;  // seconds since 1970 UTC, both inclusive
  bool Bounded() const { return from || to; }
};

struct ArchivedFrame {
  std::string_view satelliteTime;  // ISO 8601, empty when unknown
  std::string_view receptionTime;  // ISO 8601, empty when unknown
  std::string_view raw;            // the 59 readings
};

// Every telemetry frame in the range, in satellite-time order (then in archive order);
// frames of unknown satellite time come last, and only when the range is unbounded.
// One row at a time: memory does not grow with the archive.
void ForEachFrame(Archive& archive, const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row);

// A gap longer than this between two frames' satellite times starts a new pass.
inline constexpr std::int64_t kPassGapSeconds = 30 * 60;

struct ChannelSummary {
  double min = 0, max = 0, mean = 0;
};

struct ArchiveSummary {
  std::int64_t logs = 0, passes = 0, telemetry = 0, telemetryWithoutTime = 0, timeFrames = 0, bulletins = 0;
  std::string first, last;                               // satellite times, empty when no frame has one
  std::array<ChannelSummary, kChannelCount> channels{};  // meaningful when telemetry > 0
};

ArchiveSummary Summarize(Archive& archive);

}  // namespace korvan::archive
