#pragma once
// The archive's storage seam: what the identity rule (log_writer.h), the importers and the
// readers ask of wherever the archive lives. One implementation per storage, in a folder of
// its own (archive/sqlite/); OpenArchive picks it from the location. Nothing here knows SQL.
//
// Instants are seconds since 1970 UTC, frame bytes are raw bytes, values are numbers.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decode/channels.h"

namespace korvan::archive {

// Every failure of the archive, as a sentence for the user.
class ArchiveError : public std::runtime_error {
 public:
  explicit ArchiveError(const std::string& what, bool final = false) : std::runtime_error(what), final_(final) {}
  // Trying again cannot help (the archive refuses this user the right to write): a writer that
  // retries should stop and say so.
  bool Final() const { return final_; }

 private:
  bool final_;
};

// The archive cannot be reached now (a server away, starting or stopping) but may be later;
// anything else (a refused login, a bad address, a missing schema) retrying does not mend.
class ArchiveUnreachable : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// A commit whose answer was lost (the connection broke during it) and that the storage could not
// yet find out about: it may have happened or not. Store::LostCommitHappened tells, once it can.
class CommitUnknown : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

using Instant = std::int64_t;

// The instants an archive holds and is asked about, on every storage: the years 0001 to 9999,
// which ISO 8601 texts spell in four digits (and so sort as they read) and PostgreSQL takes.
inline constexpr Instant kEarliestInstant = -62135596800;  // 0001-01-01T00:00:00Z
inline constexpr Instant kLatestInstant = 253402300799;    // 9999-12-31T23:59:59Z

enum class FrameKind : std::uint8_t { Telemetry, Bulletin, Time };

// When the satellite sent a frame: at or after `after` (its clock before it), before `before`
// (its clock after it); an unknown side is open. A time frame has only `after`: what it names.
struct Interval {
  std::optional<Instant> after, before;
  bool operator==(const Interval&) const = default;
};

// One archived size of a log file and the SHA-256 (hex) of its bytes up to there.
struct LogDigest {
  std::int64_t log = 0;
  std::int64_t size = 0;
  std::string sha256;
};

struct NewLog {
  std::string path;
  std::optional<std::int64_t> size;
  std::optional<std::string> sha256;
  std::string station;  // empty: none given
  bool live = false;
  std::optional<Instant> importedAt;  // when the import or session began; none: now
};

// A log as an archive holds it, with every archived size of it, smallest first.
struct ArchivedLog {
  std::int64_t id = 0;
  NewLog log;
  std::vector<LogDigest> digests;
};

// A frame of one log as that log's source: its place in the log, its bytes, the frame's
// interval (narrowed by every reception of it) and this reception's time.
struct SourcedFrame {
  int position = 0;
  std::string_view bytes;
  Interval interval;
  std::optional<Instant> reception;
};

// How far a log's frames already go: the highest position of each kind it is a source of.
struct LogProgress {
  int telemetry = 0, timeFrames = 0, bulletins = 0;
};

// Archived frames of this kind with these bytes that are not yet a frame of log `log`; for
// telemetry and bulletins, those placed (ArchivedFrame) from placedFrom to placedTo. A store
// may return more (the rule checks each candidate), never fewer.
struct Probe {
  FrameKind kind;
  std::string_view bytes;
  std::int64_t log = 0;
  Instant placedFrom = 0, placedTo = 0;
};

struct Candidate {
  std::size_t probe = 0;  // index into the probes asked
  std::int64_t frame = 0;
  Interval interval;
};

struct NewFrame {
  FrameKind kind;
  std::string_view bytes;  // readings, bulletin text or clock text
  Interval interval;
  std::optional<Instant> reception;
};

struct TimeRange {
  std::optional<Instant> from, to;  // both inclusive
  bool Bounded() const { return from || to; }
};

// A telemetry frame as read back. It is placed at interval.after, or, when that clock is
// unknown, at interval.before (it was sent before then).
struct ArchivedFrame {
  std::int64_t id = 0;
  Interval interval;
  std::optional<Instant> reception;  // the earliest of its receptions
  std::string_view raw;              // the 59 readings
};

struct SeriesPoint {
  std::int64_t frame = 0;
  Instant at = 0;  // where the frame is placed
  double value = 0;
};

// The readings of the telemetry placed in a range, as columns: frame i is frames[i], placed at
// at[i], with its readings at raw[i × kChannelCount …]. In ChannelSeries' order, without the
// frames placed nowhere. A reader that shows several channels reads these once and converts
// each channel from them (SeriesOf) instead of reading the archive again per channel.
struct Readings {
  std::vector<std::int64_t> frames;
  std::vector<Instant> at;
  std::vector<std::uint8_t> raw;

  std::size_t Size() const { return frames.size(); }
  void Reserve(std::size_t n);
  // Readings are 59 bytes as every importer writes them; a shorter row is padded with zeros.
  void Append(std::int64_t frame, Instant placed, std::string_view readings);
  // Puts the rows in placement order, then frame order (for stores that read in table order),
  // and gives back room reserved well beyond them.
  void Finish();
};

// Channel k of rows begin..end of readings, as ChannelSeries gives it: the archived values.
std::vector<SeriesPoint> SeriesOf(const Readings& readings, int channel, std::size_t begin, std::size_t end);

struct FrameValues {
  std::int64_t id = 0;
  Interval interval;
  std::optional<Instant> reception;
  std::array<std::uint8_t, kChannelCount> raw{};
  std::array<double, kChannelCount> values{};
  std::vector<std::string> stations;  // of its sources (a log's path where it has no station)
};

// A gap longer than this between two frames' placements starts a new pass.
inline constexpr std::int64_t kPassGapSeconds = 30 * 60;

struct Pass {
  Instant start = 0, end = 0;
  std::int64_t frames = 0;
  std::vector<std::string> stations;
};

struct ChannelSummary {
  double min = 0, max = 0, mean = 0;
};

struct ArchiveSummary {
  std::int64_t logs = 0, telemetry = 0, telemetryUnplaced = 0, timeFrames = 0, bulletins = 0;
  std::vector<Pass> passes;
  std::array<ChannelSummary, kChannelCount> channels{};  // meaningful when telemetry > 0
};

class Store {
 public:
  virtual ~Store() = default;

  // One unit of work: Begin takes the write lock, Commit ends it; Rollback undoes it (and
  // is harmless when none is open). Every write below happens inside one.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  // After a Commit that threw CommitUnknown: true when that unit of work was committed after
  // all, false when it was not (nothing of it is stored); throws ArchiveError while that cannot
  // be told yet (the server still away). A storage whose commits always answer never asks.
  virtual bool LostCommitHappened() { return false; }

  // Logs.
  virtual std::optional<std::int64_t> FindLog(std::string_view sha256) = 0;
  // Every archived size below `size` of any log, with its digest: a longer file that begins
  // with one of them is that log grown.
  virtual std::vector<LogDigest> LogSizesBelow(std::int64_t size) = 0;
  virtual std::int64_t AddLog(const NewLog& log) = 0;
  // The log's file now holds `size` bytes with this digest; the earlier sizes stay known.
  virtual void GrowLog(std::int64_t log, std::int64_t size, std::string_view sha256) = 0;
  virtual LogProgress Progress(std::int64_t log) = 0;
  // No frame of any kind yet: nothing can match.
  virtual bool HoldsNoFrames() = 0;
  // A log kept without any digest (a live session that did not end whole) with this path,
  // station, liveness and start, to the second: the same reception, copied from elsewhere.
  virtual std::optional<std::int64_t> FindUndigestedLog(const NewLog& log) = 0;

  // Frames: every candidate of every probe, in one call, ordered by probe then by frame id.
  virtual std::vector<Candidate> FindCandidates(std::span<const Probe> probes) = 0;
  virtual std::int64_t AddFrame(const NewFrame& frame) = 0;
  // A matched frame: its interval narrowed to `interval`, its reception time the earlier one.
  virtual void UpdateFrame(FrameKind kind, std::int64_t frame, const Interval& interval,
                           std::optional<Instant> reception) = 0;
  virtual void AddSource(FrameKind kind, std::int64_t frame, std::int64_t log, int position,
                         std::optional<Instant> reception) = 0;

  // Typed reads. Telemetry in placement order (then archive order); frames placed nowhere
  // (no clock on either side) come last, and only when the range is unbounded.
  virtual void ForEachFrame(const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row) = 0;
  virtual std::vector<SeriesPoint> ChannelSeries(int channel, const TimeRange& range) = 0;
  // Several channels over one range, one series per channel asked, each as ChannelSeries
  // gives it. A storage that can reads them in one pass.
  virtual std::vector<std::vector<SeriesPoint>> ChannelsSeries(std::span<const int> channels, const TimeRange& range) {
    std::vector<std::vector<SeriesPoint>> series;
    series.reserve(channels.size());
    for (const int k : channels) series.push_back(ChannelSeries(k, range));
    return series;
  }
  virtual Readings ReadingsOf(const TimeRange& range) = 0;
  // What ReadingsOf(range) holds now that a read whose highest frame id was `frame` did not:
  // the frames with higher ids, wherever they are placed (a pass uploaded late lies before the
  // newest). Writers take ids one at a time under the write lock, so a frame becomes visible
  // only after every frame of a lower id. This one reads the whole range; a store that can
  // reads only what is new.
  virtual Readings ReadingsAddedAfter(std::int64_t frame, const TimeRange& range);
  virtual std::optional<FrameValues> Frame(std::int64_t id) = 0;
  virtual std::vector<Pass> Passes(const TimeRange& range) = 0;
  virtual ArchiveSummary Summarize(const TimeRange& range) = 0;
  // Every log in archive order, and one log's frames of a kind in its order (for a copy).
  virtual std::vector<ArchivedLog> Logs() = 0;
  virtual void ForEachSource(std::int64_t log, FrameKind kind, const std::function<void(const SourcedFrame&)>& row) = 0;
  // Equal for two stores that open one archive (however its location was written).
  virtual std::string Identity() = 0;

  // Where it lives, for messages.
  virtual const std::string& Location() const = 0;
  // Ends a first bulk load (see OpenMode::BulkLoad); outside a transaction, never throws.
  virtual void FinishBulkLoad() noexcept {}
};

enum class OpenMode {
  Write,     // created when missing, schema brought up to date
  BulkLoad,  // Write; a new archive may take its first log in the fastest way its storage has
  Read,      // an existing archive, never written; needs no write access
  Init,      // creates the archive's schema or brings it up to date, nothing else (--init)
};

struct OpenOptions {
  OpenMode mode = OpenMode::Write;
  // How long a write waits for another writer's lock before it fails.
  int busyTimeoutMs = 10 * 60 * 1000;
  // A shared server: how long a connection (or a reconnection) may take before it fails.
  int connectTimeoutMs = 10 * 1000;
  // A shared server: how long a commit whose answer was lost asks the server how it ended
  // before it throws CommitUnknown.
  int commitAnswerMs = 30 * 1000;
};

// Opens the archive at location: a postgresql:// URI or a libpq key=value connection string (a
// shared server, archive/postgres/), or a file path (SQLite). Throws ArchiveError with a message
// for the user, which never holds a password.
std::unique_ptr<Store> OpenArchive(const std::string& location, const OpenOptions& options = {});
// A location OpenArchive gives to the PostgreSQL storage (postgresql://, postgres://, or a
// connection string such as "host=db.example.org dbname=korvan").
bool IsPostgresLocation(std::string_view location);
// A server's location that carries a password, which no archive location may (it would show
// in process lists, histories, messages and remembered settings).
bool LocationHoldsPassword(const std::string& location);

// Begin … Commit, rolled back when left without Commit.
class WriteTransaction {
 public:
  explicit WriteTransaction(Store& store) : store_(store) { store_.Begin(); }
  ~WriteTransaction() {
    if (!done_) store_.Rollback();
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit() {
    store_.Commit();
    done_ = true;
  }

 private:
  Store& store_;
  bool done_ = false;
};

// The archived value of channel k for a raw reading: the number the report's value text
// shows, so the archive holds exactly what the report and the CSV print.
double ArchivedValue(int channel, std::uint8_t raw);
// The same numbers as one table, channel k's value of reading r at k × 256 + r.
const double* ArchivedValueTable();

// Wall-clock time now.
Instant NowUtc();

}  // namespace korvan::archive
