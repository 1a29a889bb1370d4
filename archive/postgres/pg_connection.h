#pragma once
// A thin owner of one libpq connection: every failure becomes an ArchiveError of one line that
// names the archive by its URI (which never holds a password: see PgConnection::Open). The
// connection sets every session setting its reading and writing rely on, whatever the server,
// the database, the role or PGOPTIONS made the default.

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

// A query's result; rows are read by index. A field that is not what its reader expects (the
// server answered in another form) throws ArchiveError: never a zero or an empty value.
class PgResult {
 public:
  PgResult() = default;
  PgResult(PGresult* result, std::string_view uri) : result_(result, PQclear), uri_(uri) {}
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
  // A boolean ("t" or "f").
  bool Bool(int row, int column) const;
  PGresult* Get() const { return result_.get(); }

 private:
  [[noreturn]] void Unreadable(int row, int column, std::string_view what) const;
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_{nullptr, PQclear};
  std::string uri_;
};

class PgCopyRows;

class PgConnection {
 public:
  PgConnection() = default;
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects to the server a postgresql:// URI (or a libpq key=value string) names; the PG*
  // variables and ~/.pgpass fill in what it leaves out, as for every libpq program. One that
  // holds a password is refused; one libpq cannot read is refused without being repeated.
  // A server that has not answered within connectTimeoutMs (this and every reconnection) is
  // given up.
  void Open(const std::string& uri, int connectTimeoutMs);
  // Connects again after the connection broke (the server restarted, the network went away).
  void Reconnect();
  bool Broken() const { return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK; }
  // Counts the connections made: a new one has none of the last one's temporary tables.
  std::uint64_t Session() const { return session_; }
  bool InTransaction() const;
  // Ends an open transaction without its changes; never throws.
  void RollbackQuietly() noexcept;

  // A statement sent outside a transaction on a connection that turns out to have broken since
  // (the server restarted, a backend was ended) connects again and is sent once more: it
  // changed nothing, and the caller's next unit of work should not fail for the last one's loss.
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

  // Throws the failure of the latest call, or of result, as one line. A refusal that trying
  // again cannot change (no right to write, a read-only role) is a final ArchiveError.
  [[noreturn]] void Fail(std::string_view doing, const PGresult* result = nullptr);

 private:
  void Connect();
  // Whether a failed statement may be sent again on a new connection (see Exec).
  bool Resend(bool wasIdle, const PGresult* result);
  PgResult Run(const std::string& sql, const std::vector<std::optional<std::string>>& params, int resultFormat);
  PgResult Send(const std::string& sql, const std::vector<const char*>& values, int resultFormat);
  static void OnNotice(void* self, const PGresult* notice);
  PGconn* conn_ = nullptr;
  std::string uri_;
  std::string lastState_;
  // The server's latest warning (a shutdown announced), told with the failure that follows it.
  std::string warning_;
  std::uint64_t session_ = 0;
  // No transaction was open after the latest statement (or its loss ended it).
  bool idle_ = true;
  int connectTimeoutMs_ = 10000;
};

// "postgresql://…" or "postgres://…": a location for this storage.
bool IsPostgresUri(std::string_view location);
// A libpq connection string ("host=db.example.org dbname=korvan"): no '/', and a word of it
// starts with a keyword libpq knows and '='. Also a location for this storage, never a file.
bool IsConnectionString(std::string_view location);
// The URI (or connection string) carries a password.
bool UriHoldsPassword(const std::string& uri);
// text with every password the location spells (a URI's user:password@, a password=
// parameter, a connection string's password=…) in any form blanked out, for messages.
std::string WithoutPasswords(std::string_view text, std::string_view location);
// Text for the server, which takes only UTF-8: valid UTF-8 as it is, anything else (a name in
// Latin-1 kept by an SQLite archive) read as Windows-1252; NUL, which no text holds, as U+FFFD.
std::string ServerText(std::string_view bytes);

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
