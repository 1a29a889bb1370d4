/*
 * Builds the archive's SQLite schema and the numbers stored for raw channel readings.
 * ApplySchemaStep performs one upgrade step. Step 1 creates every table, with one REAL column per
 * channel named by ValueColumn, plus a long-form view and the filled channels table. Step 2 runs a
 * fixed migration script, and any other step throws ArchiveError. ArchivedValue and
 * ArchivedValueTable read one shared table, built on first use, that holds the number parsed from
 * each channel's conversion text for every raw byte.
 */
#include "archive/schema.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "decode/channels.h"
#include "decode/cp1252.h"
#include "decode/telemetry.h"

namespace korvan::archive {

// The format pads to two digits, so channel 7 gives "ch07" and channel 58 gives "ch58". The 8-byte
// buffer fits "ch", up to five more characters and the terminator, and snprintf truncates anything
// longer.
std::string ValueColumn(int channel) {
  char name[8];
  std::snprintf(name, sizeof name, "ch%02d", channel);
  return name;
}

namespace {

// Holds one double per channel and raw byte, channel-major, so channel k's 256 values are
// contiguous from index k × 256.
class ArchivedValues {
 public:
  // Parses every conversion text once. For channel 2 and raw 10, the text from table.Text(2, 10)
  // is stored at index 2 × 256 + 10 = 522.
  ArchivedValues() {
    const ConversionTable& table = Conversions();
    for (int k = 0; k < kChannelCount; ++k) {
      for (int raw = 0; raw < 256; ++raw) {
        const std::string_view text = table.Text(k, static_cast<std::uint8_t>(raw));
        double value = 0;
        // from_chars leaves value untouched when the text does not begin with a number, for
        // example an empty text, so such entries stay 0. It stops at the first character that
        // cannot continue the number, so any trailing unit is ignored.
        std::from_chars(text.data(), text.data() + text.size(), value);
        values_[static_cast<std::size_t>(k) * 256 + static_cast<std::size_t>(raw)] = value;
      }
    }
  }
  // There is no range check: channel must lie in 0..kChannelCount − 1. The uint8_t raw cannot
  // leave 0..255.
  double Value(int channel, std::uint8_t raw) const { return values_[static_cast<std::size_t>(channel) * 256 + raw]; }
  const double* Table() const { return values_.data(); }

 private:
  std::array<double, static_cast<std::size_t>(kChannelCount) * 256> values_{};
};

// C++ initialises this function-local static exactly once, even under concurrent first calls, so
// Conversions() is read only during that construction.
const ArchivedValues& TheArchivedValues() {
  static const ArchivedValues values;
  return values;
}

}  // namespace

// Whichever of these two functions is called first pays for parsing all kChannelCount × 256 texts.
double ArchivedValue(int channel, std::uint8_t raw) { return TheArchivedValues().Value(channel, raw); }

const double* ArchivedValueTable() { return TheArchivedValues().Table(); }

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

// Strips trailing blanks only, so "Temp  " becomes "Temp". For an empty or all-blank name,
// find_last_not_of returns npos, npos + 1 wraps to 0, and the result is empty.
std::string Trimmed(const std::string& name) { return name.substr(0, name.find_last_not_of(' ') + 1); }

}  // namespace

// Step 2 assumes step 1's tables, because it drops time_frames_by_time and rebuilds the three
// source tables from their version 1 layout.
void ApplySchemaStep(Database& db, int step) {
  if (step == 2) {
    db.Exec(kVersion2);
    return;
  }
  // Step 0, negative steps and anything above 2 end here.
  if (step != 1) throw ArchiveError("no upgrade to archive schema " + std::to_string(step));
  std::string values;
  std::string longForm;  // one row per frame and channel, for queries that pick channels by number
  for (int k = 0; k < kChannelCount; ++k) {
    // For three channels this yields "ch00 REAL,\n  ch01 REAL,\n  ch02 REAL", which matches the
    // other columns' indentation in kVersion1.
    values += (k == 0 ? "" : ",\n  ") + ValueColumn(k) + " REAL";
    longForm += k == 0 ? "" : " UNION ALL ";
    // Each channel adds one SELECT with its number as a constant, so the view turns each wide
    // telemetry row into kChannelCount rows. UNION ALL keeps every row without the duplicate
    // elimination that UNION would perform.
    longForm += "SELECT frame_id, satellite_time, " + std::to_string(k) + " AS channel, " + ValueColumn(k) +
                " AS value FROM telemetry";
  }
  std::string sql = kVersion1;
  // "{values}" is 8 characters and occurs once in kVersion1. If it were absent, find would return
  // npos and replace would throw std::out_of_range.
  sql.replace(sql.find("{values}"), 8, values);
  db.Exec(sql);
  // The view goes after the script because it selects from telemetry, which the script creates.
  db.Exec("CREATE VIEW telemetry_values AS " + longForm);

  ChannelTable channels;
  // Channel names carry padding blanks and CP1252 bytes. Below they are trimmed and converted to
  // UTF-8, as the channels table's columns expect.
  InitChannels(channels);
  // One prepared statement serves every channel. Run steps it to completion and resets it, and the
  // next row's Bind calls overwrite all three parameters.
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
