#include "archive/sqlite/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "archive/log_writer.h"
#include "archive/sqlite/schema.h"
#include "archive/tables.h"
#include "decode/satellite_time.h"

namespace korvan::archive {
namespace {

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

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file's header says WAL mode (read and write versions 2).
bool WalHeader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  unsigned char header[20] = {};
  const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  return read && header[18] == 2 && header[19] == 2;
}

std::string UriOf(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      uri += c;
    }
  }
  return uri;
}

std::optional<Instant> InstantAt(const Statement& row, int column) {
  if (row.IsNull(column)) return std::nullopt;
  return ParseIsoTime(row.Text(column));
}

void BindInstant(Statement& statement, int i, std::optional<Instant> t) {
  if (t) {
    std::string iso;
    AppendIsoTime(iso, *t);
    statement.BindText(i, iso);
  } else {
    statement.BindNull(i);
  }
}

}  // namespace

// The ISO texts of the latest few instants: a clock period's frames share theirs, so each is
// formatted about once.
class SqliteStore::IsoTexts {
 public:
  void Bind(Statement& statement, int i, std::optional<Instant> t) {
    if (!t) {
      statement.BindNull(i);
      return;
    }
    for (const auto& [at, text] : slots_) {
      if (at == *t && !text.empty()) {
        statement.BindText(i, text);
        return;
      }
    }
    auto& [at, text] = slots_[next_++ % slots_.size()];
    at = *t;
    text.clear();
    AppendIsoTime(text, *t);
    statement.BindText(i, text);
  }

 private:
  std::array<std::pair<Instant, std::string>, 4> slots_{};
  std::size_t next_ = 0;
};

namespace {

std::string TelemetryInsertSql() {
  std::string columns = "satellite_time, satellite_time_before, reception_time, match_key, raw";
  std::string params = "?1, ?2, ?3, ?4, ?5";
  for (int k = 0; k < kChannelCount; ++k) {
    columns += ", " + ValueColumn(k);
    params += ", ?" + std::to_string(6 + k);
  }
  return "INSERT INTO telemetry (" + columns + ") VALUES (" + params + ")";
}

std::string RangeBound(const std::optional<Instant>& t, const char* open) { return t ? IsoTime(*t) : open; }

// Steps through the telemetry placed in range, selecting "frame_id, placement" and then
// columns: row(statement, frame, at) for each. All is read in the table's own order, page
// after page (through the index on the placement every row would be a lookup of its own), and
// reserve(n) is told that no more than n rows come; rows are stored about as they were sent,
// so they come nearly sorted, and the caller sorts them where they are not. A range is read
// through that index, in placement order.
template <typename Reserve, typename Row>
void ScanPlaced(Database& db, const std::string& columns, const TimeRange& range, Reserve reserve, Row row) {
  const bool all = !range.Bounded();
  Statement rows(db, all ? std::string("SELECT frame_id, ") + kPlace + columns + " FROM telemetry NOT INDEXED WHERE " +
                               kPlace + " IS NOT NULL"
                         : std::string("SELECT frame_id, ") + kPlace + columns +
                               " FROM telemetry INDEXED BY telemetry_by_time WHERE " + kPlace + " >= ?1 AND " + kPlace +
                               " <= ?2 ORDER BY " + kPlace + ", frame_id");
  if (all) {
    reserve(static_cast<std::size_t>(
        std::max<std::int64_t>(db.QueryInt("SELECT coalesce(max(frame_id), 0) FROM telemetry"), 0)));
  } else {
    rows.BindText(1, RangeBound(range.from, "0")).BindText(2, RangeBound(range.to, "A"));
  }
  // About three frames share a clock: each time text is parsed once.
  std::string lastText;
  Instant at = 0;
  while (rows.Step()) {
    if (const std::string_view text = rows.Text(1); text != lastText) {
      at = ParseIsoTime(text).value_or(0);
      lastText = text;
    }
    row(rows, rows.Int(0), at);
  }
}

}  // namespace

struct SqliteStore::Statements {
  struct OfKind {
    OfKind(Database& db, FrameKind kind, const std::string& insertSql)
        : find(db, FindSql(kind)),
          insert(db, insertSql),
          narrow(db, NarrowSql(kind)),
          addSource(db, SourceSql(kind)),
          rekey(db, RekeySql(kind)) {}
    static std::string RekeySql(FrameKind kind) {
      const KindTables& t = TablesOf(kind);
      if (kind == FrameKind::Time) return "SELECT 1 WHERE ?1 IS NULL";
      return std::string("UPDATE ") + t.table + " SET match_key = (unixepoch(" + kPlace +
             ") / 86400) << 32 | (match_key & 4294967295) WHERE " + t.id + " = ?1 AND " + kPlace + " IS NOT NULL";
    }
    static std::string FindSql(FrameKind kind) {
      const KindTables& t = TablesOf(kind);
      const std::string before = kind == FrameKind::Time ? "NULL" : "satellite_time_before";
      return std::string("SELECT ") + t.id + ", satellite_time, " + before + " FROM " + t.table +
             " AS f WHERE match_key = ?1 AND " + t.payload + " = ?2 AND NOT EXISTS (SELECT 1 FROM " + t.sources +
             " AS s WHERE s." + t.id + " = f." + t.id + " AND s.log_id = ?3) ORDER BY " + t.id;
    }
    static std::string NarrowSql(FrameKind kind) {
      const KindTables& t = TablesOf(kind);
      std::string sql = std::string("UPDATE ") + t.table +
                        " SET reception_time = CASE WHEN ?4 IS NOT NULL AND (reception_time IS NULL OR ?4 < "
                        "reception_time) THEN ?4 ELSE reception_time END";
      if (kind != FrameKind::Time) {
        sql +=
            ", satellite_time = CASE WHEN ?2 IS NOT NULL AND (satellite_time IS NULL OR ?2 > satellite_time) THEN ?2 "
            "ELSE satellite_time END, satellite_time_before = CASE WHEN ?3 IS NOT NULL AND (satellite_time_before IS "
            "NULL OR ?3 < satellite_time_before) THEN ?3 ELSE satellite_time_before END";
      }
      return sql + " WHERE " + t.id + " = ?1";
    }
    static std::string SourceSql(FrameKind kind) {
      const KindTables& t = TablesOf(kind);
      return std::string("INSERT INTO ") + t.sources + " (log_id, " + t.position + ", " + t.id +
             ", reception_time) VALUES (?1, ?2, ?3, ?4)";
    }
    Statement find, insert, narrow, addSource, rekey;
  };

  explicit Statements(Database& db)
      : telemetry(db, FrameKind::Telemetry, TelemetryInsertSql()),
        bulletins(db, FrameKind::Bulletin,
                  "INSERT INTO bulletins (satellite_time, satellite_time_before, reception_time, match_key, text) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)"),
        time(
            db, FrameKind::Time,
            // ?2 (an interval's end) has no column: a time frame names one instant.
            "INSERT INTO time_frames (satellite_time, reception_time, match_key, clock_text) VALUES (?1, ?3, ?4, ?5)") {
  }
  OfKind& Of(FrameKind kind) {
    return kind == FrameKind::Telemetry ? telemetry : kind == FrameKind::Bulletin ? bulletins : time;
  }
  OfKind telemetry, bulletins, time;
};

SqliteStore::SqliteStore(const std::string& path, const OpenOptions& options)
    : path_(path), iso_(std::make_unique<IsoTexts>()) {
  if (options.mode == OpenMode::Read) {
    OpenForReading(options);
  } else {
    OpenForWriting(options);
  }
}

SqliteStore::~SqliteStore() {
  sql_.reset();
  FinishBulkLoad();
}

void SqliteStore::OpenForWriting(const OpenOptions& options) {
  const bool existed = CheckPath(path_) || !CreateIfMissing(path_);
  try {
    db_.Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(db_.Handle(), options.busyTimeoutMs);
    CheckOwnership();
    // SQLite falls back to reading when the file is write-protected; importing needs writing.
    if (sqlite3_db_readonly(db_.Handle(), "main") == 1) {
      throw ArchiveError("cannot write the archive '" + path_ + "': " + std::strerror(EACCES));
    }
    // A new file only (no effect on one with pages): a telemetry row fills about 575 bytes, and
    // larger pages mean fewer of them to write and to link.
    if (!existed) db_.Exec("PRAGMA page_size=" + std::to_string(kPageSize));
    // SQLite's own small page cache is enough: rows come mostly in order, so a write touches
    // the right edge of each tree, and a larger cache only held a whole log's pages until the commit.
    if (!existed && options.mode == OpenMode::BulkLoad) {
      // Rollback journal until FinishBulkLoad: pages the import appends are never journalled,
      // and a kill still leaves a hot journal that the next opening rolls back.
      bulkLoad_ = true;
      db_.Exec("PRAGMA synchronous=FULL");
    } else {
      UseWal(options.busyTimeoutMs);
    }
    Upgrade();
  } catch (const ArchiveError&) {
    if (!existed) {
      sqlite3_close_v2(db_.Handle());
      RemoveCreated(path_);
    }
    throw;
  }
}

// A reader who may write the file and its folder opens it read-write yet never writes: only
// then does SQLite remove the WAL files it opens beside a WAL archive when it closes, and roll
// back what a killed first import left. Any other reader opens it read-only and never creates
// the WAL files, which would be this user's and lock the owner out: where none exist nobody
// is writing, and the pages are read as they are, without locks (checked afterwards that no
// writer came meanwhile); where they exist, SQLite reads through them.
void SqliteStore::OpenForReading(const OpenOptions& options) {
  if (!CheckPath(path_)) throw ArchiveError("cannot open the archive '" + path_ + "': " + std::strerror(ENOENT));
  const bool writer = ::access(path_.c_str(), W_OK) == 0 && ::access(FolderOf(path_).c_str(), W_OK) == 0;
  if (writer) {
    db_.Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(db_.Handle(), options.busyTimeoutMs);
    CheckOwnership();
    db_.Exec("PRAGMA query_only=1");
  } else if (WalHeader(path_) && !Exists(path_ + "-wal")) {
    stamp_ = {};
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0)
      stamp_ = {info.st_size, info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec, false};
    db_.Open(UriOf(path_) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
    unlocked_ = true;
    CheckOwnership();
  } else {
    if (WalHeader(path_) && !Exists(path_ + "-shm")) {
      throw ArchiveError("cannot read the archive '" + path_ + "': its write-ahead log '" + path_ +
                         "-wal' lacks the '-shm' file beside it, and this user may not create one there; the "
                         "archive's owner opening it once (an import or an export) puts that right");
    }
    db_.Open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(db_.Handle(), options.busyTimeoutMs);
    CheckOwnership();
  }
  if (db_.QueryInt("PRAGMA user_version") < kSchemaVersion) {
    throw ArchiveError("the archive '" + path_ + "' is of an older version: import a log into it once to upgrade it");
  }
}

void SqliteStore::CheckUnchanged() {
  if (!unlocked_) return;
  struct stat info {};
  FileStamp now;
  if (::stat(path_.c_str(), &info) == 0)
    now = {info.st_size, info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec, false};
  now.walExists = Exists(path_ + "-wal");
  if (!(now == stamp_)) {
    throw ArchiveError("the archive '" + path_ + "' was written while it was read; read it again");
  }
}

void SqliteStore::UseWal(int busyTimeoutMs) {
  // WAL: readers never wait for an importer, and a second importer waits for the first.
  // Turning it on needs the file to itself, and SQLite refuses at once rather than wait while
  // another importer's first load (in rollback-journal mode) holds it: so wait here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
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

void SqliteStore::FinishBulkLoad() noexcept {
  if (!bulkLoad_ || db_.Handle() == nullptr) return;
  bulkLoad_ = false;
  // One try: should another process hold the file now, it turns WAL on when it opens it.
  if (sqlite3_exec(db_.Handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(db_.Handle(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
}

void SqliteStore::CheckOwnership() {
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

namespace {

// Frames an older rule stored twice become one: equal bytes, overlapping intervals, and no
// log in common (a log's own repeats stay apart), the earlier row taking the later's sources.
void MergeStoredTwice(Database& db, FrameKind kind) {
  const KindTables& t = TablesOf(kind);
  struct Row {
    std::int64_t id;
    Interval interval;
    std::optional<std::string> reception;
    std::string payload;
    std::set<std::int64_t> logs;
    bool changed = false;
  };
  Statement keys(db, std::string("SELECT match_key FROM ") + t.table + " GROUP BY match_key HAVING count(*) > 1");
  Statement rowsOf(db, std::string("SELECT ") + t.id + ", satellite_time, satellite_time_before, reception_time, " +
                           t.payload + " FROM " + t.table + " WHERE match_key = ?1 ORDER BY " + t.id);
  Statement logsOf(db, std::string("SELECT log_id FROM ") + t.sources + " WHERE " + t.id + " = ?1");
  Statement move(db, std::string("UPDATE ") + t.sources + " SET " + t.id + " = ?1 WHERE " + t.id + " = ?2");
  Statement remove(db, std::string("DELETE FROM ") + t.table + " WHERE " + t.id + " = ?1");
  Statement narrow(db, std::string("UPDATE ") + t.table +
                           " SET satellite_time = ?2, satellite_time_before = ?3, reception_time = ?4 WHERE " + t.id +
                           " = ?1");
  std::vector<std::int64_t> groups;
  while (keys.Step()) groups.push_back(keys.Int(0));
  for (const std::int64_t key : groups) {
    std::vector<Row> kept;
    rowsOf.Bind(1, key);
    std::vector<Row> rows;
    while (rowsOf.Step()) {
      Row row{
          rowsOf.Int(0), {InstantAt(rowsOf, 1), InstantAt(rowsOf, 2)}, std::nullopt, std::string(rowsOf.Blob(4)), {}};
      if (!rowsOf.IsNull(3)) row.reception = std::string(rowsOf.Text(3));
      rows.push_back(std::move(row));
    }
    rowsOf.Reset();
    for (Row& row : rows) {
      logsOf.Bind(1, row.id);
      while (logsOf.Step()) row.logs.insert(logsOf.Int(0));
      logsOf.Reset();
      Row* into = nullptr;
      for (Row& earlier : kept) {
        const bool shared =
            std::any_of(row.logs.begin(), row.logs.end(), [&](std::int64_t log) { return earlier.logs.contains(log); });
        if (earlier.payload == row.payload && !shared && Overlap(earlier.interval, row.interval)) {
          into = &earlier;
          break;
        }
      }
      if (into == nullptr) {
        kept.push_back(std::move(row));
        continue;
      }
      move.Bind(1, into->id).Bind(2, row.id).Run();
      remove.Bind(1, row.id).Run();
      into->interval = Intersect(into->interval, row.interval);
      if (row.reception && (!into->reception || *row.reception < *into->reception)) into->reception = row.reception;
      into->logs.insert(row.logs.begin(), row.logs.end());
      into->changed = true;
    }
    for (Row& row : kept) {
      if (!row.changed) continue;
      narrow.Bind(1, row.id);
      BindInstant(narrow, 2, row.interval.after);
      BindInstant(narrow, 3, row.interval.before);
      narrow.BindOptionalText(4, row.reception).Run();
    }
  }
}

}  // namespace

void SqliteStore::Upgrade() {
  if (db_.QueryInt("PRAGMA user_version") == kSchemaVersion) return;
  Transaction transaction(db_);
  // Read again under the write lock: another process may have created the schema meanwhile.
  std::int64_t version = db_.QueryInt("PRAGMA user_version");
  if (version > kSchemaVersion) {
    throw ArchiveError("cannot open the archive '" + path_ + "': it was written by a newer version");
  }
  if (version == kSchemaVersion) return;  // nothing to do: rolled back, nothing written
  const bool holdsFrames = version > 0;
  for (; version < kSchemaVersion; ++version) ApplySchemaStep(db_, static_cast<int>(version) + 1);
  if (holdsFrames) {
    MergeStoredTwice(db_, FrameKind::Telemetry);
    MergeStoredTwice(db_, FrameKind::Bulletin);
  }
  db_.Exec("PRAGMA application_id=" + std::to_string(kApplicationId));
  db_.Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  transaction.Commit();
}

SqliteStore::Statements& SqliteStore::Sql() {
  if (!sql_) sql_ = std::make_unique<Statements>(db_);
  return *sql_;
}

void SqliteStore::Begin() { db_.Exec("BEGIN IMMEDIATE"); }

void SqliteStore::Commit() { db_.Exec("COMMIT"); }

void SqliteStore::Rollback() noexcept {
  if (db_.Handle() != nullptr && sqlite3_get_autocommit(db_.Handle()) == 0) {
    sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

std::optional<std::int64_t> SqliteStore::FindLog(std::string_view sha256) {
  Statement find(db_, "SELECT log_id FROM log_digests WHERE sha256 = ?1");
  find.BindText(1, sha256);
  if (find.Step()) return find.Int(0);
  return std::nullopt;
}

std::vector<LogDigest> SqliteStore::LogSizesBelow(std::int64_t size) {
  Statement find(db_, "SELECT log_id, size, sha256 FROM log_digests WHERE size < ?1 ORDER BY size");
  find.Bind(1, size);
  std::vector<LogDigest> digests;
  while (find.Step()) digests.push_back({find.Int(0), find.Int(1), std::string(find.Text(2))});
  return digests;
}

std::int64_t SqliteStore::AddLog(const NewLog& log) {
  Statement insert(db_,
                   "INSERT INTO logs (path, size, sha256, imported_at, station, live) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.BindText(1, log.path)
      .BindOptional(2, log.size)
      .BindOptionalText(3, log.sha256)
      .BindText(4, IsoTime(log.importedAt.value_or(NowUtc())));
  if (log.station.empty()) {
    insert.BindNull(5);
  } else {
    insert.BindText(5, log.station);
  }
  insert.Bind(6, std::int64_t{log.live ? 1 : 0}).Run();
  const std::int64_t id = db_.LastInsertId();
  if (log.sha256 && log.size) {
    Statement digest(db_, "INSERT OR IGNORE INTO log_digests (sha256, log_id, size) VALUES (?1, ?2, ?3)");
    digest.BindText(1, *log.sha256).Bind(2, id).Bind(3, *log.size).Run();
  }
  return id;
}

void SqliteStore::GrowLog(std::int64_t log, std::int64_t size, std::string_view sha256) {
  Statement update(db_, "UPDATE logs SET size = ?2, sha256 = ?3 WHERE log_id = ?1");
  update.Bind(1, log).Bind(2, size).BindText(3, sha256).Run();
  Statement digest(db_, "INSERT OR IGNORE INTO log_digests (sha256, log_id, size) VALUES (?1, ?2, ?3)");
  digest.BindText(1, sha256).Bind(2, log).Bind(3, size).Run();
}

LogProgress SqliteStore::Progress(std::int64_t log) {
  LogProgress progress;
  const auto highest = [&](const char* sql) {
    Statement query(db_, sql);
    query.Bind(1, log);
    return query.Step() ? static_cast<int>(query.Int(0)) : 0;
  };
  progress.telemetry = highest("SELECT coalesce(max(frame_number), 0) FROM telemetry_sources WHERE log_id = ?1");
  progress.timeFrames = highest("SELECT coalesce(max(position), 0) FROM time_frame_sources WHERE log_id = ?1");
  progress.bulletins = highest("SELECT coalesce(max(position), 0) FROM bulletin_sources WHERE log_id = ?1");
  return progress;
}

bool SqliteStore::HoldsNoFrames() {
  return db_.QueryInt(
             "SELECT NOT EXISTS (SELECT 1 FROM telemetry) AND NOT EXISTS (SELECT 1 FROM time_frames) AND NOT EXISTS "
             "(SELECT 1 FROM bulletins)") == 1;
}

std::optional<std::int64_t> SqliteStore::FindUndigestedLog(const NewLog& log) {
  Statement find(db_,
                 "SELECT log_id FROM logs WHERE path = ?1 AND station IS ?2 AND live = ?3 AND imported_at = ?4 AND NOT "
                 "EXISTS (SELECT 1 FROM log_digests AS d WHERE d.log_id = logs.log_id) ORDER BY log_id");
  find.BindText(1, log.path).Bind(3, std::int64_t{log.live ? 1 : 0}).BindText(4, IsoTime(log.importedAt.value_or(0)));
  if (log.station.empty()) {
    find.BindNull(2);
  } else {
    find.BindText(2, log.station);
  }
  if (find.Step()) return find.Int(0);
  return std::nullopt;
}

std::vector<Candidate> SqliteStore::FindCandidates(std::span<const Probe> probes) {
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    Statement& find = Sql().Of(probe.kind).find;
    const auto search = [&](std::int64_t key) {
      find.Bind(1, key).BindBlob(2, probe.bytes).Bind(3, probe.log);
      while (find.Step()) candidates.push_back({i, find.Int(0), {InstantAt(find, 1), InstantAt(find, 2)}});
      find.Reset();
    };
    if (probe.kind == FrameKind::Time) {
      search(MatchKey(probe.bytes));
      continue;
    }
    // One lookup per day the range touches (a day or two): the keys lead with the day.
    const std::size_t first = candidates.size();
    for (std::int64_t day = probe.placedFrom / 86400; day <= probe.placedTo / 86400; ++day) {
      search(DayKeyOf(day, probe.bytes));
    }
    std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(first), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.frame < b.frame; });
  }
  return candidates;
}

std::int64_t SqliteStore::AddFrame(const NewFrame& frame) {
  Statement& insert = Sql().Of(frame.kind).insert;
  iso_->Bind(insert, 1, frame.interval.after);
  iso_->Bind(insert, 2, frame.interval.before);
  iso_->Bind(insert, 3, frame.reception);
  const std::optional<Instant> placed = frame.interval.after ? frame.interval.after : frame.interval.before;
  insert.Bind(4, frame.kind == FrameKind::Time ? MatchKey(frame.bytes) : DayKey(frame.bytes, placed))
      .BindBlob(5, frame.bytes);
  if (frame.kind == FrameKind::Telemetry) {
    const double* values = ArchivedValueTable();
    for (int k = 0; k < kChannelCount; ++k, values += 256) {
      const std::size_t at = static_cast<std::size_t>(k);
      insert.Bind(6 + k, at < frame.bytes.size() ? values[static_cast<std::uint8_t>(frame.bytes[at])] : 0.0);
    }
  }
  insert.Run();
  return db_.LastInsertId();
}

void SqliteStore::UpdateFrame(FrameKind kind, std::int64_t frame, const Interval& interval,
                              std::optional<Instant> reception) {
  Statement& narrow = Sql().Of(kind).narrow;
  narrow.Bind(1, frame);
  iso_->Bind(narrow, 2, interval.after);
  iso_->Bind(narrow, 3, interval.before);
  iso_->Bind(narrow, 4, reception);
  narrow.Run();
  // A frame that learned a clock may be placed elsewhere now: its key follows.
  if (kind != FrameKind::Time) Sql().Of(kind).rekey.Bind(1, frame).Run();
}

void SqliteStore::AddSource(FrameKind kind, std::int64_t frame, std::int64_t log, int position,
                            std::optional<Instant> reception) {
  Statement& add = Sql().Of(kind).addSource;
  add.Bind(1, log).Bind(2, std::int64_t{position}).Bind(3, frame);
  iso_->Bind(add, 4, reception);
  add.Run();
}

void SqliteStore::ForEachFrame(const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row) {
  // Times are ISO texts of one fixed shape, so text order is time order and the index on the
  // placement gives the rows already sorted.
  Statement placed(db_, std::string("SELECT frame_id, satellite_time, satellite_time_before, reception_time, raw "
                                    "FROM telemetry INDEXED BY telemetry_by_time WHERE ") +
                            kPlace + " >= ?1 AND " + kPlace + " <= ?2 ORDER BY " + kPlace + ", frame_id");
  placed.BindText(1, RangeBound(range.from, "0")).BindText(2, RangeBound(range.to, "A"));  // "A" sorts after digits
  while (placed.Step()) {
    row({placed.Int(0), {InstantAt(placed, 1), InstantAt(placed, 2)}, InstantAt(placed, 3), placed.Blob(4)});
  }
  if (!range.Bounded()) {
    Statement unplaced(db_,
                       "SELECT frame_id, reception_time, raw FROM telemetry WHERE satellite_time IS NULL AND "
                       "satellite_time_before IS NULL ORDER BY frame_id");
    while (unplaced.Step()) row({unplaced.Int(0), {}, InstantAt(unplaced, 1), unplaced.Blob(2)});
  }
  CheckUnchanged();
}

std::vector<SeriesPoint> SqliteStore::ChannelSeries(int channel, const TimeRange& range) {
  const int channels[] = {channel};
  return std::move(ChannelsSeries(channels, range).front());
}

std::vector<std::vector<SeriesPoint>> SqliteStore::ChannelsSeries(std::span<const int> channels,
                                                                  const TimeRange& range) {
  std::vector<std::vector<SeriesPoint>> series(channels.size());
  std::string columns;
  std::vector<std::size_t> wanted;  // index into series of each column read
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (channels[i] < 0 || channels[i] >= kChannelCount) continue;
    columns += ", " + ValueColumn(channels[i]);
    wanted.push_back(i);
  }
  if (wanted.empty()) return series;
  bool sorted = true;
  std::pair<Instant, std::int64_t> previous{std::numeric_limits<Instant>::min(), 0};
  ScanPlaced(
      db_, columns, range,
      [&](std::size_t most) {
        for (const std::size_t i : wanted) series[i].reserve(most);
      },
      [&](const Statement& row, std::int64_t frame, Instant at) {
        const std::pair<Instant, std::int64_t> key{at, frame};
        sorted = sorted && previous < key;
        previous = key;
        for (std::size_t c = 0; c < wanted.size(); ++c)
          series[wanted[c]].push_back({frame, at, row.Real(static_cast<int>(c) + 2)});
      });
  if (!sorted) {
    for (const std::size_t i : wanted) {
      std::sort(series[i].begin(), series[i].end(), [](const SeriesPoint& a, const SeriesPoint& b) {
        return a.at != b.at ? a.at < b.at : a.frame < b.frame;
      });
    }
  }
  for (const std::size_t i : wanted) {
    if (series[i].capacity() > series[i].size() * 2 + 1024) series[i].shrink_to_fit();
  }
  CheckUnchanged();
  return series;
}

Readings SqliteStore::ReadingsOf(const TimeRange& range) {
  Readings readings;
  ScanPlaced(
      db_, ", raw", range, [&](std::size_t most) { readings.Reserve(most); },
      [&](const Statement& row, std::int64_t frame, Instant at) { readings.Append(frame, at, row.Blob(2)); });
  readings.Finish();
  CheckUnchanged();
  return readings;
}

Readings SqliteStore::ReadingsAddedAfter(std::int64_t frame, const TimeRange& range) {
  // Through the frame ids: what was added since is read, not the whole range again.
  Statement rows(db_, std::string("SELECT frame_id, ") + kPlace + ", raw FROM telemetry WHERE frame_id > ?1 AND " +
                          kPlace + " >= ?2 AND " + kPlace + " <= ?3 ORDER BY frame_id");
  rows.Bind(1, frame).BindText(2, RangeBound(range.from, "0")).BindText(3, RangeBound(range.to, "A"));
  Readings readings;
  while (rows.Step()) readings.Append(rows.Int(0), ParseIsoTime(rows.Text(1)).value_or(0), rows.Blob(2));
  readings.Finish();
  CheckUnchanged();
  return readings;
}

std::optional<FrameValues> SqliteStore::Frame(std::int64_t id) {
  Statement frame(db_,
                  "SELECT satellite_time, satellite_time_before, reception_time, raw FROM telemetry WHERE "
                  "frame_id = ?1");
  frame.Bind(1, id);
  if (!frame.Step()) return std::nullopt;
  FrameValues values;
  values.id = id;
  values.interval = {InstantAt(frame, 0), InstantAt(frame, 1)};
  values.reception = InstantAt(frame, 2);
  const std::string_view raw = frame.Blob(3);
  for (std::size_t k = 0; k < values.raw.size() && k < raw.size(); ++k) {
    values.raw[k] = static_cast<std::uint8_t>(raw[k]);
    values.values[k] = ArchivedValue(static_cast<int>(k), values.raw[k]);
  }
  Statement stations(db_,
                     "SELECT DISTINCT coalesce(l.station, l.path) FROM telemetry_sources AS s JOIN logs AS l USING "
                     "(log_id) WHERE s.frame_id = ?1 ORDER BY 1");
  stations.Bind(1, id);
  while (stations.Step()) values.stations.emplace_back(stations.Text(0));
  CheckUnchanged();
  return values;
}

std::vector<Pass> SqliteStore::Passes(const TimeRange& range) {
  // One scan in placement order, each frame with the logs it came in: a frame's sources
  // follow one another, so a frame is counted where its id changes.
  Statement scan(db_, std::string("SELECT t.frame_id, ") + kPlace +
                          ", s.log_id FROM telemetry AS t INDEXED BY telemetry_by_time JOIN telemetry_sources AS s "
                          "ON s.frame_id = t.frame_id WHERE " +
                          kPlace + " >= ?1 AND " + kPlace + " <= ?2 ORDER BY " + kPlace + ", t.frame_id");
  scan.BindText(1, RangeBound(range.from, "0")).BindText(2, RangeBound(range.to, "A"));
  std::vector<Pass> passes;
  std::vector<std::set<std::int64_t>> logsOf;
  std::int64_t lastFrame = -1;
  std::string lastPlace;
  Instant at = 0;
  while (scan.Step()) {
    const std::int64_t frame = scan.Int(0);
    if (frame != lastFrame) {
      const std::string_view text = scan.Text(1);
      if (text != lastPlace) {
        const std::optional<Instant> parsed = ParseIsoTime(text);
        if (!parsed) continue;
        at = *parsed;
        lastPlace = text;
      }
      if (passes.empty() || at - passes.back().end > kPassGapSeconds) {
        passes.push_back({at, at, 0, {}});
        logsOf.emplace_back();
      }
      passes.back().end = at;
      ++passes.back().frames;
      lastFrame = frame;
    }
    logsOf.back().insert(scan.Int(2));
  }
  std::map<std::int64_t, std::string> names;
  Statement logs(db_, "SELECT log_id, coalesce(station, path) FROM logs");
  while (logs.Step()) names[logs.Int(0)] = logs.Text(1);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    std::set<std::string> stations;
    for (const std::int64_t log : logsOf[i]) stations.insert(names[log]);
    passes[i].stations.assign(stations.begin(), stations.end());
  }
  CheckUnchanged();
  return passes;
}

ArchiveSummary SqliteStore::Summarize(const TimeRange& range) {
  ArchiveSummary summary;
  summary.logs = db_.QueryInt("SELECT count(*) FROM logs");
  const std::string from = RangeBound(range.from, "0"), to = RangeBound(range.to, "A");
  const auto count = [&](const std::string& sql) {
    Statement query(db_, sql);
    query.BindText(1, from).BindText(2, to);
    return query.Step() ? query.Int(0) : 0;
  };
  summary.telemetry = count(std::string("SELECT count(*) FROM telemetry WHERE ") + kPlace + " BETWEEN ?1 AND ?2");
  summary.bulletins = count(std::string("SELECT count(*) FROM bulletins WHERE ") + kPlace + " BETWEEN ?1 AND ?2");
  summary.timeFrames = count("SELECT count(*) FROM time_frames WHERE satellite_time BETWEEN ?1 AND ?2");
  if (!range.Bounded()) {
    summary.telemetryUnplaced =
        db_.QueryInt("SELECT count(*) FROM telemetry WHERE satellite_time IS NULL AND satellite_time_before IS NULL");
    summary.telemetry += summary.telemetryUnplaced;
    summary.bulletins +=
        db_.QueryInt("SELECT count(*) FROM bulletins WHERE satellite_time IS NULL AND satellite_time_before IS NULL");
    summary.timeFrames += db_.QueryInt("SELECT count(*) FROM time_frames WHERE satellite_time IS NULL");
  }
  summary.passes = Passes(range);

  // Channel statistics in one scan of the readings alone: a frame's values are a function of
  // its raw bytes (the table the importer writes them from), so counting each reading once
  // per channel gives min, max and mean without reading 59 value columns per row.
  std::vector<std::array<std::int64_t, 256>> counts(kChannelCount);
  Statement readings(db_, range.Bounded()
                              ? std::string("SELECT raw FROM telemetry INDEXED BY telemetry_by_time WHERE ") + kPlace +
                                    " BETWEEN ?1 AND ?2"
                              : std::string("SELECT raw FROM telemetry"));
  if (range.Bounded()) readings.BindText(1, from).BindText(2, to);
  while (readings.Step()) {
    const std::string_view raw = readings.Blob(0);
    const std::size_t channels = std::min(raw.size(), static_cast<std::size_t>(kChannelCount));
    for (std::size_t k = 0; k < channels; ++k) ++counts[k][static_cast<std::uint8_t>(raw[k])];
  }
  for (int k = 0; k < kChannelCount; ++k) {
    ChannelSummary& channel = summary.channels[static_cast<std::size_t>(k)];
    std::int64_t n = 0;
    double sum = 0;
    for (int raw = 0; raw < 256; ++raw) {
      const std::int64_t seen = counts[static_cast<std::size_t>(k)][static_cast<std::size_t>(raw)];
      if (seen == 0) continue;
      const double value = ArchivedValue(k, static_cast<std::uint8_t>(raw));
      channel.min = n == 0 ? value : std::min(channel.min, value);
      channel.max = n == 0 ? value : std::max(channel.max, value);
      sum += value * static_cast<double>(seen);
      n += seen;
    }
    if (n > 0) channel.mean = sum / static_cast<double>(n);
  }
  CheckUnchanged();
  return summary;
}

std::vector<ArchivedLog> SqliteStore::Logs() {
  std::vector<ArchivedLog> logs;
  Statement all(db_, "SELECT log_id, path, size, sha256, imported_at, station, live FROM logs ORDER BY log_id");
  while (all.Step()) {
    ArchivedLog& a = logs.emplace_back();
    a.id = all.Int(0);
    a.log.path = all.Text(1);
    if (!all.IsNull(2)) a.log.size = all.Int(2);
    if (!all.IsNull(3)) a.log.sha256 = std::string(all.Text(3));
    a.log.importedAt = InstantAt(all, 4);
    if (!all.IsNull(5)) a.log.station = all.Text(5);
    a.log.live = all.Int(6) != 0;
  }
  Statement digests(db_, "SELECT log_id, size, sha256 FROM log_digests ORDER BY log_id, size");
  auto at = logs.begin();
  while (digests.Step()) {
    const std::int64_t log = digests.Int(0);
    while (at != logs.end() && at->id < log) ++at;
    if (at != logs.end() && at->id == log) at->digests.push_back({log, digests.Int(1), std::string(digests.Text(2))});
  }
  CheckUnchanged();
  return logs;
}

void SqliteStore::ForEachSource(std::int64_t log, FrameKind kind, const std::function<void(const SourcedFrame&)>& row) {
  const KindTables& t = TablesOf(kind);
  const std::string before = kind == FrameKind::Time ? "NULL" : "f.satellite_time_before";
  Statement sources(db_, std::string("SELECT s.") + t.position + ", f." + t.payload + ", f.satellite_time, " + before +
                             ", s.reception_time FROM " + t.sources + " AS s JOIN " + t.table + " AS f USING (" + t.id +
                             ") WHERE s.log_id = ?1 ORDER BY s." + t.position);
  sources.Bind(1, log);
  while (sources.Step()) {
    row({static_cast<int>(sources.Int(0)),
         sources.Blob(1),
         {InstantAt(sources, 2), InstantAt(sources, 3)},
         InstantAt(sources, 4)});
  }
  CheckUnchanged();
}

std::string SqliteStore::Identity() {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return "sqlite:" + path_;
  return "sqlite:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace korvan::archive
