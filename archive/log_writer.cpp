#include "archive/log_writer.h"

#include <algorithm>
#include <chrono>

#include "decode/satellite_time.h"

namespace korvan::archive {
namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Frame ids are per kind: one key for the frames this log has taken in a write.
std::int64_t ClaimKey(FrameKind kind, std::int64_t frame) { return frame * 4 + static_cast<std::int64_t>(kind); }

}  // namespace

std::optional<std::pair<Instant, Instant>> Bounded(const Interval& interval) {
  if (!interval.after && !interval.before) return std::nullopt;
  const Instant after = interval.after ? *interval.after : *interval.before - kOpenEndSeconds;
  const Instant before = interval.before ? *interval.before : *interval.after + kOpenEndSeconds;
  return std::pair(after, before);
}

bool Overlap(const Interval& a, const Interval& b) {
  const auto x = Bounded(a), y = Bounded(b);
  // Strict: periods that share only their boundary clock are two periods.
  return x && y && x->first < y->second && y->first < x->second;
}

Interval Intersect(const Interval& a, const Interval& b) {
  Interval both = a;
  if (b.after && (!both.after || *b.after > *both.after)) both.after = b.after;
  if (b.before && (!both.before || *b.before < *both.before)) both.before = b.before;
  return both;
}

LogWriter::Clock* LogWriter::ClockAt(std::int64_t index) {
  if (index < state_.clockBase || index >= state_.clockBase + static_cast<std::int64_t>(state_.clocks.size())) {
    return nullptr;
  }
  return &state_.clocks[static_cast<std::size_t>(index - state_.clockBase)];
}

// A clock bounds frames unless it is a lone outlier: outside the clocks around it while those
// two agree (a garbled text that still names an instant), or equal to the one before (a stuck
// clock). Dropping it widens the periods beside it instead of making them empty or inverted.
// Where the clocks around it disagree, the log jumps (two passes joined out of order): each
// clock then stays, and the frames at the jump keep only the clock before them.
void LogWriter::Decide(Clock& clock, std::optional<Instant> next) {
  const std::optional<Instant>& previous = state_.lastUsed;
  bool used = false;
  if (clock.at) {
    const Instant at = *clock.at;
    if (!previous) {
      used = !next || at < *next;
    } else if (!next) {
      used = at > *previous;
    } else if (*previous < *next) {
      used = *previous < at && at < *next;
    } else {
      used = at != *previous;
    }
  }
  clock.use = used ? Clock::Use::Used : Clock::Use::Dropped;
  if (used) state_.lastUsed = clock.at;
}

void LogWriter::AddClock(std::string_view clockText, std::optional<Instant> reception) {
  const std::optional<Instant> at = ParseSatelliteTime(clockText);
  if (at) {
    Clock* previous = ClockAt(state_.lastParsed);
    if (previous != nullptr && previous->use == Clock::Use::Undecided) Decide(*previous, at);
  }
  state_.clocks.push_back({at, at ? Clock::Use::Undecided : Clock::Use::Dropped});
  const std::int64_t index = state_.clockBase + static_cast<std::int64_t>(state_.clocks.size()) - 1;
  if (at) state_.lastParsed = index;
  state_.items.push_back(
      {FrameKind::Time, ++state_.timeFrames, std::string(clockText), index, reception, SteadyMs(), std::nullopt});
}

void LogWriter::AddTelemetry(int number, const std::array<std::uint8_t, kChannelCount>& raw,
                             std::optional<Instant> reception) {
  if (number <= state_.lastNumber) return;
  state_.lastNumber = number;
  const std::int64_t clock = state_.clockBase + static_cast<std::int64_t>(state_.clocks.size()) - 1;
  state_.items.push_back({FrameKind::Telemetry, number,
                          std::string(reinterpret_cast<const char*>(raw.data()), raw.size()), clock, reception,
                          SteadyMs(), std::nullopt});
}

void LogWriter::AddBulletin(std::string_view text, std::optional<Instant> reception) {
  const std::int64_t clock = state_.clockBase + static_cast<std::int64_t>(state_.clocks.size()) - 1;
  state_.items.push_back(
      {FrameKind::Bulletin, ++state_.bulletins, std::string(text), clock, reception, SteadyMs(), std::nullopt});
}

void LogWriter::AddPlaced(FrameKind kind, int position, std::string_view bytes, const Interval& interval,
                          std::optional<Instant> reception) {
  if (kind == FrameKind::Telemetry) state_.lastNumber = std::max(state_.lastNumber, position);
  state_.items.push_back({kind, position, std::string(bytes), -1, reception, SteadyMs(), interval});
}

std::optional<Instant> LogWriter::UsedAtOrBefore(std::int64_t index) {
  for (std::int64_t i = index; i >= state_.clockBase; --i) {
    const Clock* clock = ClockAt(i);
    if (clock != nullptr && clock->use == Clock::Use::Used) return clock->at;
  }
  return state_.usedBeforeBase;
}

std::optional<Instant> LogWriter::UsedAfter(std::int64_t index, bool& decided) {
  const std::int64_t end = state_.clockBase + static_cast<std::int64_t>(state_.clocks.size());
  for (std::int64_t i = std::max(index + 1, state_.clockBase); i < end; ++i) {
    const Clock& clock = *ClockAt(i);
    if (clock.use == Clock::Use::Used) {
      decided = true;
      return clock.at;
    }
    if (clock.use == Clock::Use::Undecided) {
      decided = false;
      return std::nullopt;
    }
  }
  decided = state_.ended;
  return std::nullopt;
}

bool LogWriter::Skipped(const Item& item) const {
  switch (item.kind) {
    case FrameKind::Telemetry:
      return item.position <= archived_.telemetry;
    case FrameKind::Time:
      return item.position <= archived_.timeFrames;
    case FrameKind::Bulletin:
      return item.position <= archived_.bulletins;
  }
  return false;
}

void LogWriter::FlushSome(std::optional<std::int64_t> waitedMs, std::int64_t headlessWaitMs) {
  std::size_t ready = 0;
  for (; ready < state_.items.size(); ++ready) {
    const Item& item = state_.items[ready];
    if (item.kind == FrameKind::Time || item.placed) continue;
    const Clock* own = ClockAt(item.clock);
    if (own != nullptr && own->use == Clock::Use::Undecided) break;
    bool decided = false;
    UsedAfter(item.clock, decided);
    if (!decided) break;
  }
  // Overdue: written with what is known, the open end narrowed once its clock is decided. A
  // clock still undecided bounds nothing yet, so such frames reach back to the clock before
  // it: wider, never wrong. A frame with no clock before it at all would match nothing, so
  // it waits longer (the session's first clocks).
  bool overdue = false;
  if (waitedMs && ready < state_.items.size()) {
    const Item& first = state_.items[ready];
    const std::int64_t bound = UsedAtOrBefore(first.clock) ? *waitedMs : headlessWaitMs;
    overdue = SteadyMs() - first.arrivedMs > bound;
  }
  if (overdue) ready = state_.items.size();
  if (ready > 0) WriteInPieces(ready, overdue);
}

void LogWriter::WriteInPieces(std::size_t count, bool openEnds) {
  // Piece by piece, so that the store can send one piece's writes while the rule runs on the
  // next. Each piece's frames are the log's own when the next is searched: the same matches.
  do {
    const std::size_t piece = std::min(count, kWriteAtOnce);
    WriteItems(piece, openEnds);
    count -= piece;
  } while (count > 0);
}

void LogWriter::Flush() {
  state_.ended = true;
  Clock* latest = ClockAt(state_.lastParsed);
  if (latest != nullptr && latest->use == Clock::Use::Undecided) Decide(*latest, std::nullopt);
  WriteInPieces(state_.items.size(), true);
}

void LogWriter::NarrowOpenRows() {
  // Each row learns the clocks around it as they are decided; the store keeps the narrower. A
  // row written while its own clock was undecided reached back to the clock before: it learns
  // its own too, also where no clock follows (the log's end) or the log jumps there, as the
  // rows of a log written at once have it.
  std::erase_if(state_.openRows, [&](const OpenRow& row) {
    bool decided = false;
    std::optional<Instant> before = UsedAfter(row.clock, decided);
    if (!before && !state_.ended) return false;
    const std::optional<Instant> after = UsedAtOrBefore(row.clock);
    if (after && before && *after >= *before) before.reset();
    if (after || before) store_.UpdateFrame(row.kind, row.frame, {after, before}, std::nullopt);
    return true;
  });
}

void LogWriter::WriteItems(std::size_t count, bool openEnds) {
  NarrowOpenRows();
  std::vector<Probe> probes;
  std::vector<std::size_t> probeOf(count, SIZE_MAX);
  std::vector<Interval> intervals(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Item& item = state_.items[i];
    if (item.placed) {
      intervals[i] = *item.placed;
      continue;
    }
    if (item.kind == FrameKind::Time) {
      intervals[i].after = ClockAt(item.clock)->at;
      continue;
    }
    bool decided = true;
    Interval& interval = intervals[i];
    interval.after = UsedAtOrBefore(item.clock);
    // A frame written before the latest clock at or before it is decided reaches back to the
    // used clock before that one, or to the undecided one where the log jumps back there: the
    // earlier of the two, whichever it turns out to follow.
    const std::int64_t latest = state_.lastParsed;
    if (const Clock* undecided = latest <= item.clock ? ClockAt(latest) : nullptr;
        interval.after && undecided != nullptr && undecided->use == Clock::Use::Undecided &&
        *undecided->at < *interval.after) {
      interval.after = undecided->at;
    }
    interval.before = UsedAfter(item.clock, decided);
    if (interval.after && interval.before && *interval.after >= *interval.before) interval.before.reset();
  }
  if (!nothingToMatch_) {
    probes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Item& item = state_.items[i];
      if (Skipped(item)) continue;
      if (item.kind == FrameKind::Time) {
        probeOf[i] = probes.size();
        probes.push_back({item.kind, item.payload, state_.log});
        continue;
      }
      // Placed where an overlapping frame can be: its own clocks at most kSearchSpanSeconds
      // apart, an open end at most kOpenEndSeconds away.
      const auto bounds = Bounded(intervals[i]);
      if (!bounds) continue;  // no clock on either side: it never merges
      probeOf[i] = probes.size();
      probes.push_back(
          {item.kind, item.payload, state_.log, bounds->first - kSearchSpanSeconds, bounds->second + kOpenEndSeconds});
    }
  }
  const std::vector<Candidate> candidates = probes.empty() ? std::vector<Candidate>() : store_.FindCandidates(probes);
  std::unordered_set<std::int64_t> claimed;
  auto next = candidates.begin();

  ArchiveCounts& counts = state_.counts;
  for (std::size_t i = 0; i < count; ++i) {
    const Item& item = state_.items[i];
    if (Skipped(item)) {
      ++(item.kind == FrameKind::Telemetry ? counts.earlierTelemetry
         : item.kind == FrameKind::Time    ? counts.earlierTimeFrames
                                           : counts.earlierBulletins);
      continue;
    }
    const Interval& interval = intervals[i];
    // The earliest archived frame with these bytes that overlaps and is not yet this log's.
    const Candidate* match = nullptr;
    while (next != candidates.end() && next->probe < probeOf[i]) ++next;
    for (; next != candidates.end() && next->probe == probeOf[i]; ++next) {
      if (match != nullptr || claimed.contains(ClaimKey(item.kind, next->frame))) continue;
      if (item.kind == FrameKind::Time || Overlap(next->interval, interval)) match = &*next;
    }
    std::int64_t frame = 0;
    Interval stored = interval;
    if (match != nullptr) {
      frame = match->frame;
      claimed.insert(ClaimKey(item.kind, frame));
      stored = item.kind == FrameKind::Time ? match->interval : Intersect(match->interval, interval);
      if (stored != match->interval || item.reception) store_.UpdateFrame(item.kind, frame, stored, item.reception);
    } else {
      frame = store_.AddFrame({item.kind, item.payload, interval, item.reception});
    }
    store_.AddSource(item.kind, frame, state_.log, item.position, item.reception);
    const bool known = match != nullptr;
    switch (item.kind) {
      case FrameKind::Telemetry:
        ++(known ? counts.knownTelemetry : counts.newTelemetry);
        break;
      case FrameKind::Time:
        ++(known ? counts.knownTimeFrames : counts.newTimeFrames);
        break;
      case FrameKind::Bulletin:
        ++(known ? counts.knownBulletins : counts.newBulletins);
        break;
    }
    // Written before the clock after it: that end is narrowed when the clock comes.
    if (item.kind != FrameKind::Time && !interval.before && openEnds && !state_.ended) {
      state_.openRows.push_back({item.kind, frame, item.clock});
    }
  }
  state_.items.erase(state_.items.begin(), state_.items.begin() + static_cast<std::ptrdiff_t>(count));
  Trim();
}

void LogWriter::Trim() {
  // Clocks before the oldest one a waiting frame or an open row follows are done with.
  std::int64_t keepFrom = state_.clockBase + static_cast<std::int64_t>(state_.clocks.size()) - 1;
  keepFrom = std::min(keepFrom, state_.lastParsed);
  for (const Item& item : state_.items) keepFrom = std::min(keepFrom, item.clock);
  for (const OpenRow& row : state_.openRows) keepFrom = std::min(keepFrom, row.clock);
  if (keepFrom <= state_.clockBase) return;
  const auto drop = static_cast<std::ptrdiff_t>(keepFrom - state_.clockBase);
  for (auto it = state_.clocks.begin(); it != state_.clocks.begin() + drop; ++it) {
    if (it->use == Clock::Use::Used) state_.usedBeforeBase = it->at;
  }
  state_.clocks.erase(state_.clocks.begin(), state_.clocks.begin() + drop);
  state_.clockBase = keepFrom;
}

}  // namespace korvan::archive
