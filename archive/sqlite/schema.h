#pragma once
// The archive's tables, one step per schema version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/match_key.h"
#include "archive/sqlite/sqlite_db.h"
#include "archive/tables.h"

namespace korvan::archive {

// The schema this program writes; older archives are upgraded in place, newer ones refused.
inline constexpr int kSchemaVersion = 3;
// PRAGMA application_id of our archives ("KVAN"): another program's SQLite file is refused.
inline constexpr std::int64_t kApplicationId = 0x4B56414E;

// Brings a schema of version step − 1 to version step (1: creates everything), inside
// the caller's transaction.
void ApplySchemaStep(Database& db, int step);

}  // namespace korvan::archive
