#pragma once
// A thin owner of an SQLite connection and its prepared statements: every failure
// becomes an ArchiveError whose text the user can read.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/store.h"

namespace korvan::archive {

class Statement;

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // flags as for sqlite3_open_v2; throws with the path in the message. The connection may
  // move between threads but is never used by two at once.
  void Open(const std::string& path, int flags);
  void Exec(std::string_view sql);
  // The one integer a query such as "PRAGMA user_version" returns.
  std::int64_t QueryInt(std::string_view sql);
  std::int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3* Handle() const { return db_; }
  // The failure of the latest call as a sentence for the user.
  [[noreturn]] void Fail(int code, std::string_view doing) const;

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based; blobs and texts are copied by SQLite.
  Statement& Bind(int i, std::int64_t value);
  Statement& Bind(int i, double value);
  Statement& BindText(int i, std::string_view text);
  Statement& BindBlob(int i, std::string_view bytes);
  Statement& BindNull(int i);
  template <typename T>
  Statement& BindOptional(int i, const std::optional<T>& value) {
    return value ? Bind(i, *value) : BindNull(i);
  }
  Statement& BindOptionalText(int i, const std::optional<std::string>& text) {
    return text ? BindText(i, *text) : BindNull(i);
  }

  // True while a row is ready; false once done. Throws on errors.
  bool Step();
  // Runs to completion and makes the statement ready to run again. Its bindings stay (clearing
  // 64 of them for every telemetry row costs more than the row's values): bind every parameter
  // on each use.
  void Run();
  void Reset();

  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string_view Text(int column) const;
  std::string_view Blob(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT; rolled back unless Commit() was reached.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace korvan::archive
