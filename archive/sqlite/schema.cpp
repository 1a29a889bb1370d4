/*
 * Creates and upgrades the archive's SQLite schema, one version per step, inside the caller's
 * transaction. Step 1 creates all tables, the telemetry_values view and the channels rows. Step 2
 * rebuilds the three source tables as WITHOUT ROWID. Step 3 rebuilds telemetry and bulletins
 * around an interval of satellite time and a match key, moves reception times onto source rows and
 * adds log_digests. Its script calls korvan_day_key, a SQL function registered on the connection
 * only while that script runs.
 */
#include "archive/sqlite/schema.h"

#include <cstdio>

#include "decode/channels.h"
#include "decode/cp1252.h"
#include "decode/satellite_time.h"

namespace korvan::archive {

namespace {

// Satellite and reception times are ISO 8601 texts ("2027-05-03T09:12:45Z"): they sort as
// they read, and SQLite's date functions take them as they are.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE channels (
  channel INTEGER PRIMARY KEY,  -- 0..58, the ch00..ch58 columns of telemetry
  name    TEXT NOT NULL,        -- UTF-8, without the padding blanks
  unit    TEXT NOT NULL         -- '' for channels shown as raw counts
);
CREATE TABLE logs (
  log_id      INTEGER PRIMARY KEY,
  path        TEXT NOT NULL,     -- as given on import (the recording's path for a live session)
  size        INTEGER,           -- bytes; NULL for a live session
  sha256      TEXT UNIQUE,       -- hex; NULL for a live session
  imported_at TEXT NOT NULL,     -- UTC, when the import (or live session) began
  station     TEXT,              -- --station NAME, if given
  live        INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE time_frames (
  time_frame_id   INTEGER PRIMARY KEY,
  satellite_time  TEXT,            -- the instant its clock text names; NULL when it names none
  clock_text      BLOB NOT NULL,   -- the 63 raw bytes
  reception_time  TEXT,            -- UTC, where known
  match_key       INTEGER NOT NULL  -- a hash of clock_text, to find equal ones fast
);
CREATE TABLE time_frame_sources (
  time_frame_id INTEGER NOT NULL REFERENCES time_frames,
  log_id        INTEGER NOT NULL REFERENCES logs,
  position      INTEGER NOT NULL,  -- 1 for the log's first time frame
  PRIMARY KEY (log_id, position)
);
CREATE TABLE telemetry (
  frame_id           INTEGER PRIMARY KEY,
  satellite_time     TEXT,     -- of the latest time frame before it; NULL when unknown
  time_frame_id      INTEGER REFERENCES time_frames,  -- that time frame; NULL before a log's first
  next_time_frame_id INTEGER REFERENCES time_frames,  -- the time frame after it, where known
  reception_time     TEXT,     -- UTC, where known
  raw                BLOB NOT NULL,  -- the 59 readings as they arrived
  {values}
);
CREATE TABLE telemetry_sources (
  frame_id     INTEGER NOT NULL REFERENCES telemetry,
  log_id       INTEGER NOT NULL REFERENCES logs,
  frame_number INTEGER NOT NULL,  -- the record's number in its log, from 1
  PRIMARY KEY (log_id, frame_number)
);
CREATE TABLE bulletins (
  bulletin_id        INTEGER PRIMARY KEY,
  satellite_time     TEXT,
  time_frame_id      INTEGER REFERENCES time_frames,
  next_time_frame_id INTEGER REFERENCES time_frames,
  reception_time     TEXT,
  text               BLOB NOT NULL  -- the information field's raw bytes
);
CREATE TABLE bulletin_sources (
  bulletin_id INTEGER NOT NULL REFERENCES bulletins,
  log_id      INTEGER NOT NULL REFERENCES logs,
  position    INTEGER NOT NULL,  -- 1 for the log's first bulletin
  PRIMARY KEY (log_id, position)
);
CREATE INDEX telemetry_by_time ON telemetry (satellite_time);
CREATE INDEX telemetry_by_clock ON telemetry (time_frame_id);
CREATE INDEX telemetry_by_next_clock ON telemetry (next_time_frame_id);
CREATE INDEX telemetry_sources_by_frame ON telemetry_sources (frame_id, log_id);
CREATE INDEX time_frames_by_time ON time_frames (satellite_time);  -- dropped in version 2
CREATE INDEX time_frames_by_key ON time_frames (match_key);
CREATE INDEX time_frame_sources_by_frame ON time_frame_sources (time_frame_id, log_id);
CREATE INDEX bulletins_by_clock ON bulletins (time_frame_id);
CREATE INDEX bulletins_by_next_clock ON bulletins (next_time_frame_id);
CREATE INDEX bulletin_sources_by_bulletin ON bulletin_sources (bulletin_id, log_id);
)sql";

// Version 2 writes less per frame: a source row is stored once, in its key's order (WITHOUT
// ROWID; the key columns come first, which SQLite 3.40's integrity_check needs to read the
// NOT NULL column right), and time frames lose an index no query used.
constexpr const char* kVersion2 = R"sql(
DROP INDEX time_frames_by_time;
CREATE TABLE new_telemetry_sources (
  log_id       INTEGER NOT NULL REFERENCES logs,
  frame_number INTEGER NOT NULL,  -- the record's number in its log, from 1
  frame_id     INTEGER NOT NULL REFERENCES telemetry,
  PRIMARY KEY (log_id, frame_number)
) WITHOUT ROWID;
INSERT INTO new_telemetry_sources SELECT log_id, frame_number, frame_id FROM telemetry_sources;
DROP TABLE telemetry_sources;
ALTER TABLE new_telemetry_sources RENAME TO telemetry_sources;
CREATE INDEX telemetry_sources_by_frame ON telemetry_sources (frame_id, log_id);
CREATE TABLE new_time_frame_sources (
  log_id        INTEGER NOT NULL REFERENCES logs,
  position      INTEGER NOT NULL,  -- 1 for the log's first time frame
  time_frame_id INTEGER NOT NULL REFERENCES time_frames,
  PRIMARY KEY (log_id, position)
) WITHOUT ROWID;
INSERT INTO new_time_frame_sources SELECT log_id, position, time_frame_id FROM time_frame_sources;
DROP TABLE time_frame_sources;
ALTER TABLE new_time_frame_sources RENAME TO time_frame_sources;
CREATE INDEX time_frame_sources_by_frame ON time_frame_sources (time_frame_id, log_id);
CREATE TABLE new_bulletin_sources (
  log_id      INTEGER NOT NULL REFERENCES logs,
  position    INTEGER NOT NULL,  -- 1 for the log's first bulletin
  bulletin_id INTEGER NOT NULL REFERENCES bulletins,
  PRIMARY KEY (log_id, position)
) WITHOUT ROWID;
INSERT INTO new_bulletin_sources SELECT log_id, position, bulletin_id FROM bulletin_sources;
DROP TABLE bulletin_sources;
ALTER TABLE new_bulletin_sources RENAME TO bulletin_sources;
CREATE INDEX bulletin_sources_by_bulletin ON bulletin_sources (bulletin_id, log_id);
)sql";

// Version 3: a frame is placed by an interval of satellite time, the clocks before and after
// it (satellite_time, satellite_time_before), and found by a key of its bytes instead of by
// the time frames around it; a reception time belongs to each source; every archived size of
// a log keeps its SHA-256, so a grown log is known by its beginning.
constexpr const char* kVersion3 = R"sql(
DROP VIEW telemetry_values;
DROP INDEX telemetry_by_time;
DROP INDEX telemetry_by_clock;
DROP INDEX telemetry_by_next_clock;
DROP INDEX bulletins_by_clock;
DROP INDEX bulletins_by_next_clock;
CREATE TABLE new_telemetry (
  frame_id              INTEGER PRIMARY KEY,
  satellite_time        TEXT,     -- the clock before it: sent at or after; NULL when unknown
  satellite_time_before TEXT,     -- the clock after it: sent before; NULL when unknown
  reception_time        TEXT,     -- UTC, the earliest of its sources'
  match_key             INTEGER NOT NULL,  -- the day it is placed on and a hash of raw, to find equal frames fast
  raw                   BLOB NOT NULL,     -- the 59 readings as they arrived
  {values}
);
INSERT INTO new_telemetry
  SELECT t.frame_id, t.satellite_time, n.satellite_time, t.reception_time, korvan_day_key(t.raw, coalesce(t.satellite_time, n.satellite_time)), t.raw, {old}
  FROM telemetry AS t LEFT JOIN time_frames AS n ON n.time_frame_id = t.next_time_frame_id;
DROP TABLE telemetry;
ALTER TABLE new_telemetry RENAME TO telemetry;
CREATE TABLE new_bulletins (
  bulletin_id           INTEGER PRIMARY KEY,
  satellite_time        TEXT,
  satellite_time_before TEXT,
  reception_time        TEXT,
  match_key             INTEGER NOT NULL,
  text                  BLOB NOT NULL  -- the information field's raw bytes
);
INSERT INTO new_bulletins
  SELECT b.bulletin_id, b.satellite_time, n.satellite_time, b.reception_time, korvan_day_key(b.text, coalesce(b.satellite_time, n.satellite_time)), b.text
  FROM bulletins AS b LEFT JOIN time_frames AS n ON n.time_frame_id = b.next_time_frame_id;
DROP TABLE bulletins;
ALTER TABLE new_bulletins RENAME TO bulletins;
CREATE INDEX telemetry_by_time ON telemetry (coalesce(satellite_time, satellite_time_before));
CREATE INDEX telemetry_by_key ON telemetry (match_key);
CREATE INDEX bulletins_by_key ON bulletins (match_key);
ALTER TABLE telemetry_sources ADD COLUMN reception_time TEXT;
ALTER TABLE time_frame_sources ADD COLUMN reception_time TEXT;
ALTER TABLE bulletin_sources ADD COLUMN reception_time TEXT;
-- Until now a frame kept the reception time of the log that brought it first.
UPDATE telemetry_sources AS s SET reception_time = t.reception_time FROM telemetry AS t
  WHERE t.frame_id = s.frame_id AND s.log_id = (SELECT min(log_id) FROM telemetry_sources AS f WHERE f.frame_id = s.frame_id);
UPDATE bulletin_sources AS s SET reception_time = b.reception_time FROM bulletins AS b
  WHERE b.bulletin_id = s.bulletin_id
    AND s.log_id = (SELECT min(log_id) FROM bulletin_sources AS f WHERE f.bulletin_id = s.bulletin_id);
UPDATE time_frame_sources AS s SET reception_time = t.reception_time FROM time_frames AS t
  WHERE t.time_frame_id = s.time_frame_id
    AND s.log_id = (SELECT min(log_id) FROM time_frame_sources AS f WHERE f.time_frame_id = s.time_frame_id);
CREATE TABLE log_digests (
  sha256 TEXT PRIMARY KEY,  -- hex, of the log's first `size` bytes
  log_id INTEGER NOT NULL REFERENCES logs,
  size   INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO log_digests SELECT sha256, log_id, size FROM logs WHERE sha256 IS NOT NULL;
)sql";

// Strips trailing blanks only. For an empty or all-blank name, find_last_not_of returns npos, npos
// + 1 wraps to 0, and the result is empty.
std::string Trimmed(const std::string& name) { return name.substr(0, name.find_last_not_of(' ') + 1); }

// Shared by steps 1 and 3. Step 3's script drops the view before replacing telemetry, so it must
// be recreated over the new table. It still reads satellite_time, which step 3 keeps as the clock
// before each frame.
std::string LongFormView() {
  std::string longForm;  // one row per frame and channel, for queries that pick channels by number
  for (int k = 0; k < kChannelCount; ++k) {
    longForm += k == 0 ? "" : " UNION ALL ";
    // Each channel adds one SELECT with its number as a constant, so one wide row becomes
    // kChannelCount rows. UNION ALL skips the duplicate elimination that UNION would perform.
    longForm += "SELECT frame_id, satellite_time, " + std::to_string(k) + " AS channel, " + ValueColumn(k) +
                " AS value FROM telemetry";
  }
  return "CREATE VIEW telemetry_values AS " + longForm;
}

// SQL adapter for DayKey, registered with exactly two arguments: the stored bytes and the ISO 8601
// placement time. A NULL time becomes std::nullopt, and a NULL or zero-length blob reaches DayKey
// as an empty view.
void DayKeyFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* bytes = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  // sqlite3_value_text returns null for SQL NULL. In the step 3 script that is what coalesce
  // yields when neither the row nor its next time frame had a satellite time.
  const auto* placed = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const std::optional<std::int64_t> at = placed == nullptr ? std::nullopt : ParseIsoTime(placed);
  sqlite3_result_int64(context, DayKey(bytes == nullptr ? std::string_view() : std::string_view(bytes, size), at));
}

// values declares the new table's REAL columns, and old selects the same columns from alias t in
// the same order. For three channels, old is "t.ch00, t.ch01, t.ch02", so every converted value
// copies across unchanged.
void ApplyVersion3(Database& db) {
  std::string values, old;
  for (int k = 0; k < kChannelCount; ++k) {
    values += (k == 0 ? "" : ",\n  ") + ValueColumn(k) + " REAL";
    old += (k == 0 ? "t." : ", t.") + ValueColumn(k);
  }
  std::string sql = kVersion3;
  sql.replace(sql.find("{values}"), 8, values);
  // "{values}" (8 characters) and "{old}" (5 characters) each occur once in kVersion3. A missing
  // one would make find return npos and replace throw std::out_of_range.
  sql.replace(sql.find("{old}"), 5, old);
  // Registered before the script because its INSERT … SELECT statements compute match_key once per
  // row from the bytes and coalesce(satellite_time, next time frame's time). SQLITE_DETERMINISTIC
  // tells SQLite that equal arguments give equal results.
  sqlite3_create_function(db.Handle(), "korvan_day_key", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, DayKeyFunction,
                          nullptr, nullptr);
  db.Exec(sql);
  // Null function pointers remove korvan_day_key from this connection again. The stored match keys
  // are plain integers, and none of the new indexes reference the function.
  sqlite3_create_function(db.Handle(), "korvan_day_key", 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
  // The view is recreated here because the script dropped it before replacing telemetry.
  db.Exec(LongFormView());
}

}  // namespace

// Each step assumes the schema left by the step before it, so callers apply them in ascending
// order.
void ApplySchemaStep(Database& db, int step) {
  if (step == 2) {
    db.Exec(kVersion2);
    return;
  }
  if (step == 3) {
    ApplyVersion3(db);
    return;
  }
  // Step 0, negative steps and anything above 3 end here.
  if (step != 1) throw ArchiveError("no upgrade to archive schema " + std::to_string(step));
  std::string values;
  // For three channels this yields "ch00 REAL,\n  ch01 REAL,\n  ch02 REAL", which replaces the one
  // placeholder in kVersion1.
  for (int k = 0; k < kChannelCount; ++k) values += (k == 0 ? "" : ",\n  ") + ValueColumn(k) + " REAL";
  std::string sql = kVersion1;
  sql.replace(sql.find("{values}"), 8, values);
  db.Exec(sql);
  // The view follows the script because it selects from telemetry, which the script creates.
  db.Exec(LongFormView());

  ChannelTable channels;
  // Channel names carry padding blanks and CP1252 bytes. They are trimmed and converted to UTF-8
  // before insertion.
  InitChannels(channels);
  // One prepared statement serves every channel. Run steps it to completion and resets it, and the
  // next row's three Bind calls overwrite the previous parameters.
  Statement insert(db, "INSERT INTO channels (channel, name, unit) VALUES (?1, ?2, ?3)");
  for (int k = 0; k < kChannelCount; ++k) {
    const ChannelInfo& channel = channels[static_cast<std::size_t>(k)];
    insert.Bind(1, std::int64_t{k})
        .BindText(2, Cp1252ToUtf8(Trimmed(channel.name)))
        .BindText(3, Cp1252ToUtf8(channel.unit))
        .Run();
  }
}

}  // namespace korvan::archive
