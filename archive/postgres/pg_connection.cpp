#include "archive/postgres/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "decode/satellite_time.h"

namespace korvan::archive {
namespace {

// Parsed connection options that carry a password.
bool HoldsPassword(const PQconninfoOption* options) {
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) return true;
  }
  return false;
}

// libpq's messages run over several lines ("FATAL:  …", "LINE 1: …", a hint): the first, with
// its doubled blanks made single, says what went wrong.
std::string OneLine(const char* message) {
  std::string line;
  for (const char* c = message; c != nullptr && *c != '\0' && *c != '\n'; ++c) {
    if (*c == ' ' && !line.empty() && line.back() == ' ') continue;
    line += *c == '\t' ? ' ' : *c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "no answer from the server" : line;
}

int HexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

bool IsPostgresUri(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

namespace {

// An unsigned number in network byte order (big-endian), whatever the host's.
template <typename T>
T Network(T n) {
  if constexpr (std::endian::native == std::endian::big) {
    return n;
  } else if constexpr (sizeof n == 2) {
    return __builtin_bswap16(n);
  } else if constexpr (sizeof n == 4) {
    return __builtin_bswap32(n);
  } else {
    return __builtin_bswap64(n);
  }
}

// The server's epoch is 2000-01-01T00:00:00Z, 946 684 800 s after 1970's.
constexpr std::int64_t kPgEpoch = 946684800;

}  // namespace

std::int64_t PgResult::Int(int row, int column) const {
  const std::string_view text = Text(row, column);
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double PgResult::Real(int row, int column) const {
  const std::string_view text = Text(row, column);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string PgResult::Bytes(int row, int column) const {
  const std::string_view text = Text(row, column);
  std::string bytes;
  if (!text.starts_with("\\x")) return bytes;
  bytes.reserve((text.size() - 2) / 2);
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(HexDigit(text[i]) << 4 | HexDigit(text[i + 1]));
  }
  return bytes;
}

std::int64_t PgResult::BinaryInt8(int row, int column) const {
  std::uint64_t n = 0;
  const std::string_view field = Text(row, column);
  if (field.size() != sizeof n) return 0;
  std::memcpy(&n, field.data(), sizeof n);
  return static_cast<std::int64_t>(Network(n));
}

std::optional<Instant> PgResult::BinaryTime(int row, int column) const {
  if (IsNull(row, column)) return std::nullopt;
  // Microseconds since the server's epoch, 2000-01-01T00:00:00Z.
  const std::int64_t micros = BinaryInt8(row, column);
  const std::int64_t seconds = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
  return seconds + kPgEpoch;
}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

void PgConnection::Open(const std::string& uri, int connectTimeoutMs) {
  uri_ = uri;
  connectTimeoutMs_ = std::max(connectTimeoutMs, 1);
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    std::string message = "not a PostgreSQL address: '" + uri + "' (" + OneLine(error) + ")";
    PQfreemem(error);
    throw ArchiveError(message);
  }
  const bool password = HoldsPassword(options);
  PQconninfoFree(options);
  // It would show in the process list, the shell's history and every message naming the archive.
  if (password) {
    throw ArchiveError(
        "the archive's address holds a password, which would show in the process list and in messages: give "
        "the address without it and the password in ~/.pgpass or PGPASSWORD");
  }
  Connect();
}

void PgConnection::Connect() {
  if (conn_ != nullptr) PQfinish(conn_);
  // Connected step by step against a deadline of our own: libpq's connect_timeout counts whole
  // seconds, and a writer that retries should not sit out ten of them for a host that drops
  // its packets. A connect_timeout of the URI's own (later in the list) still applies within.
  const std::string seconds = std::to_string(std::max(2, (connectTimeoutMs_ + 999) / 1000));
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {seconds.c_str(), "korvan-decode", uri_.c_str(), nullptr};
  conn_ = PQconnectStartParams(keywords, values, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  bool late = false;
  while (conn_ != nullptr && PQstatus(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      late = true;
      break;
    }
    pollfd socket{PQsocket(conn_), static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (socket.fd < 0) break;
    const int ready = ::poll(&socket, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) polling = PQconnectPoll(conn_);
  }
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = late ? "no answer within " + std::to_string((connectTimeoutMs_ + 999) / 1000) + " s"
                                 : OneLine(conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory");
    const std::string message = "cannot connect to the archive '" + uri_ + "': " + why;
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    // A server that did not answer, or said it takes no connections now (starting, stopping),
    // may later; one that answered and refused (the login, the database) will not.
    const PGPing ping = late ? PQPING_NO_RESPONSE : PQpingParams(keywords, values, 1);
    if (ping == PQPING_NO_RESPONSE || ping == PQPING_REJECT) throw ArchiveUnreachable(message);
    throw ArchiveError(message);
  }
  Exec("SET TIME ZONE 'UTC'");
}

void PgConnection::Reconnect() { Connect(); }

bool PgConnection::InTransaction() const {
  return conn_ != nullptr && PQtransactionStatus(conn_) != PQTRANS_IDLE &&
         PQtransactionStatus(conn_) != PQTRANS_UNKNOWN;
}

void PgConnection::RollbackQuietly() noexcept {
  if (InTransaction() && !Broken()) PQclear(PQexec(conn_, "ROLLBACK"));
}

void PgConnection::Fail(std::string_view doing, const PGresult* result) {
  lastState_.clear();
  if (result != nullptr) {
    if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) lastState_ = state;
  }
  std::string message(doing);
  message += " '" + uri_ + "': ";
  if (Broken()) {
    message += "the connection to the server was lost";
  } else if (lastState_ == "55P03") {
    message += "another writer holds it (lock timeout)";
  } else {
    const char* text = result != nullptr ? PQresultErrorMessage(result) : nullptr;
    message += OneLine(text != nullptr && *text != '\0' ? text : PQerrorMessage(conn_));
  }
  throw ArchiveError(message);
}

void PgConnection::Exec(const std::string& sql) {
  if (conn_ == nullptr) throw ArchiveError("error in the archive '" + uri_ + "': not connected");
  PgResult result(PQexec(conn_, sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.Get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("error in the archive", result.Get());
}

PgResult PgConnection::Query(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  return Run(sql, params, 0);
}

PgResult PgConnection::QueryBinary(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  return Run(sql, params, 1);
}

PgResult PgConnection::Run(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                           int resultFormat) {
  if (conn_ == nullptr) throw ArchiveError("error in the archive '" + uri_ + "': not connected");
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PgResult result(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, resultFormat));
  const ExecStatusType status = PQresultStatus(result.Get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("error in the archive", result.Get());
  return result;
}

void PgConnection::CopyIn(const std::string& sql, const PgCopyRows& rows) {
  if (conn_ == nullptr) throw ArchiveError("error in the archive '" + uri_ + "': not connected");
  {
    PgResult start(PQexec(conn_, (sql + " (FORMAT binary)").c_str()));
    if (PQresultStatus(start.Get()) != PGRES_COPY_IN) Fail("error in the archive", start.Get());
  }
  // The signature, no flags, no header extension; after the rows, a field count of −1.
  static constexpr char kHeader[19] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n', '\0'};
  static constexpr char kTrailer[2] = {'\377', '\377'};
  bool sent = PQputCopyData(conn_, kHeader, sizeof kHeader) == 1;
  constexpr std::size_t kChunk = 1 << 20;
  const std::string_view data = rows.Data();
  for (std::size_t at = 0; sent && at < data.size(); at += kChunk) {
    const std::size_t size = std::min(kChunk, data.size() - at);
    sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(size)) == 1;
  }
  sent = sent && PQputCopyData(conn_, kTrailer, sizeof kTrailer) == 1;
  PQputCopyEnd(conn_, sent ? nullptr : "sending failed");
  PgResult end(PQgetResult(conn_));
  const bool ok = PQresultStatus(end.Get()) == PGRES_COMMAND_OK;
  // Reads what remains so the connection takes the next command.
  while (PGresult* more = PQgetResult(conn_)) PQclear(more);
  if (!ok) Fail("error in the archive", end.Get());
}

bool UriHoldsPassword(const std::string& uri) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    return false;
  }
  const bool password = HoldsPassword(options);
  PQconninfoFree(options);
  return password;
}

std::string PgInstant(Instant t) { return IsoTime(t); }

template <typename T>
void PgCopyRows::Field(T n) {
  const std::uint32_t length = Network(static_cast<std::uint32_t>(sizeof n));
  const T value = Network(n);
  data_.append(reinterpret_cast<const char*>(&length), sizeof length);
  data_.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PgCopyRows::Row(int fields) {
  const std::uint16_t count = Network(static_cast<std::uint16_t>(fields));
  data_.append(reinterpret_cast<const char*>(&count), sizeof count);
}

void PgCopyRows::Int2(std::int16_t n) { Field(static_cast<std::uint16_t>(n)); }
void PgCopyRows::Int4(std::int32_t n) { Field(static_cast<std::uint32_t>(n)); }
void PgCopyRows::Int8(std::int64_t n) { Field(static_cast<std::uint64_t>(n)); }

void PgCopyRows::Float8s(std::span<const double> values) {
  const std::uint32_t length = Network(static_cast<std::uint32_t>(sizeof(double)));
  const std::size_t at = data_.size();
  data_.resize(at + values.size() * (sizeof length + sizeof(double)));
  char* out = data_.data() + at;
  for (const double v : values) {
    const std::uint64_t value = Network(std::bit_cast<std::uint64_t>(v));
    std::memcpy(out, &length, sizeof length);
    std::memcpy(out + sizeof length, &value, sizeof value);
    out += sizeof length + sizeof value;
  }
}

void PgCopyRows::Bytes(std::string_view bytes) {
  const std::uint32_t length = Network(static_cast<std::uint32_t>(bytes.size()));
  data_.append(reinterpret_cast<const char*>(&length), sizeof length);
  data_.append(bytes);
}

void PgCopyRows::Time(const std::optional<Instant>& t) {
  if (t) {
    Int8((*t - kPgEpoch) * 1000000);
  } else {
    Null();
  }
}

void PgCopyRows::Null() {
  const std::uint32_t null = 0xFFFFFFFF;
  data_.append(reinterpret_cast<const char*>(&null), sizeof null);
}

std::string PgEpoch(std::string_view column) { return "extract(epoch FROM " + std::string(column) + ")::bigint"; }

}  // namespace korvan::archive
