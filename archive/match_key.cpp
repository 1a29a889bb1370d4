/*
 * Hashes a frame's bytes with 64-bit FNV-1a, then packs a day number into the high 32 bits above
 * the hash's low 32 bits. DayKey takes that day from a placement time, and ClockKey from the day
 * the text itself names.
 */
#include "archive/match_key.h"

#include "decode/satellite_time.h"

namespace korvan::archive {

std::int64_t MatchKey(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash);
}

std::int64_t DayKeyOf(std::int64_t day, std::string_view bytes) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(day) << 32 |
                                   (static_cast<std::uint64_t>(MatchKey(bytes)) & 0xFFFFFFFFull));
}

std::int64_t DayKey(std::string_view bytes, std::optional<std::int64_t> placedAt) {
  // Division rounds toward zero: placedAt 90000 gives day 1, while -3600 gives day 0, the same day
  // as no placement.
  return DayKeyOf(placedAt ? *placedAt / 86400 : 0, bytes);
}

std::int64_t ClockKey(std::string_view clockText) { return DayKey(clockText, ParseSatelliteTime(clockText)); }

}  // namespace korvan::archive
