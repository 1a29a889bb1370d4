#pragma once
// The archive's tables, one step per schema version.

#include <cstdint>
#include <string>

#include "archive/sqlite_db.h"

namespace korvan::archive {

// Column name of channel k's converted value in the telemetry table: "ch00" … "ch58".
std::string ValueColumn(int channel);

// The archived value of channel k for a raw reading: the number the report's value text
// shows, so the archive holds exactly what the report and the CSV print.
double ArchivedValue(int channel, std::uint8_t raw);
// The same numbers as one table, channel k's value of reading r at k × 256 + r: for loops
// over every channel of many frames.
const double* ArchivedValueTable();

// Brings a schema of version step − 1 to version step (1: creates everything), inside
// the caller's transaction.
void ApplySchemaStep(Database& db, int step);

}  // namespace korvan::archive
