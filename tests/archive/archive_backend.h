#pragma once
// One archive test suite, two storages: a test asks for archives by name and looks into them
// with SQL, through the few dialect pieces that differ between SQLite and PostgreSQL.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/import.h"
#include "archive/store.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scratch_dir.h"

namespace korvan::testing {

// PostgresDays: the same server with every batch of frames matched against the days it reaches
// (korvan.day_search_from = 1), which otherwise only batches of an import's size are.
enum class Backend { Sqlite, Postgres, PostgresDays };

inline std::string NameOf(Backend backend) {
  return backend == Backend::Sqlite ? "Sqlite" : backend == Backend::Postgres ? "Postgres" : "PostgresDays";
}
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return NameOf(info.param); }

// The shared server of the test program, with libpq finding its password as a user's program
// would (PGPASSFILE); its schema made by --init's migrations.
inline PostgresServer& ArchiveServer() {
  PostgresServer& server = SharedPostgres();
  if (server.Available()) ::setenv("PGPASSFILE", server.PassFile().c_str(), 1);
  return server;
}

class Archives {
 public:
  explicit Archives(Backend backend) : backend_(backend) {}

  // Skips the test, saying why, where the storage cannot be tried here.
  bool Unavailable(std::string& why) {
    if (backend_ == Backend::Sqlite) return false;
    PostgresServer& server = ArchiveServer();
    why = server.Why();
    return !server.Available();
  }
  Backend Kind() const { return backend_; }

  // The location of the archive called name: a file, or a database with the archive's schema.
  // Fresh(name) forgets what it held.
  std::string Location(const std::string& name = "archive") {
    if (backend_ == Backend::Sqlite) return dir_.Path(name + ".db");
    auto [at, created] = databases_.try_emplace(name);
    if (created) at->second = NewDatabase(backend_);
    return ArchiveServer().Uri(at->second);
  }
  std::string Fresh(const std::string& name = "archive") {
    if (backend_ == Backend::Sqlite) {
      std::filesystem::remove(Location(name));
    } else {
      databases_[name] = NewDatabase(backend_);
    }
    return Location(name);
  }

  // The rows of a one-column query, one a line.
  std::string Text(const std::string& sql, const std::string& name = "archive") {
    if (backend_ == Backend::Sqlite) return QueryText(Location(name), sql);
    Location(name);
    return ArchiveServer().Query(databases_[name], sql);
  }
  std::int64_t Int(const std::string& sql, const std::string& name = "archive") {
    if (backend_ == Backend::Sqlite) return QueryInt(Location(name), sql);
    return std::stoll("0" + Text(sql, name));
  }
  std::int64_t Count(const std::string& table, const std::string& name = "archive") {
    return Int("SELECT count(*) FROM " + table, name);
  }
  // A statement on a server's database (a test's trigger, say).
  void Exec(const std::string& sql, const std::string& name = "archive") {
    ASSERT_NE(backend_, Backend::Sqlite);
    Location(name);
    ArchiveServer().Exec(databases_[name], sql);
  }

  // Dialect pieces: the first byte of a bytea/BLOB as a character, bytes as upper-case hex,
  // an instant as ISO text (NULL stays NULL), an aggregate joining texts.
  std::string FirstByte(const std::string& column) const {
    return backend_ == Backend::Sqlite ? "char(unicode(" + column + "))" : "chr(get_byte(" + column + ", 0))";
  }
  std::string Hex(const std::string& column) const {
    return backend_ == Backend::Sqlite ? "hex(" + column + ")" : "upper(encode(" + column + ", 'hex'))";
  }
  std::string Iso(const std::string& column) const {
    return backend_ == Backend::Sqlite ? column
                                       : "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
  }
  std::string Joined(const std::string& expression, const std::string& separator) const {
    return (backend_ == Backend::Sqlite ? "group_concat(" : "string_agg(") + expression + ", '" + separator + "')";
  }

 private:
  static std::string NewDatabase(Backend backend) {
    PostgresServer& server = ArchiveServer();
    const std::string database = server.CreateDatabase();
    archive::OpenArchive(server.Uri(database), {.mode = archive::OpenMode::Init});
    if (backend == Backend::PostgresDays) {
      server.Exec(database, "ALTER DATABASE \"" + database + "\" SET korvan.day_search_from = 1");
    }
    return database;
  }

  Backend backend_;
  ScratchDir dir_;
  std::map<std::string, std::string> databases_;
};

// A test's archive on one storage and the logs it imports into it, written into a scratch folder.
class ArchiveFixture {
 protected:
  explicit ArchiveFixture(Backend backend) : archives(backend) {}
  // Imports the log made of items (written as name) and returns what the import said.
  archive::ImportResult Import(const std::string& name, const std::vector<std::string>& items,
                               const std::string& station = "") {
    const std::string path = dir.Write(name, SmallLog(items));
    return archive::ImportLog(*archive::OpenArchive(Path()), path, station);
  }
  std::string Path() { return archives.Location(); }
  std::int64_t Count(const std::string& table) { return archives.Count(table); }
  // Telemetry rows as "<letter><number of sources>" in archive order.
  std::string Rows() {
    return archives.Text("SELECT " + archives.FirstByte("raw") +
                         " || (SELECT count(*) FROM telemetry_sources s WHERE s.frame_id = t.frame_id) FROM telemetry "
                         "t ORDER BY frame_id");
  }
  ScratchDir dir;
  Archives archives;
};

}  // namespace korvan::testing
