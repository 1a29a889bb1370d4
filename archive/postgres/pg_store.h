#pragma once
// The archive on a PostgreSQL server, shared by many stations (docs/ARCHIVE.md).
//
// Writes are gathered and sent with COPY: a new frame takes its id from a block reserved in the
// table's sequence, so its row can wait; narrowed intervals and sources wait likewise. What
// waits is sent on a thread of its own, so that the writer applies the rule to its next batch
// while the server stores this one; anything else on the connection waits for it, and every
// read but a search sends first, so every call sees every write before it. A search sees a
// log's own writes only to leave them out: it sends first only when another log's writes wait.
// The candidates of a small batch of frames (a live unit of work) are found in one query, the
// probes as array parameters. An import's batches read instead the frames of the days their
// frames reach (time frames: the days their texts name), once per transaction and log, and
// match in memory: under the writers' lock only this writer changes them, and whatever it adds
// or narrows becomes that log's own frame, which the log's search leaves out anyway.

#include <array>
#include <climits>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/postgres/pg_connection.h"
#include "archive/store.h"

namespace korvan::archive {

class PgStore final : public Store {
 public:
  // Throws ArchiveError with one line for the user: a password in the URI, no server, a
  // refused login, a database without the schema (Write, Read) or with a newer one.
  PgStore(const std::string& uri, const OpenOptions& options);
  ~PgStore() override;

  void Begin() override;
  void Commit() override;
  void Rollback() noexcept override;
  bool LostCommitHappened() override;

  std::optional<std::int64_t> FindLog(std::string_view sha256) override;
  std::vector<LogDigest> LogSizesBelow(std::int64_t size) override;
  std::int64_t AddLog(const NewLog& log) override;
  void GrowLog(std::int64_t log, std::int64_t size, std::string_view sha256) override;
  LogProgress Progress(std::int64_t log) override;
  bool HoldsNoFrames() override;
  std::optional<std::int64_t> FindUndigestedLog(const NewLog& log) override;

  std::vector<Candidate> FindCandidates(std::span<const Probe> probes) override;
  std::int64_t AddFrame(const NewFrame& frame) override;
  void UpdateFrame(FrameKind kind, std::int64_t frame, const Interval& interval,
                   std::optional<Instant> reception) override;
  void AddSource(FrameKind kind, std::int64_t frame, std::int64_t log, int position,
                 std::optional<Instant> reception) override;

  void ForEachFrame(const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row) override;
  std::vector<SeriesPoint> ChannelSeries(int channel, const TimeRange& range) override;
  Readings ReadingsOf(const TimeRange& range) override;
  Readings ReadingsAddedAfter(std::int64_t frame, const TimeRange& range) override;
  std::optional<FrameValues> Frame(std::int64_t id) override;
  std::vector<Pass> Passes(const TimeRange& range) override;
  ArchiveSummary Summarize(const TimeRange& range) override;
  std::vector<ArchivedLog> Logs() override;
  void ForEachSource(std::int64_t log, FrameKind kind, const std::function<void(const SourcedFrame&)>& row) override;
  std::string Identity() override;

  const std::string& Location() const override { return db_.Uri(); }

 private:
  static constexpr std::size_t kKinds = 3;
  struct Pending {
    PgCopyRows frames;  // new frames
    PgCopyRows sources;
    PgCopyRows updates;                  // narrowed frames: kind, id, after, before, reception
    std::int64_t nextId = 0, endId = 0;  // reserved, not yet used
    std::int64_t block = 16;
  };
  // The writes of one Send, on their way on the sender's thread.
  struct Outgoing {
    std::array<PgCopyRows, kKinds> frames, sources;
    PgCopyRows narrowed;
  };
  void CheckSchema();
  void ResolveCommit();
  // How the transaction whose commit was not answered ended: nothing while the server cannot
  // tell (away, or the transaction not ended yet), with why.
  std::optional<bool> AskLostCommit(std::string& why);
  // Hands every write that waits to the sender's thread, once the writes before are stored.
  void Send();
  void SendIfLarge();
  // On the sender's thread: the statements of one Send.
  void Write(const Outgoing& out);
  // Waits until the writes on their way are stored; throws what failed them.
  void Drain();
  void DrainQuietly() noexcept;
  // The connection, for anything but the sender: once the writes on their way are stored.
  PgConnection& Db() {
    Drain();
    return db_;
  }
  // A write that waits may change what a search for these probes finds (it is not their log's).
  bool OthersWait(std::span<const Probe> probes) const;
  // A frame written or narrowed waits for its source (then it is the source's log's).
  void AwaitSource(FrameKind kind, std::int64_t frame);
  // The frames this transaction made the log's (none: nullptr), and whether it made this one.
  const std::unordered_set<std::int64_t>* OwnFrames(FrameKind kind, std::int64_t log) const;
  bool Owns(FrameKind kind, std::int64_t log, std::int64_t frame) const;
  void DropPending() noexcept;
  std::int64_t TakeId(FrameKind kind);
  // At least count ids of the kind at hand.
  void ReserveIds(FrameKind kind, std::int64_t count);
  // Ids for every frame a batch's probes may add, reserved before its writes are handed on: a
  // reservation while they are on their way waits for them, the server then idle until the
  // next batch is sent.
  void ReserveForProbes(std::span<const Probe> probes);
  // Ids a transaction reserves at most at a time: those it leaves unused are never given again,
  // and a bigint sequence lasts all the same.
  static constexpr std::int64_t kLargestIdBlock = 1 << 18;
  void EnsureStaging();
  // The frames of one kind placed (time frames: named) on the days read in this transaction
  // for one log, less those it was given before (its sources): what its search finds there.
  struct CachedFrame {
    std::int64_t key = 0;
    Interval interval;
    std::string bytes;
  };
  struct DayCache {
    std::int64_t log = -1;
    std::set<std::int64_t> days;
    std::unordered_map<std::int64_t, CachedFrame> frames;     // by id
    std::unordered_multimap<std::int64_t, std::int64_t> ids;  // by key
  };
  // The frames this transaction made a log's (of one kind), the first position it gave, and
  // whether the log had frames of the kind before (asked once).
  struct Taken {
    std::unordered_set<std::int64_t> frames;
    int firstPosition = INT_MAX;
    std::optional<bool> earlier;
  };
  // A search leaves out a log's own frames: those of this transaction by Taken, those of
  // earlier ones in its SQL, which only a log that had any needs.
  bool EarlierSources(FrameKind kind, std::int64_t log);
  // The candidates of a small batch, from one query.
  void LookUp(std::span<const Probe> probes, std::vector<Candidate>& candidates);
  // The days a batch's probes of one kind reach, in order.
  static std::set<std::int64_t> DaysReached(std::span<const Probe> probes, FrameKind kind);
  // Reads the days the probes reach that are not read yet and lets go of those they no longer do.
  void ReadReachedDays(std::span<const Probe> probes, FrameKind kind);
  void ReadDays(FrameKind kind, std::int64_t from, std::int64_t to);
  // The candidates among the days read.
  void FindOnDays(std::span<const Probe> probes, FrameKind kind, std::vector<Candidate>& candidates) const;
  void ForgetDays() noexcept;
  // Reads outside a writer's transaction see one snapshot.
  class ReadSnapshot;

  PgConnection db_;
  int lockTimeoutMs_;
  int commitAnswerMs_;                // how long a commit whose answer was lost asks how it ended
  std::int64_t transaction_ = 0;      // the server's id of the open transaction
  std::optional<std::int64_t> lost_;  // ... of the latest one whose commit was not answered
  bool staging_ = false;              // the temporary tables of this connection exist
  std::uint64_t session_ = 0;         // the connection staging_ speaks of
  std::size_t pendingBytes_ = 0;
  std::array<Pending, kKinds> pending_;
  // Whose the writes that wait are: the log of this transaction's latest source (−1: none yet);
  // a frame written or narrowed that has not had its source yet; a write that may be another's.
  std::int64_t sourceLog_ = -1;
  std::optional<std::pair<FrameKind, std::int64_t>> unsourced_;
  bool othersPending_ = false;
  std::thread sender_;
  Outgoing outgoing_;
  std::exception_ptr sendFailure_;
  std::array<DayCache, kKinds> days_;                                  // by kind
  std::array<std::unordered_map<std::int64_t, Taken>, kKinds> taken_;  // by log
  // Batches with at least this many telemetry frames and bulletins read days rather than look
  // each frame up (the server's setting korvan.day_search_from, else kDaySearchFrom).
  std::size_t daySearchFrom_ = kDaySearchFrom;
  static constexpr std::size_t kDaySearchFrom = 256;
};

}  // namespace korvan::archive
