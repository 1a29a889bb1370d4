#include "archive/queries.h"

#include "archive/schema.h"
#include "decode/satellite_time.h"

namespace korvan::archive {

void ForEachFrame(Archive& archive, const TimeRange& range, const std::function<void(const ArchivedFrame&)>& row) {
  // Satellite times are ISO texts of one fixed shape, so text order is time order and the
  // index gives the rows already sorted.
  Statement timed(archive.Db(),
                  "SELECT satellite_time, reception_time, raw FROM telemetry INDEXED BY telemetry_by_time "
                  "WHERE satellite_time >= ?1 AND satellite_time <= ?2 ORDER BY satellite_time, frame_id");
  timed.BindText(1, range.from ? IsoTime(*range.from) : std::string("0"));
  timed.BindText(2, range.to ? IsoTime(*range.to) : std::string("A"));  // after every digit
  while (timed.Step()) row({timed.Text(0), timed.Text(1), timed.Blob(2)});
  if (range.Bounded()) return;
  Statement untimed(archive.Db(),
                    "SELECT reception_time, raw FROM telemetry WHERE satellite_time IS NULL ORDER BY frame_id");
  while (untimed.Step()) row({{}, untimed.Text(0), untimed.Blob(1)});
}

ArchiveSummary Summarize(Archive& archive) {
  Database& db = archive.Db();
  ArchiveSummary summary;
  summary.logs = db.QueryInt("SELECT count(*) FROM logs");
  summary.telemetry = db.QueryInt("SELECT count(*) FROM telemetry");
  summary.telemetryWithoutTime = db.QueryInt("SELECT count(*) FROM telemetry WHERE satellite_time IS NULL");
  summary.timeFrames = db.QueryInt("SELECT count(*) FROM time_frames");
  summary.bulletins = db.QueryInt("SELECT count(*) FROM bulletins");

  Statement times(db,
                  "SELECT satellite_time FROM telemetry INDEXED BY telemetry_by_time WHERE satellite_time IS NOT NULL "
                  "ORDER BY satellite_time");
  std::optional<std::int64_t> previous;
  while (times.Step()) {
    const std::string_view text = times.Text(0);
    const std::optional<std::int64_t> t = ParseIsoTime(text);
    if (!t) continue;
    if (!previous || *t - *previous > kPassGapSeconds) ++summary.passes;
    if (summary.first.empty()) summary.first = text;
    summary.last = text;
    previous = t;
  }

  std::string sql = "SELECT ";
  for (int k = 0; k < kChannelCount; ++k) {
    const std::string column = ValueColumn(k);
    sql += (k == 0 ? "" : ", ") + ("min(" + column + "), max(" + column + "), avg(" + column + ")");
  }
  sql += " FROM telemetry";
  Statement stats(db, sql);
  if (stats.Step()) {
    for (int k = 0; k < kChannelCount; ++k) {
      ChannelSummary& channel = summary.channels[static_cast<std::size_t>(k)];
      channel.min = stats.Real(3 * k);
      channel.max = stats.Real(3 * k + 1);
      channel.mean = stats.Real(3 * k + 2);
    }
  }
  return summary;
}

}  // namespace korvan::archive
