#include "archive/postgres/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "decode/cp1252.h"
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
// its doubled blanks made single, says what went wrong. The server's text may quote anything
// (a name, a trigger's message): control characters become '?', so the line stays one line
// and colours no terminal.
std::string OneLine(const char* message) {
  std::string line;
  for (const char* c = message; c != nullptr && *c != '\0' && *c != '\n'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (*c == ' ' && !line.empty() && line.back() == ' ') continue;
    if (byte == 0xC2 && static_cast<unsigned char>(c[1]) >= 0x80 && static_cast<unsigned char>(c[1]) <= 0x9F) {
      line += '?';  // U+0080..U+009F
      ++c;
      continue;
    }
    line += *c == '\t' ? ' ' : byte < 0x20 || byte == 0x7F ? '?' : *c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "no answer from the server" : line;
}

// A hex digit's value; -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// The setting each connection makes, whatever the server's, the database's, the role's or
// PGOPTIONS's defaults: text in UTF-8, bytea as hex (PgResult::Bytes), numbers to their last
// digit (PgResult::Real), instants as ISO text in UTC (pg_postmaster_start_time()::text in a
// store's identity), and statements outside a transaction in READ COMMITTED (each transaction
// that needs another says so itself).
constexpr const char* kSessionSettings =
    "SET client_encoding = 'UTF8'; SET bytea_output = 'hex'; SET extra_float_digits = 3; SET DateStyle = 'ISO, YMD'; "
    "SET IntervalStyle = 'postgres'; SET TimeZone = 'UTC'; SET default_transaction_isolation = 'read committed'";

// The length of the valid UTF-8 sequence at the start of text (0: none): no overlong forms,
// no surrogates, nothing past U+10FFFF.
std::size_t Utf8Sequence(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Sequence(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// %XX decoded; nothing when a token is not one.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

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

void PgResult::Unreadable(int row, int column, std::string_view what) const {
  std::string text(Text(row, column).substr(0, 40));
  throw ArchiveError("error in the archive '" + uri_ + "': the server's answer is not " + std::string(what) + ": '" +
                     OneLine(text.c_str()) + "'");
}

std::int64_t PgResult::Int(int row, int column) const {
  const std::string_view text = Text(row, column);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) Unreadable(row, column, "a whole number");
  return value;
}

double PgResult::Real(int row, int column) const {
  const std::string_view text = Text(row, column);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    // The server's words for what from_chars spells otherwise.
    if (text == "Infinity") return HUGE_VAL;
    if (text == "-Infinity") return -HUGE_VAL;
    if (text == "NaN") return NAN;
    Unreadable(row, column, "a number");
  }
  return value;
}

std::string PgResult::Bytes(int row, int column) const {
  const std::string_view text = Text(row, column);
  if (!text.starts_with("\\x") || text.size() % 2 != 0) Unreadable(row, column, "bytes in hex");
  std::string bytes;
  bytes.reserve((text.size() - 2) / 2);
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) Unreadable(row, column, "bytes in hex");
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

bool PgResult::Bool(int row, int column) const {
  const std::string_view text = Text(row, column);
  if (text != "t" && text != "f") Unreadable(row, column, "true or false");
  return text == "t";
}

std::int64_t PgResult::BinaryInt8(int row, int column) const {
  std::uint64_t n = 0;
  const std::string_view field = Text(row, column);
  if (field.size() != sizeof n) Unreadable(row, column, "a binary bigint");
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
    // libpq's reason quotes the part it could not read, which may be the password itself.
    std::string message = "not a PostgreSQL address: '" + uri + "' (" + OneLine(error) + ")";
    PQfreemem(error);
    uri_.clear();
    throw ArchiveError(WithoutPasswords(message, uri));
  }
  const bool password = HoldsPassword(options);
  PQconninfoFree(options);
  // It would show in the process list, the shell's history and every message naming the archive.
  if (password) {
    uri_.clear();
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
  warning_.clear();
  // What the server says besides its answers goes nowhere on its own (libpq would print it raw
  // on standard error): a warning is told with the failure it announces.
  if (conn_ != nullptr) PQsetNoticeReceiver(conn_, &PgConnection::OnNotice, this);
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
  ++session_;
  idle_ = true;
  Exec(kSessionSettings);
}

void PgConnection::OnNotice(void* self, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (severity != nullptr && text != nullptr && std::strcmp(severity, "WARNING") == 0) {
    static_cast<PgConnection*>(self)->warning_ = OneLine(text);
  }
}

void PgConnection::Reconnect() { Connect(); }

bool PgConnection::InTransaction() const {
  return conn_ != nullptr && PQtransactionStatus(conn_) != PQTRANS_IDLE &&
         PQtransactionStatus(conn_) != PQTRANS_UNKNOWN;
}

void PgConnection::RollbackQuietly() noexcept {
  if (InTransaction() && !Broken()) PQclear(PQexec(conn_, "ROLLBACK"));
  // A transaction lost with its connection is over too.
  idle_ = true;
}

void PgConnection::Fail(std::string_view doing, const PGresult* result) {
  lastState_.clear();
  if (result != nullptr) {
    if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) lastState_ = state;
  }
  std::string message(doing);
  message += " '" + uri_ + "': ";
  bool final = false;
  if (Broken()) {
    message += "the connection to the server was lost";
    if (!warning_.empty()) message += " (the server said: " + warning_ + ")";
  } else if (lastState_ == "55P03") {
    message += "another writer holds it (lock timeout)";
  } else {
    const char* text = result != nullptr ? PQresultErrorMessage(result) : nullptr;
    message += OneLine(text != nullptr && *text != '\0' ? text : PQerrorMessage(conn_));
    // No right to write (42501) or a role whose transactions are read-only (25006): the same
    // statement would be refused again.
    if (lastState_ == "42501" || lastState_ == "25006") {
      message += " (this role may not write the archive; trying again will not help)";
      final = true;
    }
  }
  warning_.clear();
  throw ArchiveError(message, final);
}

bool PgConnection::Resend(bool wasIdle, const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || !wasIdle || !Broken()) return false;
  Connect();
  return true;
}

void PgConnection::Exec(const std::string& sql) {
  if (conn_ == nullptr) throw ArchiveError("error in the archive '" + uri_ + "': not connected");
  const bool wasIdle = idle_;
  if (wasIdle && Broken()) Connect();
  PgResult result(PQexec(conn_, sql.c_str()), uri_);
  if (Resend(wasIdle, result.Get())) result = PgResult(PQexec(conn_, sql.c_str()), uri_);
  if (!Broken()) idle_ = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  const ExecStatusType status = PQresultStatus(result.Get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("error in the archive", result.Get());
}

PgResult PgConnection::Query(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  return Run(sql, params, 0);
}

PgResult PgConnection::QueryBinary(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  return Run(sql, params, 1);
}

PgResult PgConnection::Send(const std::string& sql, const std::vector<const char*>& values, int resultFormat) {
  return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, resultFormat),
                  uri_);
}

PgResult PgConnection::Run(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                           int resultFormat) {
  if (conn_ == nullptr) throw ArchiveError("error in the archive '" + uri_ + "': not connected");
  // Every parameter is text to the server (bytea and arrays as their hex or number texts), so
  // every one is made UTF-8 here: a name the server would refuse crosses under one rule.
  std::vector<std::string> texts;
  texts.reserve(params.size());
  std::vector<const char*> values;
  for (const auto& p : params) {
    if (p && !ValidUtf8(*p)) {
      texts.push_back(ServerText(*p));
      values.push_back(texts.back().c_str());
    } else {
      values.push_back(p ? p->c_str() : nullptr);
    }
  }
  const bool wasIdle = idle_;
  if (wasIdle && Broken()) Connect();
  PgResult result = Send(sql, values, resultFormat);
  if (Resend(wasIdle, result.Get())) result = Send(sql, values, resultFormat);
  if (!Broken()) idle_ = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  const ExecStatusType status = PQresultStatus(result.Get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("error in the archive", result.Get());
  return result;
}

void PgConnection::CopyIn(const std::string& sql, const PgCopyRows& rows) {
  if (conn_ == nullptr) throw ArchiveError("error in the archive '" + uri_ + "': not connected");
  {
    PgResult start(PQexec(conn_, (sql + " (FORMAT binary)").c_str()), uri_);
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
  PgResult end(PQgetResult(conn_), uri_);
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

bool IsConnectionString(std::string_view location) {
  if (location.find('/') != std::string_view::npos || location.find('=') == std::string_view::npos) return false;
  PQconninfoOption* defaults = PQconndefaults();
  if (defaults == nullptr) return false;
  bool found = false;
  for (std::size_t at = 0; !found && at < location.size();) {
    const std::size_t start = location.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = location.find_first_of(" \t\n=", start);
    const std::string_view word = location.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t equals =
        location.find_first_not_of(" \t\n", end == std::string_view::npos ? location.size() : end);
    if (equals != std::string_view::npos && location[equals] == '=') {
      for (const PQconninfoOption* o = defaults; o->keyword != nullptr && !found; ++o) found = word == o->keyword;
    }
    at = location.find_first_of(" \t\n", start);
    if (at == std::string_view::npos) break;
  }
  PQconninfoFree(defaults);
  return found;
}

namespace {

// Adds a password as spelled and, where its %XX decode, as libpq reads it.
void AddSecret(std::vector<std::string>& secrets, std::string_view spelled) {
  if (spelled.empty()) return;
  secrets.emplace_back(spelled);
  if (const std::optional<std::string> decoded = PercentDecoded(spelled); decoded && !decoded->empty()) {
    secrets.push_back(*decoded);
  }
}

// The passwords a location spells, however malformed the rest of it.
std::vector<std::string> Secrets(std::string_view location) {
  std::vector<std::string> secrets;
  if (IsPostgresUri(location)) {
    const std::string_view rest = location.substr(location.find("://") + 3);
    // As libpq reads it: credentials end at the first '@' that comes before any '/'.
    const std::size_t at = rest.find_first_of("@/");
    if (at != std::string_view::npos && rest[at] == '@') {
      const std::string_view user = rest.substr(0, at);
      if (const std::size_t colon = user.find(':'); colon != std::string_view::npos) {
        AddSecret(secrets, user.substr(colon + 1));
      }
    }
    if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
      std::string_view params = rest.substr(query + 1);
      while (!params.empty()) {
        const std::size_t amp = params.find('&');
        const std::string_view param = params.substr(0, amp);
        const std::size_t equals = param.find('=');
        const std::optional<std::string> key = PercentDecoded(param.substr(0, equals));
        if (equals != std::string_view::npos && (!key || *key == "password")) {
          AddSecret(secrets, param.substr(equals + 1));
        }
        params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
      }
    }
    return secrets;
  }
  // A connection string: password = value, the value bare or in single quotes.
  for (std::size_t at = location.find("password"); at != std::string_view::npos;
       at = location.find("password", at + 1)) {
    std::size_t i = location.find_first_not_of(" \t\n", at + 8);
    if (i == std::string_view::npos || location[i] != '=') continue;
    i = location.find_first_not_of(" \t\n", i + 1);
    if (i == std::string_view::npos) break;
    std::string value;
    if (location[i] == '\'') {
      for (++i; i < location.size() && location[i] != '\''; ++i) {
        if (location[i] == '\\' && i + 1 < location.size()) ++i;
        value += location[i];
      }
      AddSecret(secrets, value);
      // The quoted text as written, escapes and all.
    }
    const std::size_t end = location.find_first_of(" \t\n", i);
    AddSecret(secrets, location.substr(i, end == std::string_view::npos ? end : end - i));
  }
  return secrets;
}

}  // namespace

std::string WithoutPasswords(std::string_view text, std::string_view location) {
  std::string out(text);
  std::vector<std::string> secrets = Secrets(location);
  // The longest first, so that no part of a password is left of another's blanking.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return out;
}

std::string ServerText(std::string_view bytes) {
  if (ValidUtf8(bytes) && bytes.find('\0') == std::string_view::npos) return std::string(bytes);
  std::string out;
  for (const char c : bytes) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      AppendCp1252AsUtf8(out, std::string_view(&c, 1));
    }
  }
  return out;
}

// Within the archive's instants: a search that reaches a day past a frame placed in year 1 or
// 9999 asks for no instant the server cannot spell.
std::string PgInstant(Instant t) { return IsoTime(std::clamp(t, kEarliestInstant, kLatestInstant)); }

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
