#pragma once
// A thin owner of one libpq connection: every failure becomes an ArchiveError of one line that
// names the archive by its URI (which never holds a password: see PgConnection::Open).

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/store.h"

namespace korvan::archive {

// A query's result; rows are read by index.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result, PQclear) {}
  int Rows() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string_view Text(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column), static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
  }
  std::int64_t Int(int row, int column) const;
  std::optional<std::int64_t> OptionalInt(int row, int column) const {
    if (IsNull(row, column)) return std::nullopt;
    return Int(row, column);
  }
  double Real(int row, int column) const;
  // A bytea column in text form ("\x…"), decoded.
  std::string Bytes(int row, int column) const;
  // Columns of a result in binary form (PgConnection::QueryBinary): bigint, timestamptz (whole
  // seconds; NULL: none) and bytea as the server holds them.
  std::int64_t BinaryInt8(int row, int column) const;
  std::optional<Instant> BinaryTime(int row, int column) const;
  std::string_view BinaryBytes(int row, int column) const { return Text(row, column); }
  PGresult* Get() const { return result_.get(); }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_{nullptr, PQclear};
};

class PgCopyRows;

class PgConnection {
 public:
  PgConnection() = default;
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects to the server a postgresql:// URI names; the PG* variables and ~/.pgpass fill in
  // what it leaves out, as for every libpq program. A URI that holds a password is refused.
  // A server that has not answered within connectTimeoutMs (this and every reconnection) is
  // given up.
  void Open(const std::string& uri, int connectTimeoutMs);
  // Connects again after the connection broke (the server restarted, the network went away).
  void Reconnect();
  bool Broken() const { return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK; }
  bool InTransaction() const;
  // Ends an open transaction without its changes; never throws.
  void RollbackQuietly() noexcept;

  void Exec(const std::string& sql);
  // Parameters as text; a missing one is NULL.
  PgResult Query(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
  // The same, its result in binary form: no numbers, instants or bytes made text by the server
  // and parsed back here.
  PgResult QueryBinary(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // COPY … FROM STDIN (FORMAT binary) with these rows.
  void CopyIn(const std::string& sql, const PgCopyRows& rows);
  // The SQLSTATE of the latest failure ("" when none was given).
  const std::string& LastState() const { return lastState_; }
  const std::string& Uri() const { return uri_; }

  // Throws the failure of the latest call, or of result, as one line.
  [[noreturn]] void Fail(std::string_view doing, const PGresult* result = nullptr);

 private:
  void Connect();
  PgResult Run(const std::string& sql, const std::vector<std::optional<std::string>>& params, int resultFormat);
  PGconn* conn_ = nullptr;
  std::string uri_;
  std::string lastState_;
  int connectTimeoutMs_ = 10000;
};

// "postgresql://…" or "postgres://…": a location for this storage.
bool IsPostgresUri(std::string_view location);
// The URI (or connection string) carries a password.
bool UriHoldsPassword(const std::string& uri);

// Rows in COPY's binary format, so the server takes numbers, instants and bytes as they are
// instead of parsing their text: each field is its length and its bytes in network order (a
// NULL is length −1), an instant is microseconds since 2000-01-01 UTC. The columns of a row
// must be those the COPY statement names, in its order, with exactly these types.
class PgCopyRows {
 public:
  void Row(int fields);
  void Int2(std::int16_t n);
  void Int4(std::int32_t n);
  void Int8(std::int64_t n);
  // float8 fields in a row, written at once (a telemetry frame's 59 values).
  void Float8s(std::span<const double> values);
  void Bytes(std::string_view bytes);          // bytea
  void Time(const std::optional<Instant>& t);  // timestamptz; none: NULL
  void Null();
  // Another's rows after these.
  void Append(const PgCopyRows& more) { data_ += more.data_; }
  bool Empty() const { return data_.empty(); }
  std::size_t Size() const { return data_.size(); }
  std::string_view Data() const { return data_; }
  void Clear() { data_.clear(); }
  void Reserve(std::size_t bytes) { data_.reserve(bytes); }

 private:
  template <typename T>
  void Field(T n);  // an unsigned number of the field's width
  std::string data_;
};

// Text forms for SQL.
std::string PgInstant(Instant t);  // "2027-05-03T09:12:45Z"
// The epoch of a timestamptz column, for SELECT lists.
std::string PgEpoch(std::string_view column);

}  // namespace korvan::archive
