#pragma once
// The identity rule (docs/ARCHIVE.md): one log's satellite frames, in the order they came,
// written through the storage seam. A frame another reception already brought gains a
// source; anything else becomes a new frame. The rule is here once, for every storage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/store.h"
#include "decode/channels.h"

namespace korvan::archive {

// An open end of a frame's interval reaches at most this far: a frame before a log's first
// clock was sent at most this long before it, one after its last clock at most this long
// after. A pass lasts less; a quiet satellite's equal readings of another pass stay apart.
inline constexpr std::int64_t kOpenEndSeconds = 20 * 60;

// Candidates are looked for among frames placed at most this long before a frame's interval:
// a frame whose own clocks lie further apart than this is found only from within that span.
inline constexpr std::int64_t kSearchSpanSeconds = 24 * 3600;

// The interval with its open ends bounded; nothing when both ends are open.
std::optional<std::pair<Instant, Instant>> Bounded(const Interval& interval);
// Two frames with equal bytes are one when their bounded intervals overlap; intervals that
// only touch (two consecutive clock periods sharing their clock) do not.
bool Overlap(const Interval& a, const Interval& b);
// What both intervals allow: never empty when they overlap.
Interval Intersect(const Interval& a, const Interval& b);

struct ArchiveCounts {
  int newTelemetry = 0, knownTelemetry = 0;
  int newTimeFrames = 0, knownTimeFrames = 0;
  int newBulletins = 0, knownBulletins = 0;
  int cutTelemetry = 0;  // cut off by the end of the log: decoded, but not archived
  int earlierTelemetry = 0, earlierTimeFrames = 0, earlierBulletins = 0;  // a grown log's archived part

  // Several logs' counts as one.
  ArchiveCounts& operator+=(const ArchiveCounts& o) {
    newTelemetry += o.newTelemetry, knownTelemetry += o.knownTelemetry;
    newTimeFrames += o.newTimeFrames, knownTimeFrames += o.knownTimeFrames;
    newBulletins += o.newBulletins, knownBulletins += o.knownBulletins;
    cutTelemetry += o.cutTelemetry;
    earlierTelemetry += o.earlierTelemetry, earlierTimeFrames += o.earlierTimeFrames;
    earlierBulletins += o.earlierBulletins;
    return *this;
  }
};

class LogWriter {
 public:
  explicit LogWriter(Store& store) : store_(store) {}
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // The log the frames are sources of, needed before the first write; `archived`: what a
  // grown log already holds (those frames are followed for their clocks, not written again).
  void SetLog(std::int64_t log, LogProgress archived = {}) {
    state_.log = log;
    archived_ = archived;
  }
  std::int64_t Log() const { return state_.log; }
  // The archive held no frame when this log's transaction began: nothing to look for.
  void NothingToMatch() { nothingToMatch_ = true; }

  // reception: where known. number: the record's number in the log; a number seen before
  // is ignored (the first reading stands).
  void AddClock(std::string_view clockText, std::optional<Instant> reception);
  void AddTelemetry(int number, const std::array<std::uint8_t, kChannelCount>& raw, std::optional<Instant> reception);
  // A telemetry record cut off by the end of the log: counted, neither stored nor matched.
  void AddCutTelemetry() { ++state_.counts.cutTelemetry; }
  void AddBulletin(std::string_view text, std::optional<Instant> reception);
  // A frame whose interval is already known (another archive's copy of this log): matched and
  // written as the others, without clocks. position: its place among the log's frames of its
  // kind, in increasing order per kind.
  void AddPlaced(FrameKind kind, int position, std::string_view bytes, const Interval& interval,
                 std::optional<Instant> reception);

  std::size_t Pending() const { return state_.items.size(); }
  // Writes, inside the caller's transaction, every frame whose interval is known: the clocks
  // around it are decided. With waitedMs, frames that have waited longer for their clocks are
  // written with the ends known so far (and narrowed when the clocks come); a frame with no
  // clock before it waits up to headlessWaitMs.
  void FlushSome(std::optional<std::int64_t> waitedMs = std::nullopt, std::int64_t headlessWaitMs = 0);
  // End of the log: writes everything, inside the caller's transaction.
  void Flush();

  const ArchiveCounts& Counts() const { return state_.counts; }

  // Everything a write changes, for a writer whose transaction may fail: Restore(Save())
  // after a rollback leaves the writer as if the write never happened.
  struct Item {
    FrameKind kind;
    int position;         // record number, or ordinal among the log's time frames / bulletins
    std::string payload;  // readings, clock text or bulletin text
    std::int64_t clock;   // absolute index of the latest clock before it, −1 for none
    std::optional<Instant> reception;
    std::int64_t arrivedMs;
    std::optional<Interval> placed;  // known already: no clock decides it
  };
  struct Clock {
    std::optional<Instant> at;  // what its text names
    enum class Use : std::uint8_t { Undecided, Used, Dropped } use = Use::Undecided;
  };
  struct OpenRow {
    FrameKind kind;
    std::int64_t frame;
    std::int64_t clock;  // the latest clock before it
  };
  struct State {
    std::int64_t log = 0;
    std::vector<Item> items;
    std::vector<Clock> clocks;  // from absolute index clockBase on
    std::int64_t clockBase = 0;
    std::optional<Instant> usedBeforeBase;  // the latest used clock before clockBase
    std::optional<Instant> lastUsed;        // the latest used clock so far
    std::int64_t lastParsed = -1;           // absolute index of the latest clock that names an instant
    bool ended = false;                     // no clock comes any more
    int timeFrames = 0, bulletins = 0, lastNumber = 0;
    std::vector<OpenRow> openRows;  // written before their clocks were known
    ArchiveCounts counts;
  };
  State Save() const { return state_; }
  void Restore(State state) { state_ = std::move(state); }

 private:
  Clock* ClockAt(std::int64_t index);
  void Decide(Clock& clock, std::optional<Instant> next);
  std::optional<Instant> UsedAtOrBefore(std::int64_t index);
  // The first used clock after index; decided false while a clock before it is undecided.
  std::optional<Instant> UsedAfter(std::int64_t index, bool& decided);
  bool Skipped(const Item& item) const;
  // The first count items, at most kWriteAtOnce at a time (none: the open rows narrowed only).
  void WriteInPieces(std::size_t count, bool openEnds);
  static constexpr std::size_t kWriteAtOnce = 4096;
  void WriteItems(std::size_t count, bool openEnds);
  void NarrowOpenRows();
  void Trim();

  Store& store_;
  LogProgress archived_;
  bool nothingToMatch_ = false;
  State state_;
};

}  // namespace korvan::archive
