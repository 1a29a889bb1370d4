#pragma once
// The archive: every pass ever imported, in one SQLite file (schema in docs/ARCHIVE.md).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/sqlite_db.h"

namespace korvan::archive {

// The schema this program writes; older archives are upgraded in place, newer ones refused.
inline constexpr int kSchemaVersion = 2;
// PRAGMA application_id of our archives ("KVAN"): another program's SQLite file is refused.
inline constexpr std::int64_t kApplicationId = 0x4B56414E;

class Archive {
 public:
  // Opens the archive at path, creating it when it does not exist, and brings its schema
  // up to date. Throws ArchiveError with a message for the user: a directory, a file that
  // is not ours or not SQLite, a newer schema, a corrupt or unwritable archive. A file it
  // created is removed again when opening fails.
  //
  // BulkLoad: a file this call creates starts in rollback-journal mode, so the first import
  // writes its pages once (WAL writes every page twice: to the log, then to the file);
  // FinishBulkLoad, or the destructor, turns WAL on. An existing archive is always in WAL.
  enum class Start { Wal, BulkLoad };
  explicit Archive(const std::string& path, Start start = Start::Wal);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  // Opens an existing archive for reading only (export, summary): nothing is created or written.
  // The same refusals, and an archive of an older schema is refused too.
  struct ReadOnly {};
  Archive(const std::string& path, ReadOnly);

  Database& Db() { return db_; }
  const std::string& Path() const { return path_; }

  // The log already archived under this SHA-256 (hex), if any.
  std::optional<std::int64_t> FindLog(std::string_view sha256);

  // Ends a bulk load: WAL from now on, for readers alongside writers. Outside a transaction;
  // should it fail (another process keeps the file busy), the next opening does it.
  void FinishBulkLoad() noexcept;

 private:
  void CheckOwnership();
  void Upgrade();
  void UseWal();

  std::string path_;
  Database db_;
  bool bulkLoad_ = false;
};

// Wall-clock time now, seconds since 1970 UTC.
std::int64_t NowUtc();

}  // namespace korvan::archive
