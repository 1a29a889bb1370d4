#include "archive/sqlite/sqlite_db.h"

#include "archive/sqlite/lock_owner.h"

namespace korvan::archive {

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Database::Open(const std::string& path, int flags) {
  // SQLite's memory statistics take a global lock around every allocation and serve nothing
  // here. Only possible before SQLite's first use in the process; later it is simply refused.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
  // Before the first file opens, so that SQLite's locks outlive what the rest of the process
  // does with the archive's files (a file dialog opening and closing them).
  KeepArchiveLocksOwnDescriptor();
  path_ = path;
  // A connection serves the one thread that opened it, so SQLite's own lock around every
  // call (taken 59 times for each telemetry row's values alone) buys nothing.
  const int code = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) Fail(code, "cannot open the archive");
  sqlite3_extended_result_codes(db_, 1);
}

void Database::Fail(int code, std::string_view doing) const {
  std::string message(doing);
  message += " '" + path_ + "': ";
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
      message += "not an SQLite archive";
      break;
    case SQLITE_CORRUPT:
      message += "the archive is corrupt (";
      message += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
      message += ")";
      break;
    case SQLITE_READONLY:
      message += "the archive is not writable";
      break;
    default:
      message += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  }
  throw ArchiveError(message);
}

void Database::Exec(std::string_view sql) {
  const std::string text(sql);
  const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) Fail(code, "error in the archive");
}

std::int64_t Database::QueryInt(std::string_view sql) {
  Statement query(*this, sql);
  return query.Step() ? query.Int(0) : 0;
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  const int code = sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (code != SQLITE_OK) db_.Fail(code, "error in the archive");
}

Statement& Statement::Bind(int i, std::int64_t value) {
  sqlite3_bind_int64(stmt_, i, value);
  return *this;
}

Statement& Statement::Bind(int i, double value) {
  sqlite3_bind_double(stmt_, i, value);
  return *this;
}

Statement& Statement::BindText(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::BindBlob(int i, std::string_view bytes) {
  // A zero-length blob must stay a blob, not become NULL: data() of an empty view may be null.
  static const char kEmpty = 0;
  sqlite3_bind_blob64(stmt_, i, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}

bool Statement::Step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3_reset(stmt_);
  db_.Fail(code, "error in the archive");
}

void Statement::Run() {
  while (Step()) {
  }
  sqlite3_reset(stmt_);
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text == nullptr ? std::string_view()
                         : std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Statement::Blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return bytes == nullptr ? std::string_view()
                          : std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  done_ = true;
}

}  // namespace korvan::archive
