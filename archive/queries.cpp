#include "archive/queries.h"

#include <algorithm>
#include <vector>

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

  // Channel statistics in one scan of the readings alone: a frame's values are a function of
  // its raw bytes (the table the importer writes them from), so counting each reading once
  // per channel gives min, max and mean without reading 59 value columns per row.
  std::vector<std::array<std::int64_t, 256>> counts(kChannelCount);
  Statement readings(db, "SELECT raw FROM telemetry");
  while (readings.Step()) {
    const std::string_view raw = readings.Blob(0);
    const std::size_t channels = std::min(raw.size(), static_cast<std::size_t>(kChannelCount));
    for (std::size_t k = 0; k < channels; ++k) ++counts[k][static_cast<std::uint8_t>(raw[k])];
  }
  for (int k = 0; k < kChannelCount; ++k) {
    ChannelSummary& channel = summary.channels[static_cast<std::size_t>(k)];
    std::int64_t n = 0;
    double sum = 0;
    for (int raw = 0; raw < 256; ++raw) {
      const std::int64_t count = counts[static_cast<std::size_t>(k)][static_cast<std::size_t>(raw)];
      if (count == 0) continue;
      const double value = ArchivedValue(k, static_cast<std::uint8_t>(raw));
      channel.min = n == 0 ? value : std::min(channel.min, value);
      channel.max = n == 0 ? value : std::max(channel.max, value);
      sum += value * static_cast<double>(count);
      n += count;
    }
    if (n > 0) channel.mean = sum / static_cast<double>(n);
  }
  return summary;
}

}  // namespace korvan::archive
