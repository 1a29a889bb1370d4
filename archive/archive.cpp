#include "archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "archive/schema.h"

namespace korvan::archive {
namespace {

// Another importer may hold the write lock for a whole log: wait for it rather than fail.
constexpr int kBusyTimeoutMs = 10 * 60 * 1000;
constexpr int kPageSize = 16384;

// Refuses what is plainly no archive before SQLite sees it; false when nothing is there yet.
bool CheckPath(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    throw ArchiveError("cannot open the archive '" + path + "': " + std::strerror(errno));
  }
  // SQLite is told not to follow links either; this says why in words.
  if (S_ISLNK(info.st_mode)) {
    throw ArchiveError("cannot open the archive '" + path + "': it is a symbolic link; name the file itself");
  }
  if (S_ISDIR(info.st_mode)) throw ArchiveError("cannot open the archive '" + path + "': it is a directory");
  if (!S_ISREG(info.st_mode)) throw ArchiveError("cannot open the archive '" + path + "': not a regular file");
  return true;
}

// Creates the file when it is missing and says whether this call did: O_EXCL makes the answer
// certain when two importers start on a new archive at once, so only the creator ever removes it.
bool CreateIfMissing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  throw ArchiveError("cannot create the archive '" + path + "': " + std::strerror(errno));
}

void RemoveCreated(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

}  // namespace

std::int64_t NowUtc() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Archive::Archive(const std::string& path, Start start) : path_(path) {
  const bool existed = CheckPath(path) || !CreateIfMissing(path);
  try {
    db_.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(db_.Handle(), kBusyTimeoutMs);
    CheckOwnership();
    // SQLite falls back to reading when the file is write-protected; importing needs writing.
    if (sqlite3_db_readonly(db_.Handle(), "main") == 1) {
      throw ArchiveError("cannot write the archive '" + path + "': " + std::strerror(EACCES));
    }
    // A new file only (no effect on one with pages): a telemetry row fills about 575 bytes, and
    // larger pages mean fewer of them to write and to link.
    if (!existed) db_.Exec("PRAGMA page_size=" + std::to_string(kPageSize));
    // SQLite's own small page cache is enough: rows and index keys come mostly in order, so a
    // write touches the right edge of each tree, and a larger cache only held a whole log's
    // pages in memory until the commit.
    if (!existed && start == Start::BulkLoad) {
      // Rollback journal until FinishBulkLoad: pages the import appends are never journalled,
      // and a kill still leaves a hot journal that the next opening rolls back.
      bulkLoad_ = true;
      db_.Exec("PRAGMA synchronous=FULL");
    } else {
      UseWal();
    }
    Upgrade();
  } catch (const ArchiveError&) {
    if (!existed) {
      sqlite3_close_v2(db_.Handle());
      RemoveCreated(path);
    }
    throw;
  }
}

Archive::~Archive() { FinishBulkLoad(); }

void Archive::UseWal() {
  // WAL: readers never wait for an importer, and a second importer waits for the first.
  // Turning it on needs the file to itself, and SQLite refuses at once rather than wait while
  // another importer's first load (in rollback-journal mode) holds it: so wait here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    const int code = sqlite3_exec(db_.Handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) break;
    if ((code & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      db_.Fail(code, "error in the archive");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // In WAL mode this still never corrupts the file nor splits a transaction; a power cut may
  // only lose the latest commits, which a new import (or live session) brings again.
  db_.Exec("PRAGMA synchronous=NORMAL");
}

void Archive::FinishBulkLoad() noexcept {
  if (!bulkLoad_ || db_.Handle() == nullptr) return;
  bulkLoad_ = false;
  // One try: should another process hold the file now, it turns WAL on when it opened it.
  if (sqlite3_exec(db_.Handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(db_.Handle(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
}

Archive::Archive(const std::string& path, ReadOnly) : path_(path) {
  if (!CheckPath(path)) throw ArchiveError("cannot open the archive '" + path + "': " + std::strerror(ENOENT));
  // Read-write where the file allows it, yet never written: only then does SQLite remove the
  // WAL files it opens beside a WAL archive when the connection closes.
  db_.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
  sqlite3_busy_timeout(db_.Handle(), kBusyTimeoutMs);
  CheckOwnership();
  db_.Exec("PRAGMA query_only=1");
  if (db_.QueryInt("PRAGMA user_version") < kSchemaVersion) {
    throw ArchiveError("the archive '" + path + "' is of an older version: import a log into it once to upgrade it");
  }
}

void Archive::CheckOwnership() {
  // The first read of the header: a file that is not SQLite fails here.
  const std::int64_t version = db_.QueryInt("PRAGMA user_version");
  const std::int64_t application = db_.QueryInt("PRAGMA application_id");
  const std::int64_t tables = db_.QueryInt("SELECT count(*) FROM sqlite_schema");
  if (application != kApplicationId && (application != 0 || tables != 0)) {
    throw ArchiveError("cannot open the archive '" + path_ + "': an SQLite file of another program, not an archive");
  }
  if (version > kSchemaVersion) {
    throw ArchiveError("cannot open the archive '" + path_ + "': it was written by a newer version (schema " +
                       std::to_string(version) + "; this program knows up to " + std::to_string(kSchemaVersion) + ")");
  }
}

void Archive::Upgrade() {
  if (db_.QueryInt("PRAGMA user_version") == kSchemaVersion) return;
  Transaction transaction(db_);
  // Read again under the write lock: another process may have created the schema meanwhile.
  std::int64_t version = db_.QueryInt("PRAGMA user_version");
  if (version > kSchemaVersion) {
    throw ArchiveError("cannot open the archive '" + path_ + "': it was written by a newer version");
  }
  if (version == kSchemaVersion) return;  // nothing to do: rolled back, nothing written
  for (; version < kSchemaVersion; ++version) ApplySchemaStep(db_, static_cast<int>(version) + 1);
  db_.Exec("PRAGMA application_id=" + std::to_string(kApplicationId));
  db_.Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  transaction.Commit();
}

std::optional<std::int64_t> Archive::FindLog(std::string_view sha256) {
  Statement find(db_, "SELECT log_id FROM logs WHERE sha256 = ?1");
  find.BindText(1, sha256);
  if (find.Step()) return find.Int(0);
  return std::nullopt;
}

}  // namespace korvan::archive
