#pragma once
// The short indexed keys that narrow an identity search to frames with equal bytes, the same in
// every store.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvan::archive {

// A short key of a frame's bytes (FNV-1a).
std::int64_t MatchKey(std::string_view bytes);
// The key of a telemetry frame or bulletin: the day it is placed on (days since 1970, rounded
// toward zero; 0 when it is placed nowhere) above 32 bits of MatchKey. Frames arrive in time
// order, so keys grow with the archive, and a write touches only one day's part of the index.
std::int64_t DayKey(std::string_view bytes, std::optional<std::int64_t> placedAt);
std::int64_t DayKeyOf(std::int64_t day, std::string_view bytes);
// The key of a time frame, of its text alone (equal texts, equal keys, wherever a log placed
// them): the day the text names (0: none) above 32 bits of MatchKey.
std::int64_t ClockKey(std::string_view clockText);

}  // namespace korvan::archive
