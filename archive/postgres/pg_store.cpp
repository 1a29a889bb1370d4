#include "archive/postgres/pg_store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "archive/hex.h"
#include "archive/match_key.h"
#include "archive/postgres/pg_schema.h"
#include "archive/tables.h"
#include "decode/channels.h"
#include "decode/satellite_time.h"

namespace korvan::archive {
namespace {

constexpr FrameKind kAllKinds[] = {FrameKind::Telemetry, FrameKind::Bulletin, FrameKind::Time};

// When a log was imported, in whole seconds as an SQLite archive keeps it.
constexpr const char* kImportedAt = "floor(extract(epoch FROM imported_at))::bigint";

// Range ends as parameters: an open end is infinity, so one indexed comparison serves both.
std::optional<std::string> From(const TimeRange& range) {
  return range.from ? PgInstant(*range.from) : std::string("-infinity");
}
std::optional<std::string> To(const TimeRange& range) {
  return range.to ? PgInstant(*range.to) : std::string("infinity");
}

}  // namespace

class PgStore::ReadSnapshot {
 public:
  explicit ReadSnapshot(PgConnection& db) : db_(db), own_(!db.InTransaction()) {
    if (own_) db_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }
  ~ReadSnapshot() {
    if (own_) db_.RollbackQuietly();
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  PgConnection& db_;
  bool own_;
};

PgStore::PgStore(const std::string& uri, const OpenOptions& options)
    : lockTimeoutMs_(options.busyTimeoutMs), commitAnswerMs_(options.commitAnswerMs) {
  db_.Open(uri, options.connectTimeoutMs);
  if (options.mode == OpenMode::Init) {
    MigratePgSchema(db_);
    return;
  }
  CheckSchema();
  const PgResult setting = db_.Query("SELECT current_setting('korvan.day_search_from', true)");
  if (!setting.IsNull(0, 0)) {
    const std::string_view text = setting.Text(0, 0);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) daySearchFrom_ = value;
  }
}

PgStore::~PgStore() { Rollback(); }

void PgStore::CheckSchema() {
  const int version = PgSchemaVersion(db_);
  if (version == 0) {
    throw ArchiveError("the database '" + db_.Uri() +
                       "' holds no archive yet: create its tables once with korvan-decode --archive " + db_.Uri() +
                       " --init");
  }
  if (version > kPgSchemaVersion) {
    throw ArchiveError("cannot use the archive '" + db_.Uri() + "': it was written by a newer version (schema " +
                       std::to_string(version) + "; this program knows up to " + std::to_string(kPgSchemaVersion) +
                       ")");
  }
  if (version < kPgSchemaVersion) {
    throw ArchiveError("the archive '" + db_.Uri() + "' is of an older version (schema " + std::to_string(version) +
                       "): upgrade it once with korvan-decode --archive " + db_.Uri() + " --init");
  }
}

void PgStore::Begin() {
  DrainQuietly();
  // A connection that broke (the server went away) is made again here: a live session retries.
  if (db_.Broken()) db_.Reconnect();
  DropPending();
  // Every statement of a writer sees what was committed before it, the writer before it under
  // the lock included: READ COMMITTED, whatever the server's default. Under REPEATABLE READ the
  // lock's own statement would take the snapshot, before the lock was granted.
  db_.Exec("BEGIN ISOLATION LEVEL READ COMMITTED");
  // A connection made again (here or by that statement) has none of the last one's tables.
  if (db_.Session() != session_) {
    session_ = db_.Session();
    staging_ = false;
  }
  try {
    db_.Exec("SET LOCAL lock_timeout = " + std::to_string(std::max(lockTimeoutMs_, 1)));
    // One writer at a time per satellite: a frame's match depends on every frame stored before.
    // A lock only a role that may change the archive can take (LOCK TABLE in this mode needs
    // UPDATE): a reader's SELECT takes ACCESS SHARE, which it never waits for, and no role
    // that may only read can hold writers up, as it could an advisory lock.
    db_.Exec(kWritersLock);
    // A writer's statements each touch a few thousand rows through indexes: compiling them (the
    // planner's guess of their cost is often far off while a log grows the tables) took longer
    // than running them.
    db_.Exec("SET LOCAL lock_timeout = 0; SET LOCAL jit = off");
    transaction_ = db_.Query("SELECT txid_current()").Int(0, 0);
  } catch (const ArchiveError& e) {
    const bool late = db_.LastState() == "55P03";
    db_.RollbackQuietly();
    if (late) throw ArchiveError(std::string(e.what()) + WritersLockHolder(db_));
    throw;
  }
  for (Pending& p : pending_) p.block = 16;
}

void PgStore::Commit() {
  ForgetDays();
  Send();
  Drain();
  try {
    db_.Exec("COMMIT");
  } catch (const ArchiveError&) {
    if (!db_.Broken()) throw;
    lost_ = transaction_;
    ResolveCommit();
  }
}

// The connection broke during the COMMIT: the server may have committed or not. Telling the
// caller "failed" after a commit that happened would make it write the frames again, so the
// answer is asked of the server (txid_status) once it takes connections again; a server away
// longer than commitAnswerMs leaves the answer to LostCommitHappened, later.
void PgStore::ResolveCommit() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(commitAnswerMs_);
  std::string why;
  for (;;) {
    if (const std::optional<bool> happened = AskLostCommit(why)) {
      if (*happened) return;
      throw ArchiveError("error in the archive '" + db_.Uri() +
                         "': the connection to the server was lost during the commit, which did not happen");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw CommitUnknown("error in the archive '" + db_.Uri() +
                          "': the connection to the server was lost during a commit, and the server has not said "
                          "whether it happened (" +
                          why + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::optional<bool> PgStore::AskLostCommit(std::string& why) {
  if (!lost_) return false;
  try {
    if (db_.Broken()) {
      db_.Reconnect();
      staging_ = false;
    }
    const PgResult status = db_.Query("SELECT txid_status($1)", {std::to_string(*lost_)});
    const std::string_view state = status.IsNull(0, 0) ? std::string_view() : status.Text(0, 0);
    // Committed once its record is written, even while the server waits for a standby.
    if (state == "committed" || state == "aborted") {
      lost_.reset();
      return state == "committed";
    }
    why = state.empty() ? "the server no longer knows that transaction" : "it has not ended yet";
  } catch (const ArchiveError& e) {
    why = e.what();
  }
  return std::nullopt;
}

bool PgStore::LostCommitHappened() {
  std::string why;
  if (const std::optional<bool> happened = AskLostCommit(why)) return *happened;
  throw ArchiveError("the archive '" + db_.Uri() +
                     "' has not said yet whether the commit it did not answer happened (" + why + ")");
}

void PgStore::Rollback() noexcept {
  DrainQuietly();
  DropPending();
  db_.RollbackQuietly();
}

void PgStore::DropPending() noexcept {
  for (Pending& p : pending_) {
    p.frames.Clear();
    p.sources.Clear();
    p.updates.Clear();
    // Ids already reserved stay unused: a sequence never gives them again.
    p.nextId = p.endId = 0;
  }
  pendingBytes_ = 0;
  sourceLog_ = -1;
  unsourced_.reset();
  othersPending_ = false;
  ForgetDays();
}

void PgStore::ForgetDays() noexcept {
  for (DayCache& cache : days_) cache = DayCache();
  for (auto& taken : taken_) taken.clear();
}

void PgStore::EnsureStaging() {
  if (staging_) return;
  db_.Exec(
      "CREATE TEMPORARY TABLE IF NOT EXISTS korvan_narrowed (kind smallint, id bigint, after timestamptz, "
      "before timestamptz, reception timestamptz)");
  staging_ = true;
}

void PgStore::Send() {
  if (pendingBytes_ == 0) return;
  Drain();
  for (std::size_t k = 0; k < kKinds; ++k) {
    Pending& p = pending_[k];
    // Swapped rather than moved: each side keeps the room it grew.
    outgoing_.frames[k].Clear();
    std::swap(outgoing_.frames[k], p.frames);
    outgoing_.sources[k].Clear();
    std::swap(outgoing_.sources[k], p.sources);
  }
  outgoing_.narrowed.Clear();
  for (Pending& p : pending_) {
    outgoing_.narrowed.Append(p.updates);
    p.updates.Clear();
  }
  pendingBytes_ = 0;
  unsourced_.reset();
  othersPending_ = false;
  try {
    sender_ = std::thread([this] {
      try {
        Write(outgoing_);
      } catch (...) {
        sendFailure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    Write(outgoing_);  // no thread to be had: sent here
  }
}

void PgStore::Drain() {
  if (sender_.joinable()) sender_.join();
  if (sendFailure_) std::rethrow_exception(std::exchange(sendFailure_, nullptr));
}

void PgStore::DrainQuietly() noexcept {
  if (sender_.joinable()) sender_.join();
  sendFailure_ = nullptr;
}

void PgStore::Write(const Outgoing& out) {
  for (const FrameKind kind : kAllKinds) {
    const PgCopyRows& frames = out.frames[static_cast<std::size_t>(kind)];
    if (frames.Empty()) continue;
    const KindTables& t = TablesOf(kind);
    std::string columns = std::string(t.id) + ", satellite_time, " +
                          (kind == FrameKind::Time ? "" : "satellite_time_before, ") + "reception_time, " + t.payload +
                          ", match_key";
    if (kind == FrameKind::Telemetry) {
      for (int k = 0; k < kChannelCount; ++k) columns += ", " + ValueColumn(k);
    }
    db_.CopyIn(std::string("COPY ") + t.table + " (" + columns + ") FROM STDIN", frames);
  }
  if (!out.narrowed.Empty()) {
    EnsureStaging();
    db_.Exec("TRUNCATE korvan_narrowed");
    db_.CopyIn("COPY korvan_narrowed FROM STDIN", out.narrowed);
    // greatest and least pass over NULL: an unknown end never widens a known one.
    for (const FrameKind kind : kAllKinds) {
      const KindTables& t = TablesOf(kind);
      std::string set = "reception_time = least(f.reception_time, n.reception)";
      if (kind != FrameKind::Time) {
        // A frame that learned a clock may be placed on another day: its key's day follows (the
        // low half, of its bytes, stays). Days as DayKey counts them: rounded toward zero. (The
        // bit operators all bind alike in SQL: hence the parentheses.)
        set +=
            ", satellite_time = greatest(f.satellite_time, n.after), satellite_time_before = "
            "least(f.satellite_time_before, n.before), match_key = (coalesce(trunc(extract(epoch FROM "
            "coalesce(greatest(f.satellite_time, n.after), least(f.satellite_time_before, n.before))) / 86400), "
            "0)::bigint << 32) | (f.match_key & 4294967295)";
      }
      db_.Exec(std::string("UPDATE ") + t.table + " AS f SET " + set +
               " FROM (SELECT id, max(after) AS after, min(before) AS before, min(reception) AS reception FROM "
               "korvan_narrowed WHERE kind = " +
               std::to_string(static_cast<int>(kind)) + " GROUP BY id) AS n WHERE f." + t.id + " = n.id");
    }
  }
  for (const FrameKind kind : kAllKinds) {
    const PgCopyRows& sources = out.sources[static_cast<std::size_t>(kind)];
    if (sources.Empty()) continue;
    const KindTables& t = TablesOf(kind);
    db_.CopyIn(
        std::string("COPY ") + t.sources + " (log_id, " + t.position + ", " + t.id + ", reception_time) FROM STDIN",
        sources);
  }
}

void PgStore::SendIfLarge() {
  constexpr std::size_t kSendAt = 8 << 20;
  if (pendingBytes_ >= kSendAt) Send();
}

void PgStore::ReserveIds(FrameKind kind, std::int64_t count) {
  Pending& p = pending_[static_cast<std::size_t>(kind)];
  if (p.endId - p.nextId >= count) return;
  // Blocks grow with the transaction: a live write takes a few, an import many at once, since
  // each reservation waits for the writes on their way to the server. What is left of the
  // block before stays unused.
  const std::int64_t size = std::max(p.block, count);
  const KindTables& t = TablesOf(kind);
  // Under the writers' lock nobody else takes ids: the block is one move of the sequence.
  const std::string sequence = std::string("pg_get_serial_sequence('") + t.table + "', '" + t.id + "')";
  const std::string more = std::to_string(size - 1);
  p.nextId =
      Db().Query("SELECT setval(" + sequence + ", nextval(" + sequence + ") + " + more + ") - " + more).Int(0, 0);
  p.endId = p.nextId + size;
  p.block = std::min<std::int64_t>(p.block * 4, kLargestIdBlock);
}

std::int64_t PgStore::TakeId(FrameKind kind) {
  ReserveIds(kind, 1);
  return pending_[static_cast<std::size_t>(kind)].nextId++;
}

void PgStore::ReserveForProbes(std::span<const Probe> probes) {
  std::array<std::int64_t, kKinds> count{};
  for (const Probe& probe : probes) ++count[static_cast<std::size_t>(probe.kind)];
  for (const FrameKind kind : kAllKinds) {
    if (count[static_cast<std::size_t>(kind)] > 0) ReserveIds(kind, count[static_cast<std::size_t>(kind)]);
  }
}

std::optional<std::int64_t> PgStore::FindLog(std::string_view sha256) {
  const PgResult r = Db().Query("SELECT log_id FROM log_digests WHERE sha256 = $1", {std::string(sha256)});
  if (r.Rows() == 0) return std::nullopt;
  return r.Int(0, 0);
}

std::vector<LogDigest> PgStore::LogSizesBelow(std::int64_t size) {
  const PgResult r =
      Db().Query("SELECT log_id, size, sha256 FROM log_digests WHERE size < $1 ORDER BY size", {std::to_string(size)});
  std::vector<LogDigest> digests;
  for (int i = 0; i < r.Rows(); ++i) digests.push_back({r.Int(i, 0), r.Int(i, 1), std::string(r.Text(i, 2))});
  return digests;
}

std::int64_t PgStore::AddLog(const NewLog& log) {
  const auto text = [](const std::optional<std::int64_t>& n) -> std::optional<std::string> {
    return n ? std::optional(std::to_string(*n)) : std::nullopt;
  };
  const PgResult r = Db().Query(
      "INSERT INTO logs (path, size, sha256, imported_at, station, live) VALUES ($1, $2, $3, coalesce($6, now()), $4, "
      "$5) RETURNING log_id",
      {log.path, text(log.size), log.sha256, log.station.empty() ? std::nullopt : std::optional(log.station),
       std::string(log.live ? "true" : "false"),
       log.importedAt ? std::optional(PgInstant(*log.importedAt)) : std::nullopt});
  const std::int64_t id = r.Int(0, 0);
  if (log.sha256 && log.size) {
    Db().Query("INSERT INTO log_digests (sha256, log_id, size) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
               {*log.sha256, std::to_string(id), std::to_string(*log.size)});
  }
  return id;
}

void PgStore::GrowLog(std::int64_t log, std::int64_t size, std::string_view sha256) {
  Db().Query("UPDATE logs SET size = $2, sha256 = $3 WHERE log_id = $1",
             {std::to_string(log), std::to_string(size), std::string(sha256)});
  Db().Query("INSERT INTO log_digests (sha256, log_id, size) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
             {std::string(sha256), std::to_string(log), std::to_string(size)});
}

LogProgress PgStore::Progress(std::int64_t log) {
  Send();
  const PgResult r = Db().Query(
      "SELECT (SELECT coalesce(max(frame_number), 0) FROM telemetry_sources WHERE log_id = $1), "
      "(SELECT coalesce(max(position), 0) FROM time_frame_sources WHERE log_id = $1), "
      "(SELECT coalesce(max(position), 0) FROM bulletin_sources WHERE log_id = $1)",
      {std::to_string(log)});
  return {static_cast<int>(r.Int(0, 0)), static_cast<int>(r.Int(0, 1)), static_cast<int>(r.Int(0, 2))};
}

bool PgStore::HoldsNoFrames() {
  Send();
  const PgResult r = Db().Query(
      "SELECT NOT EXISTS (SELECT 1 FROM telemetry) AND NOT EXISTS (SELECT 1 FROM time_frames) AND NOT EXISTS "
      "(SELECT 1 FROM bulletins)");
  return r.Bool(0, 0);
}

std::optional<std::int64_t> PgStore::FindUndigestedLog(const NewLog& log) {
  Send();
  const PgResult r = Db().Query(
      "SELECT log_id FROM logs WHERE path = $1 AND station IS NOT DISTINCT FROM $2 AND live = $3 AND " +
          std::string(kImportedAt) +
          " = $4 AND NOT EXISTS (SELECT 1 FROM log_digests AS d WHERE d.log_id = logs.log_id) ORDER BY log_id",
      {log.path, log.station.empty() ? std::nullopt : std::optional(log.station),
       std::string(log.live ? "true" : "false"), std::to_string(log.importedAt.value_or(0))});
  if (r.Rows() == 0) return std::nullopt;
  return r.Int(0, 0);
}

namespace {

// A one-dimensional array parameter in the server's text form.
class ArrayParam {
 public:
  // A number or an instant: nothing in it to quote.
  void Number(std::int64_t n) { Add(std::to_string(n)); }
  void Add(std::string_view element) {
    Next();
    text_ += element;
  }
  // As bytea's hex input ("\x…"), quoted, its backslash escaped for the array.
  void Bytes(std::string_view bytes) {
    Next();
    text_ += "\"\\\\x";
    AppendHex(text_, bytes);
    text_ += '"';
  }
  bool Empty() const { return text_.size() <= 1; }
  std::string Text() const { return text_ + "}"; }

 private:
  void Next() { text_ += text_.size() > 1 ? "," : ""; }
  std::string text_ = "{";
};

std::int64_t DayOfKey(std::int64_t key) { return key >> 32; }

std::int64_t FirstKeyOf(std::int64_t day) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(day) << 32); }

std::optional<Instant> PlacedAt(const Interval& interval) { return interval.after ? interval.after : interval.before; }

// The keys a probe's frames are found under: a time frame's one key (equal text wherever
// placed), else one for each day its placed range touches (a day or two).
template <typename F>
void ForEachKey(const Probe& probe, F&& key) {
  if (probe.kind == FrameKind::Time) {
    key(ClockKey(probe.bytes));
    return;
  }
  for (std::int64_t day = probe.placedFrom / 86400; day <= probe.placedTo / 86400; ++day)
    key(DayKeyOf(day, probe.bytes));
}

}  // namespace

const std::unordered_set<std::int64_t>* PgStore::OwnFrames(FrameKind kind, std::int64_t log) const {
  const auto& byLog = taken_[static_cast<std::size_t>(kind)];
  const auto taken = byLog.find(log);
  return taken == byLog.end() ? nullptr : &taken->second.frames;
}

bool PgStore::Owns(FrameKind kind, std::int64_t log, std::int64_t frame) const {
  const std::unordered_set<std::int64_t>* own = OwnFrames(kind, log);
  return own != nullptr && own->contains(frame);
}

bool PgStore::EarlierSources(FrameKind kind, std::int64_t log) {
  Taken& taken = taken_[static_cast<std::size_t>(kind)][log];
  if (!taken.earlier) {
    // A log's positions grow: its frames of earlier transactions are below the first this one
    // gave (none given yet: all of them).
    const KindTables& t = TablesOf(kind);
    taken.earlier = Db().Query(std::string("SELECT EXISTS (SELECT 1 FROM ") + t.sources + " WHERE log_id = $1 AND " +
                                   t.position + " < $2)",
                               {std::to_string(log), std::to_string(taken.firstPosition)})
                        .Bool(0, 0);
  }
  return *taken.earlier;
}

bool PgStore::OthersWait(std::span<const Probe> probes) const {
  if (pendingBytes_ == 0) return false;
  if (othersPending_ || unsourced_) return true;
  return std::any_of(probes.begin(), probes.end(), [&](const Probe& p) { return p.log != sourceLog_; });
}

std::vector<Candidate> PgStore::FindCandidates(std::span<const Probe> probes) {
  // A search leaves out its log's own frames, which is all its log's writes change: only the
  // writes of another log must reach the server before it.
  if (OthersWait(probes)) Send();
  std::vector<Candidate> candidates;
  const std::size_t placed = static_cast<std::size_t>(
      std::count_if(probes.begin(), probes.end(), [](const Probe& p) { return p.kind != FrameKind::Time; }));
  const bool byDays = placed > 0 && placed >= daySearchFrom_;
  if (byDays) {
    for (const FrameKind kind : kAllKinds) ReadReachedDays(probes, kind);
  } else {
    LookUp(probes, candidates);
  }
  // The server's part done: what waits is stored while the caller applies the rule.
  ReserveForProbes(probes);
  Send();
  if (byDays) {
    for (const FrameKind kind : kAllKinds) FindOnDays(probes, kind, candidates);
  }
  // In the order the rule reads them; sorted here rather than by the server, whose CPU every
  // writer waits for.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.probe != b.probe ? a.probe < b.probe : a.frame < b.frame;
  });
  return candidates;
}

// A small batch: each probe looked up in one statement.
void PgStore::LookUp(std::span<const Probe> probes, std::vector<Candidate>& candidates) {
  // The probes of the look-ups, as array parameters of one statement, a set per kind: no
  // temporary table to fill and empty for every batch.
  struct Arrays {
    ArrayParam probe, log, bytes, key, from, to;
  };
  std::array<Arrays, kKinds> arrays;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    Arrays& a = arrays[static_cast<std::size_t>(probe.kind)];
    const auto add = [&](std::int64_t key) {
      a.probe.Number(static_cast<std::int64_t>(i));
      a.log.Number(probe.log);
      a.bytes.Bytes(probe.bytes);
      a.key.Number(key);
      if (probe.kind != FrameKind::Time) {
        a.from.Add(PgInstant(probe.placedFrom));
        a.to.Add(PgInstant(probe.placedTo));
      }
    };
    ForEachKey(probe, add);
  }
  // The kinds whose probes name a log that had frames of the kind before this transaction.
  std::array<bool, kKinds> earlier{};
  for (const Probe& probe : probes) {
    bool& e = earlier[static_cast<std::size_t>(probe.kind)];
    if (!e) e = EarlierSources(probe.kind, probe.log);
  }
  std::string sql;
  std::vector<std::optional<std::string>> params;
  for (const FrameKind kind : kAllKinds) {
    Arrays& a = arrays[static_cast<std::size_t>(kind)];
    if (a.probe.Empty()) continue;
    const KindTables& t = TablesOf(kind);
    const bool time = kind == FrameKind::Time;
    const auto param = [&](ArrayParam& array, const char* type) {
      params.push_back(array.Text());
      return "$" + std::to_string(params.size()) + "::" + type + "[]";
    };
    std::string unnested = param(a.probe, "integer");
    unnested += ", " + param(a.log, "bigint");
    unnested += ", " + param(a.bytes, "bytea");
    unnested += ", " + param(a.key, "bigint");
    std::string columns = "probe, log_id, bytes, key";
    if (!time) {
      unnested += ", " + param(a.from, "timestamptz");
      unnested += ", " + param(a.to, "timestamptz");
      columns += ", placed_from, placed_to";
    }
    const std::string before = time ? "NULL" : PgEpoch("f.satellite_time_before");
    // Telemetry and bulletins: equal bytes placed in the probe's range, one range of the key's
    // index for each day the range touches; time frames: equal text anywhere, its one key.
    const std::string match = "f." + std::string(t.payload) + " = p.bytes AND f.match_key = p.key" +
                              (time ? ""
                                    : " AND coalesce(f.satellite_time, f.satellite_time_before) BETWEEN "
                                      "p.placed_from AND p.placed_to");
    // Each probe its own look-up (LATERAL, kept apart by OFFSET 0): the planner, misled by
    // estimates while a log grows the tables, would otherwise scan or hash the whole table and
    // test every probe against every row.
    sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT p.probe, f." + t.id + ", " +
           PgEpoch("f.satellite_time") + ", " + before + " FROM unnest(" + unnested + ") AS p(" + columns +
           ") CROSS JOIN LATERAL (SELECT f." + t.id + ", f.satellite_time" + (time ? "" : ", f.satellite_time_before") +
           " FROM " + t.table + " AS f WHERE " + match +
           (earlier[static_cast<std::size_t>(kind)]
                ? std::string(" AND NOT EXISTS (SELECT 1 FROM ") + t.sources + " AS s WHERE s." + t.id + " = f." +
                      t.id + " AND s.log_id = p.log_id)"
                : std::string()) +
           " OFFSET 0) AS f";
  }
  if (!sql.empty()) {
    // The same for the sources a found frame is checked against: one index look-up each, not a
    // hash of all the log's sources for every probe.
    Db().Exec("SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off");
    const PgResult r = Db().Query(sql, params);
    Db().Exec("RESET enable_hashjoin; RESET enable_mergejoin");
    candidates.reserve(candidates.size() + static_cast<std::size_t>(r.Rows()));
    for (int i = 0; i < r.Rows(); ++i) {
      const auto probe = static_cast<std::size_t>(r.Int(i, 0));
      const std::int64_t frame = r.Int(i, 1);
      if (Owns(probes[probe].kind, probes[probe].log, frame)) continue;
      candidates.push_back({probe, frame, {r.OptionalInt(i, 2), r.OptionalInt(i, 3)}});
    }
  }
}

std::set<std::int64_t> PgStore::DaysReached(std::span<const Probe> probes, FrameKind kind) {
  std::set<std::int64_t> reached;
  for (const Probe& probe : probes) {
    if (probe.kind == kind) ForEachKey(probe, [&](std::int64_t key) { reached.insert(DayOfKey(key)); });
  }
  return reached;
}

void PgStore::ReadReachedDays(std::span<const Probe> probes, FrameKind kind) {
  DayCache& cache = days_[static_cast<std::size_t>(kind)];
  for (const Probe& probe : probes) {
    if (probe.kind == kind && probe.log != cache.log) {
      cache = DayCache();
      cache.log = probe.log;
    }
  }
  const std::set<std::int64_t> reached = DaysReached(probes, kind);
  if (reached.empty()) return;
  for (auto day = cache.days.begin(); day != cache.days.end();) {
    day = reached.contains(*day) ? std::next(day) : cache.days.erase(day);
  }
  std::erase_if(cache.frames, [&](const auto& f) { return !cache.days.contains(DayOfKey(f.second.key)); });
  std::erase_if(cache.ids, [&](const auto& k) { return !cache.days.contains(DayOfKey(k.first)); });
  for (auto day = reached.begin(); day != reached.end();) {
    if (cache.days.contains(*day)) {
      ++day;
      continue;
    }
    // A run of consecutive days not read yet: one range of the index.
    std::int64_t last = *day;
    auto next = std::next(day);
    while (next != reached.end() && *next == last + 1 && !cache.days.contains(*next)) last = *next++;
    ReadDays(kind, *day, last);
    day = next;
  }
}

// The batch's frames of one kind against the days read: the candidates the query of a small
// batch would find.
void PgStore::FindOnDays(std::span<const Probe> probes, FrameKind kind, std::vector<Candidate>& candidates) const {
  const DayCache& cache = days_[static_cast<std::size_t>(kind)];
  const std::unordered_set<std::int64_t>* own = OwnFrames(kind, cache.log);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    if (probe.kind != kind) continue;
    ForEachKey(probe, [&](std::int64_t key) {
      const auto [first, end] = cache.ids.equal_range(key);
      for (auto at = first; at != end; ++at) {
        if (own != nullptr && own->contains(at->second)) continue;
        const CachedFrame& frame = cache.frames.at(at->second);
        if (frame.bytes != probe.bytes) continue;
        // Time frames match wherever placed.
        if (kind != FrameKind::Time) {
          const std::optional<Instant> placedAt = PlacedAt(frame.interval);
          if (!placedAt || *placedAt < probe.placedFrom || *placedAt > probe.placedTo) continue;
        }
        candidates.push_back({i, at->second, frame.interval});
      }
    });
  }
}

void PgStore::ReadDays(FrameKind kind, std::int64_t from, std::int64_t to) {
  DayCache& cache = days_[static_cast<std::size_t>(kind)];
  const KindTables& t = TablesOf(kind);
  const std::string earlier = EarlierSources(kind, cache.log)
                                  ? std::string(" AND NOT EXISTS (SELECT 1 FROM ") + t.sources + " AS s WHERE s." +
                                        t.id + " = f." + t.id + " AND s.log_id = $3)"
                                  : " AND $3::bigint IS NOT NULL";
  const std::string before = kind == FrameKind::Time ? "NULL::timestamptz" : "f.satellite_time_before";
  const PgResult r = Db().QueryBinary(
      std::string("SELECT f.") + t.id + ", f.match_key, f.satellite_time, " + before + ", f." + t.payload + " FROM " +
          t.table + " AS f WHERE f.match_key >= $1 AND f.match_key < $2" + earlier,
      {std::to_string(FirstKeyOf(from)), std::to_string(FirstKeyOf(to + 1)), std::to_string(cache.log)});
  for (int i = 0; i < r.Rows(); ++i) {
    const std::int64_t id = r.BinaryInt8(i, 0);
    const auto [at, added] = cache.frames.try_emplace(
        id,
        CachedFrame{r.BinaryInt8(i, 1), {r.BinaryTime(i, 2), r.BinaryTime(i, 3)}, std::string(r.BinaryBytes(i, 4))});
    if (added) cache.ids.emplace(at->second.key, id);
  }
  for (std::int64_t day = from; day <= to; ++day) cache.days.insert(day);
}

std::int64_t PgStore::AddFrame(const NewFrame& frame) {
  const std::int64_t id = TakeId(frame.kind);
  PgCopyRows& rows = pending_[static_cast<std::size_t>(frame.kind)].frames;
  const std::size_t before = rows.Size();
  const bool telemetry = frame.kind == FrameKind::Telemetry;
  const bool placed = frame.kind != FrameKind::Time;
  // As Send names the columns: id, the clocks, reception, the bytes, the key, then telemetry's
  // values.
  rows.Row((placed ? 6 : 5) + (telemetry ? kChannelCount : 0));
  rows.Int8(id);
  rows.Time(frame.interval.after);
  if (placed) rows.Time(frame.interval.before);
  rows.Time(frame.reception);
  rows.Bytes(frame.bytes);
  rows.Int8(placed ? DayKey(frame.bytes, PlacedAt(frame.interval)) : ClockKey(frame.bytes));
  if (telemetry) {
    std::array<double, kChannelCount> converted;
    const double* values = ArchivedValueTable();
    for (std::size_t k = 0; k < converted.size(); ++k, values += 256) {
      converted[k] = k < frame.bytes.size() ? values[static_cast<std::uint8_t>(frame.bytes[k])] : 0.0;
    }
    rows.Float8s(converted);
  }
  pendingBytes_ += rows.Size() - before;
  AwaitSource(frame.kind, id);
  SendIfLarge();
  return id;
}

void PgStore::UpdateFrame(FrameKind kind, std::int64_t frame, const Interval& interval,
                          std::optional<Instant> reception) {
  PgCopyRows& rows = pending_[static_cast<std::size_t>(kind)].updates;
  const std::size_t before = rows.Size();
  rows.Row(5);
  rows.Int2(static_cast<std::int16_t>(kind));
  rows.Int8(frame);
  // A time frame names one instant: only its reception time changes.
  rows.Time(kind == FrameKind::Time ? std::nullopt : interval.after);
  rows.Time(kind == FrameKind::Time ? std::nullopt : interval.before);
  rows.Time(reception);
  pendingBytes_ += rows.Size() - before;
  // A frame of the log's own changes nothing its search finds.
  if (!Owns(kind, sourceLog_, frame)) AwaitSource(kind, frame);
  SendIfLarge();
}

void PgStore::AwaitSource(FrameKind kind, std::int64_t frame) {
  // Two frames without their sources: the first is nobody's as far as a search can tell.
  if (unsourced_ && *unsourced_ != std::pair(kind, frame)) othersPending_ = true;
  unsourced_ = {kind, frame};
}

void PgStore::AddSource(FrameKind kind, std::int64_t frame, std::int64_t log, int position,
                        std::optional<Instant> reception) {
  Taken& taken = taken_[static_cast<std::size_t>(kind)][log];
  taken.frames.insert(frame);
  taken.firstPosition = std::min(taken.firstPosition, position);
  // Every frame this writer adds or narrows becomes the log's own, which its search leaves out:
  // the days read for it stay what a read would give. Another log's write would not.
  if (days_[static_cast<std::size_t>(kind)].log != log) days_[static_cast<std::size_t>(kind)] = DayCache();
  if (unsourced_ && *unsourced_ != std::pair(kind, frame)) othersPending_ = true;
  unsourced_.reset();
  if (log != sourceLog_) {
    if (sourceLog_ >= 0 && pendingBytes_ > 0) othersPending_ = true;
    sourceLog_ = log;
  }
  PgCopyRows& rows = pending_[static_cast<std::size_t>(kind)].sources;
  const std::size_t before = rows.Size();
  rows.Row(4);
  rows.Int8(log);
  rows.Int4(position);
  rows.Int8(frame);
  rows.Time(reception);
  pendingBytes_ += rows.Size() - before;
  SendIfLarge();
}

void PgStore::ForEachFrame(const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row) {
  Send();
  ReadSnapshot snapshot(Db());
  // A cursor keeps memory flat however many frames the range holds.
  Db().Query(std::string("DECLARE korvan_frames NO SCROLL CURSOR FOR SELECT frame_id, ") + PgEpoch("satellite_time") +
                 ", " + PgEpoch("satellite_time_before") + ", " + PgEpoch("reception_time") + ", raw, " + kPlace +
                 " IS NULL FROM telemetry WHERE " + kPlace + " BETWEEN $1 AND $2" +
                 (range.Bounded() ? "" : " OR " + std::string(kPlace) + " IS NULL") + " ORDER BY " + kPlace +
                 " NULLS LAST, frame_id",
             {From(range), To(range)});
  for (;;) {
    const PgResult r = Db().Query("FETCH 10000 FROM korvan_frames");
    if (r.Rows() == 0) break;
    for (int i = 0; i < r.Rows(); ++i) {
      const std::string raw = r.Bytes(i, 4);
      row({r.Int(i, 0), {r.OptionalInt(i, 1), r.OptionalInt(i, 2)}, r.OptionalInt(i, 3), raw});
    }
  }
  Db().Exec("CLOSE korvan_frames");
}

std::vector<SeriesPoint> PgStore::ChannelSeries(int channel, const TimeRange& range) {
  if (channel < 0 || channel >= kChannelCount) return {};
  Send();
  const PgResult r =
      Db().Query(std::string("SELECT frame_id, ") + PgEpoch(kPlace) + ", " + ValueColumn(channel) +
                     " FROM telemetry WHERE " + kPlace + " BETWEEN $1 AND $2 ORDER BY " + kPlace + ", frame_id",
                 {From(range), To(range)});
  std::vector<SeriesPoint> points;
  points.reserve(static_cast<std::size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) points.push_back({r.Int(i, 0), r.Int(i, 1), r.Real(i, 2)});
  return points;
}

std::optional<FrameValues> PgStore::Frame(std::int64_t id) {
  Send();
  ReadSnapshot snapshot(Db());
  const PgResult r = Db().Query("SELECT " + PgEpoch("satellite_time") + ", " + PgEpoch("satellite_time_before") + ", " +
                                    PgEpoch("reception_time") + ", raw FROM telemetry WHERE frame_id = $1",
                                {std::to_string(id)});
  if (r.Rows() == 0) return std::nullopt;
  FrameValues values;
  values.id = id;
  values.interval = {r.OptionalInt(0, 0), r.OptionalInt(0, 1)};
  values.reception = r.OptionalInt(0, 2);
  const std::string raw = r.Bytes(0, 3);
  for (std::size_t k = 0; k < values.raw.size() && k < raw.size(); ++k) {
    values.raw[k] = static_cast<std::uint8_t>(raw[k]);
    values.values[k] = ArchivedValue(static_cast<int>(k), values.raw[k]);
  }
  const PgResult stations = Db().Query(
      "SELECT DISTINCT coalesce(l.station, l.path) FROM telemetry_sources AS s JOIN logs AS l USING (log_id) "
      "WHERE s.frame_id = $1",
      {std::to_string(id)});
  for (int i = 0; i < stations.Rows(); ++i) values.stations.emplace_back(stations.Text(i, 0));
  std::sort(values.stations.begin(), values.stations.end());
  return values;
}

std::vector<Pass> PgStore::Passes(const TimeRange& range) {
  Send();
  ReadSnapshot snapshot(Db());
  // Each frame's pass: a running count of the gaps longer than kPassGapSeconds before it.
  const std::string numbered =
      std::string("WITH placed AS (SELECT frame_id, ") + kPlace + " AS at FROM telemetry WHERE " + kPlace +
      " BETWEEN $1 AND $2), gaps AS (SELECT frame_id, at, CASE WHEN at - lag(at) OVER w <= make_interval(secs => " +
      std::to_string(kPassGapSeconds) +
      ") THEN 0 ELSE 1 END AS starts FROM placed WINDOW w AS (ORDER BY at, frame_id)), numbered AS (SELECT frame_id, "
      "at, sum(starts) OVER (ORDER BY at, frame_id) AS pass FROM gaps) ";
  const PgResult passes = Db().Query(numbered + "SELECT pass, " + PgEpoch("min(at)") + ", " + PgEpoch("max(at)") +
                                         ", count(*) FROM numbered GROUP BY pass ORDER BY pass",
                                     {From(range), To(range)});
  const PgResult stations =
      Db().Query(numbered +
                     "SELECT DISTINCT n.pass, coalesce(l.station, l.path) FROM numbered AS n JOIN "
                     "telemetry_sources AS s ON s.frame_id = n.frame_id JOIN logs AS l ON "
                     "l.log_id = s.log_id",
                 {From(range), To(range)});
  std::vector<Pass> result;
  std::map<std::int64_t, std::size_t> indexOf;
  for (int i = 0; i < passes.Rows(); ++i) {
    indexOf[passes.Int(i, 0)] = result.size();
    result.push_back({passes.Int(i, 1), passes.Int(i, 2), passes.Int(i, 3), {}});
  }
  for (int i = 0; i < stations.Rows(); ++i) {
    const auto at = indexOf.find(stations.Int(i, 0));
    if (at != indexOf.end()) result[at->second].stations.emplace_back(stations.Text(i, 1));
  }
  for (Pass& pass : result) std::sort(pass.stations.begin(), pass.stations.end());
  return result;
}

ArchiveSummary PgStore::Summarize(const TimeRange& range) {
  Send();
  ReadSnapshot snapshot(Db());
  ArchiveSummary summary;
  const std::vector<std::optional<std::string>> bounds = {From(range), To(range)};
  const PgResult counts =
      Db().Query(std::string("SELECT (SELECT count(*) FROM logs), (SELECT count(*) FROM telemetry WHERE ") + kPlace +
                     " BETWEEN $1 AND $2), (SELECT count(*) FROM bulletins WHERE " + kPlace +
                     " BETWEEN $1 AND $2), (SELECT count(*) FROM time_frames WHERE satellite_time BETWEEN $1 AND $2), "
                     "(SELECT count(*) FROM telemetry WHERE " +
                     kPlace + " IS NULL), (SELECT count(*) FROM bulletins WHERE " + kPlace +
                     " IS NULL), (SELECT count(*) FROM time_frames WHERE satellite_time IS NULL)",
                 bounds);
  summary.logs = counts.Int(0, 0);
  summary.telemetry = counts.Int(0, 1);
  summary.bulletins = counts.Int(0, 2);
  summary.timeFrames = counts.Int(0, 3);
  if (!range.Bounded()) {
    summary.telemetryUnplaced = counts.Int(0, 4);
    summary.telemetry += summary.telemetryUnplaced;
    summary.bulletins += counts.Int(0, 5);
    summary.timeFrames += counts.Int(0, 6);
  }
  summary.passes = Passes(range);
  std::string stats = "SELECT ";
  for (int k = 0; k < kChannelCount; ++k) {
    const std::string c = ValueColumn(k);
    stats += (k == 0 ? "min(" : ", min(") + c + "), max(" + c + "), avg(" + c + ")";
  }
  stats += std::string(" FROM telemetry") + (range.Bounded() ? std::string(" WHERE ") + kPlace + " BETWEEN $1 AND $2"
                                                             : " WHERE $1::text IS NOT NULL "
                                                               "AND $2::text IS NOT NULL");
  const PgResult values = Db().Query(stats, bounds);
  for (int k = 0; k < kChannelCount && !values.IsNull(0, 3 * k); ++k) {
    ChannelSummary& channel = summary.channels[static_cast<std::size_t>(k)];
    channel.min = values.Real(0, 3 * k);
    channel.max = values.Real(0, 3 * k + 1);
    channel.mean = values.Real(0, 3 * k + 2);
  }
  return summary;
}

std::vector<ArchivedLog> PgStore::Logs() {
  Send();
  ReadSnapshot snapshot(Db());
  const PgResult all = Db().Query("SELECT log_id, path, size, sha256, " + std::string(kImportedAt) +
                                  ", station, live FROM logs ORDER BY log_id");
  std::vector<ArchivedLog> logs;
  for (int i = 0; i < all.Rows(); ++i) {
    ArchivedLog& a = logs.emplace_back();
    a.id = all.Int(i, 0);
    a.log.path = all.Text(i, 1);
    a.log.size = all.OptionalInt(i, 2);
    if (!all.IsNull(i, 3)) a.log.sha256 = std::string(all.Text(i, 3));
    a.log.importedAt = all.OptionalInt(i, 4);
    if (!all.IsNull(i, 5)) a.log.station = all.Text(i, 5);
    a.log.live = all.Bool(i, 6);
  }
  const PgResult digests = Db().Query("SELECT log_id, size, sha256 FROM log_digests ORDER BY log_id, size");
  auto at = logs.begin();
  for (int i = 0; i < digests.Rows(); ++i) {
    const std::int64_t log = digests.Int(i, 0);
    while (at != logs.end() && at->id < log) ++at;
    if (at != logs.end() && at->id == log)
      at->digests.push_back({log, digests.Int(i, 1), std::string(digests.Text(i, 2))});
  }
  return logs;
}

void PgStore::ForEachSource(std::int64_t log, FrameKind kind, const std::function<void(const SourcedFrame&)>& row) {
  Send();
  ReadSnapshot snapshot(Db());
  const KindTables& t = TablesOf(kind);
  const std::string before = kind == FrameKind::Time ? "NULL" : PgEpoch("f.satellite_time_before");
  Db().Query(std::string("DECLARE korvan_sources NO SCROLL CURSOR FOR SELECT s.") + t.position + ", f." + t.payload +
                 ", " + PgEpoch("f.satellite_time") + ", " + before + ", " + PgEpoch("s.reception_time") + " FROM " +
                 t.sources + " AS s JOIN " + t.table + " AS f ON f." + t.id + " = s." + t.id +
                 " WHERE s.log_id = $1 ORDER BY s." + t.position,
             {std::to_string(log)});
  for (;;) {
    const PgResult r = Db().Query("FETCH 10000 FROM korvan_sources");
    if (r.Rows() == 0) break;
    for (int i = 0; i < r.Rows(); ++i) {
      const std::string bytes = r.Bytes(i, 1);
      row({static_cast<int>(r.Int(i, 0)), bytes, {r.OptionalInt(i, 2), r.OptionalInt(i, 3)}, r.OptionalInt(i, 4)});
    }
  }
  Db().Exec("CLOSE korvan_sources");
}

std::string PgStore::Identity() {
  // One database of one running server: its start and the database's own id.
  const PgResult r = Db().Query(
      "SELECT pg_postmaster_start_time()::text || '/' || (SELECT oid FROM pg_database WHERE datname = "
      "current_database())::text");
  return "postgresql:" + std::string(r.Text(0, 0));
}

Readings PgStore::ReadingsOf(const TimeRange& range) {
  Send();
  const PgResult r = Db().Query(std::string("SELECT frame_id, ") + PgEpoch(kPlace) + ", raw FROM telemetry WHERE " +
                                    kPlace + " BETWEEN $1 AND $2 ORDER BY " + kPlace + ", frame_id",
                                {From(range), To(range)});
  Readings readings;
  readings.Reserve(static_cast<std::size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) readings.Append(r.Int(i, 0), r.Int(i, 1), r.Bytes(i, 2));
  return readings;
}

Readings PgStore::ReadingsAddedAfter(std::int64_t frame, const TimeRange& range) {
  Send();
  // Through the frame ids: what was added since is read, not the whole range again.
  const PgResult r =
      Db().Query(std::string("SELECT frame_id, ") + PgEpoch(kPlace) + ", raw FROM telemetry WHERE " +
                     "frame_id > $3 AND " + kPlace + " BETWEEN $1 AND $2 ORDER BY " + kPlace + ", frame_id",
                 {From(range), To(range), std::to_string(frame)});
  Readings readings;
  readings.Reserve(static_cast<std::size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) readings.Append(r.Int(i, 0), r.Int(i, 1), r.Bytes(i, 2));
  return readings;
}

}  // namespace korvan::archive
