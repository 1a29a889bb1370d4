#pragma once
// The shared archive's tables on PostgreSQL: numbered migrations, applied by --init.

#include <cstdint>
#include <string>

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

// Every writer takes this lock for its transaction, first: one satellite, one lock
// (docs/ARCHIVE.md says why). SHARE ROW EXCLUSIVE conflicts with itself and not with readers,
// and only a role with UPDATE (or DELETE, TRUNCATE) on korvan_schema may take it.
inline constexpr const char* kWritersLock = "LOCK TABLE korvan_schema IN SHARE ROW EXCLUSIVE MODE";

// " (held by role R, program P, for N s)" for a writer that waited for kWritersLock in vain;
// "" when the server does not say. Outside a transaction.
std::string WritersLockHolder(PgConnection& db);

// Two --init at once take turns under this session-level advisory lock (on a database without
// the schema there is no table to lock yet).
inline constexpr std::int32_t kLockSpace = 0x4B56414E;  // "KVAN"
inline constexpr std::int32_t kCreationLock = 1;

}  // namespace korvan::archive
