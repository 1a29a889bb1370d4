/*
 * Chooses the store for a location: a postgres URI or a libpq key=value string opens a PgStore,
 * and anything else opens an SqliteStore file. Only such PostgreSQL locations are checked for a
 * password.
 */
#include "archive/postgres/pg_connection.h"
#include "archive/postgres/pg_store.h"
#include "archive/sqlite/sqlite_store.h"
#include "archive/store.h"

namespace korvan::archive {

std::unique_ptr<Store> OpenArchive(const std::string& location, const OpenOptions& options) {
  if (IsPostgresLocation(location)) return std::make_unique<PgStore>(location, options);
  return std::make_unique<SqliteStore>(location, options);
}

bool IsPostgresLocation(std::string_view location) { return IsPostgresUri(location) || IsConnectionString(location); }

bool LocationHoldsPassword(const std::string& location) {
  return IsPostgresLocation(location) && UriHoldsPassword(location);
}

}  // namespace korvan::archive
