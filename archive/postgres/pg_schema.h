#pragma once
// The shared archive's tables on PostgreSQL: numbered migrations, applied by --init.

#include <cstdint>

#include "archive/postgres/pg_connection.h"

namespace korvan::archive {

// The schema this program writes and reads. Its own numbering: the SQLite file's versions are
// another history.
inline constexpr int kPgSchemaVersion = 3;

// The schema of the database now: 0 for none.
int PgSchemaVersion(PgConnection& db);

// Brings the schema up to kPgSchemaVersion in one transaction, each missing migration in turn;
// refuses a newer one. Several programs may run it at once: one does the work.
void MigratePgSchema(PgConnection& db);

// Every writer takes this lock (pg_advisory_xact_lock) for its transaction: one satellite, one
// lock (docs/ARCHIVE.md says why).
inline constexpr std::int32_t kLockSpace = 0x4B56414E;  // "KVAN"
inline constexpr std::int32_t kSatelliteLock = 1;

}  // namespace korvan::archive
