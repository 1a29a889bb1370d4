#pragma once
// The archive's tables, one step per schema version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/sqlite/sqlite_db.h"

namespace korvan::archive {

// Column name of channel k's converted value in the telemetry table: "ch00" … "ch58".
std::string ValueColumn(int channel);

// The schema this program writes; older archives are upgraded in place, newer ones refused.
inline constexpr int kSchemaVersion = 3;
// PRAGMA application_id of our archives ("KVAN"): another program's SQLite file is refused.
inline constexpr std::int64_t kApplicationId = 0x4B56414E;

// A short indexed key of a frame's bytes (FNV-1a) that narrows a search to equal ones.
std::int64_t MatchKey(std::string_view bytes);
// The key of a telemetry frame or bulletin: the day it is placed on (days since 1970; 0 when
// it is placed nowhere) above 32 bits of MatchKey. Frames arrive in time order, so keys grow
// with the archive, and a write touches only one day's part of the index.
std::int64_t DayKey(std::string_view bytes, std::optional<std::int64_t> placedAt);
std::int64_t DayKeyOf(std::int64_t day, std::string_view bytes);

// Brings a schema of version step − 1 to version step (1: creates everything), inside
// the caller's transaction.
void ApplySchemaStep(Database& db, int step);

}  // namespace korvan::archive
