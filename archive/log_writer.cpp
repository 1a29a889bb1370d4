#include "archive/log_writer.h"

#include <algorithm>
#include <memory>

#include "archive/schema.h"
#include "decode/satellite_time.h"

namespace korvan::archive {
namespace {

// FNV-1a: a short indexed key that narrows the search to rows with equal bytes.
std::int64_t MatchKey(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash);
}

std::optional<std::string> IsoOf(std::optional<std::int64_t> t) {
  if (!t) return std::nullopt;
  return IsoTime(*t);
}

std::string TelemetryInsertSql() {
  std::string columns = "satellite_time, time_frame_id, next_time_frame_id, reception_time, raw";
  std::string params = "?1, ?2, ?3, ?4, ?5";
  for (int k = 0; k < kChannelCount; ++k) {
    columns += ", " + ValueColumn(k);
    params += ", ?" + std::to_string(6 + k);
  }
  return "INSERT INTO telemetry (" + columns + ") VALUES (" + params + ")";
}

// The statements of one kind of frame that has a clock before it and one after it.
struct FrameTable {
  FrameTable(Database& db, const std::string& table, const std::string& id, const std::string& payload,
             const std::string& sources, const std::string& position, const std::string& insertSql)
      : byClock(db, Find(table, id, payload, sources, "time_frame_id = ?2")),
        byNextClock(db, Find(table, id, payload, sources, "next_time_frame_id = ?2")),
        headlessByNextClock(db, Find(table, id, payload, sources, "next_time_frame_id = ?2 AND time_frame_id IS NULL")),
        giveClock(db, "UPDATE " + table + " SET time_frame_id = ?2, satellite_time = ?3 WHERE " + id + " = ?1"),
        giveNextClock(db, "UPDATE " + table + " SET next_time_frame_id = ?2 WHERE " + id +
                              " = ?1 AND next_time_frame_id IS NULL"),
        insert(db, insertSql),
        addSource(db, "INSERT INTO " + sources + " (" + id + ", log_id, " + position + ") VALUES (?1, ?2, ?3)") {}

  // The oldest row with these bytes in this clock period that is not yet a frame of this
  // log. A clock period holds a few rows, found through the time frame's index.
  static std::string Find(const std::string& table, const std::string& id, const std::string& payload,
                          const std::string& sources, const std::string& context) {
    return "SELECT " + id + " FROM " + table + " AS t WHERE " + context + " AND " + payload +
           " = ?1 AND NOT EXISTS (SELECT 1 FROM " + sources + " AS s WHERE s." + id + " = t." + id +
           " AND s.log_id = ?3) ORDER BY " + id + " LIMIT 1";
  }

  Statement byClock, byNextClock, headlessByNextClock, giveClock, giveNextClock, insert, addSource;
};

}  // namespace

struct LogWriter::Statements {
  explicit Statements(Database& db)
      : telemetry(db, "telemetry", "frame_id", "raw", "telemetry_sources", "frame_number", TelemetryInsertSql()),
        bulletins(db, "bulletins", "bulletin_id", "text", "bulletin_sources", "position",
                  "INSERT INTO bulletins (satellite_time, time_frame_id, next_time_frame_id, reception_time, text) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)"),
        findTime(db,
                 "SELECT time_frame_id FROM time_frames AS t WHERE match_key = ?1 AND clock_text = ?2 AND NOT EXISTS "
                 "(SELECT 1 FROM time_frame_sources AS s WHERE s.time_frame_id = t.time_frame_id AND s.log_id = ?3) "
                 "ORDER BY time_frame_id LIMIT 1"),
        insertTime(db,
                   "INSERT INTO time_frames (satellite_time, clock_text, reception_time, match_key) VALUES (?1, ?2, "
                   "?3, ?4)"),
        addTimeSource(db, "INSERT INTO time_frame_sources (time_frame_id, log_id, position) VALUES (?1, ?2, ?3)") {}
  FrameTable telemetry, bulletins;
  Statement findTime, insertTime, addTimeSource;
};

LogWriter::LogWriter(Database& db) : db_(db), sql_(std::make_unique<Statements>(db)) {}

LogWriter::~LogWriter() = default;

const LogWriter::Clock* LogWriter::ClockAt(std::int64_t index) const {
  if (index < clockBase_ || index >= clockBase_ + static_cast<std::int64_t>(clocks_.size())) return nullptr;
  return &clocks_[static_cast<std::size_t>(index - clockBase_)];
}

void LogWriter::AddClock(std::string_view clockText, std::optional<std::int64_t> reception) {
  clocks_.push_back({std::string(clockText), IsoOf(ParseSatelliteTime(clockText)), std::nullopt});
  const std::int64_t index = clockBase_ + static_cast<std::int64_t>(clocks_.size()) - 1;
  items_.push_back({Kind::Time, ++timeFrames_, std::string(clockText), index, reception});
  throughLatestClock_ = items_.size();
}

void LogWriter::AddTelemetry(int number, const std::array<std::uint8_t, kChannelCount>& raw,
                             std::optional<std::int64_t> reception) {
  std::string readings(reinterpret_cast<const char*>(raw.data()), raw.size());
  const std::int64_t clock = clockBase_ + static_cast<std::int64_t>(clocks_.size()) - 1;
  if (number == lastNumber_) {
    // A frame cut off by the end of input replaces the record before it.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (it->kind == Kind::Telemetry) {
        if (it->position == number) *it = {Kind::Telemetry, number, std::move(readings), clock, reception};
        return;
      }
    }
    return;  // already written: the first reading stands
  }
  lastNumber_ = number;
  items_.push_back({Kind::Telemetry, number, std::move(readings), clock, reception});
}

void LogWriter::AddBulletin(std::string_view text, std::optional<std::int64_t> reception) {
  const std::int64_t clock = clockBase_ + static_cast<std::int64_t>(clocks_.size()) - 1;
  items_.push_back({Kind::Bulletin, ++bulletins_, std::string(text), clock, reception});
}

std::int64_t LogWriter::WriteTimeFrame(const Item& item, bool& known) {
  const std::int64_t key = MatchKey(item.payload);
  std::int64_t id = 0;
  known = false;
  if (!nothingToMatch_) {
    Statement& find = sql_->findTime;
    find.Bind(1, key).BindBlob(2, item.payload).Bind(3, logId_);
    known = find.Step();
    if (known) id = find.Int(0);
    find.Reset();
  }
  if (!known) {
    const Clock* clock = ClockAt(item.clock);
    sql_->insertTime.BindOptionalText(1, clock->satelliteTime)
        .BindBlob(2, item.payload)
        .BindOptionalText(3, IsoOf(item.reception))
        .Bind(4, key)
        .Run();
    id = db_.LastInsertId();
  }
  sql_->addTimeSource.Bind(1, id).Bind(2, logId_).Bind(3, std::int64_t{item.position}).Run();
  Clock& clock = clocks_[static_cast<std::size_t>(item.clock - clockBase_)];
  clock.row = id;
  clock.fresh = !known;
  return id;
}

namespace {

// The first row `find` gives for these bytes and clock period, or nothing.
std::optional<std::int64_t> FindRow(Statement& find, std::string_view payload, std::int64_t clockRow,
                                    std::int64_t logId) {
  find.BindBlob(1, payload).Bind(2, clockRow).Bind(3, logId);
  std::optional<std::int64_t> id;
  if (find.Step()) id = find.Int(0);
  find.Reset();
  return id;
}

}  // namespace

void LogWriter::WriteItem(const Item& item) {
  if (item.kind == Kind::Time) {
    bool known = false;
    WriteTimeFrame(item, known);
    ++(known ? counts_.knownTimeFrames : counts_.newTimeFrames);
    return;
  }
  FrameTable& table = item.kind == Kind::Telemetry ? sql_->telemetry : sql_->bulletins;
  const Clock* clock = ClockAt(item.clock);
  const Clock* next = ClockAt(item.clock + 1);
  // Time frames are written before the frames around them, so both rows are known here.
  const std::optional<std::int64_t> clockRow = clock != nullptr ? clock->row : std::nullopt;
  const std::optional<std::int64_t> nextRow = next != nullptr ? next->row : std::nullopt;

  // A frame another log brought must share a clock with it, so a clock this Flush added
  // rules that clock out and saves the search: a fresh archive needs none at all.
  std::optional<std::int64_t> id;
  if (clockRow) {
    if (!clock->fresh) id = FindRow(table.byClock, item.payload, *clockRow, logId_);
    if (!id && nextRow && !next->fresh) {
      // Another log may have begun in this frame's clock period, before hearing its clock.
      id = FindRow(table.headlessByNextClock, item.payload, *nextRow, logId_);
      if (id) table.giveClock.Bind(1, *id).Bind(2, *clockRow).BindOptionalText(3, clock->satelliteTime).Run();
    }
  } else if (nextRow && !next->fresh) {
    id = FindRow(table.byNextClock, item.payload, *nextRow, logId_);
  }
  // Without a clock on either side there is nothing but the bytes: never enough to merge.

  const bool known = id.has_value();
  if (known) {
    if (nextRow) table.giveNextClock.Bind(1, *id).Bind(2, *nextRow).Run();
  } else {
    Statement& insert = table.insert;
    insert.BindOptionalText(1, clock != nullptr ? clock->satelliteTime : std::nullopt)
        .BindOptional(2, clockRow)
        .BindOptional(3, nextRow)
        .BindOptionalText(4, IsoOf(item.reception))
        .BindBlob(5, item.payload);
    if (item.kind == Kind::Telemetry) {
      const double* values = ArchivedValueTable();
      for (int k = 0; k < kChannelCount; ++k, values += 256) {
        insert.Bind(6 + k, values[static_cast<std::uint8_t>(item.payload[static_cast<std::size_t>(k)])]);
      }
    }
    insert.Run();
    id = db_.LastInsertId();
  }
  table.addSource.Bind(1, *id).Bind(2, logId_).Bind(3, std::int64_t{item.position}).Run();
  if (!nextRow) {
    if (openClock_ != item.clock) openRows_.clear();
    openClock_ = item.clock;
    openRows_.emplace_back(item.kind, *id);
  }
  if (item.kind == Kind::Telemetry) {
    ++(known ? counts_.knownTelemetry : counts_.newTelemetry);
  } else {
    ++(known ? counts_.knownBulletins : counts_.newBulletins);
  }
}

void LogWriter::WriteItems(std::size_t count) {
  const auto end = items_.begin() + static_cast<std::ptrdiff_t>(count);
  // Time frames first: the frames around them refer to their rows.
  for (auto it = items_.begin(); it != end; ++it) {
    if (it->kind == Kind::Time) WriteItem(*it);
  }
  // Rows written before the clock after them arrived learn it now.
  if (!openRows_.empty()) {
    const Clock* next = ClockAt(openClock_ + 1);
    if (next != nullptr && next->row) {
      for (const auto& [kind, id] : openRows_) {
        FrameTable& table = kind == Kind::Telemetry ? sql_->telemetry : sql_->bulletins;
        table.giveNextClock.Bind(1, id).Bind(2, *next->row).Run();
      }
      openRows_.clear();
    }
  }
  for (auto it = items_.begin(); it != end; ++it) {
    if (it->kind != Kind::Time) WriteItem(*it);
  }
  items_.erase(items_.begin(), end);
  throughLatestClock_ = throughLatestClock_ > count ? throughLatestClock_ - count : 0;
  // Clocks before the oldest one an item still waiting or an open row refers to are done with.
  std::int64_t keepFrom = clockBase_ + static_cast<std::int64_t>(clocks_.size()) - 1;
  for (const Item& item : items_) keepFrom = std::min(keepFrom, item.clock);
  if (!openRows_.empty()) keepFrom = std::min(keepFrom, openClock_);
  if (keepFrom > clockBase_) {
    clocks_.erase(clocks_.begin(), clocks_.begin() + static_cast<std::ptrdiff_t>(keepFrom - clockBase_));
    clockBase_ = keepFrom;
  }
}

void LogWriter::Flush() {
  WriteItems(items_.size());
  // Committed after this: other writers may refer to these rows from now on.
  for (Clock& clock : clocks_) clock.fresh = false;
}

void LogWriter::FlushSome() {
  if (throughLatestClock_ > 0) WriteItems(throughLatestClock_);
}

}  // namespace korvan::archive
