#pragma once
// Small logs for the archive tests, built by our encoder, and a look into an archive with SQL.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/sqlite/sqlite_db.h"
#include "tools/ax25_encoder.h"

namespace korvan::testing {

// A log as a list of satellite frames: "T3" the clock of period 3 (09:12:00 + 30 s × 3),
// "a".."z" telemetry frames whose readings are that letter, "B:text" a bulletin.
inline std::string SmallLog(const std::vector<std::string>& items) {
  std::string log;
  for (const std::string& item : items) {
    if (item.starts_with("T")) {
      const int period = std::stoi(item.substr(1));
      const int seconds = 9 * 3600 + 12 * 60 + 30 * period;
      char clock[16];
      std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
      log += encoder::TimeFrame(encoder::ClockText("OBC ", "Mon May 03", clock, "2027") + " UTC");
    } else if (item.starts_with("B:")) {
      log += encoder::BulletinFrame("LSTAT", item.substr(2));
    } else {
      std::array<std::uint8_t, 59> raw;
      raw.fill(static_cast<std::uint8_t>(item[0]));
      log += encoder::TelemetryFrame(raw);
    }
  }
  return log;
}

// The one integer (or text) a query gives.
inline std::int64_t QueryInt(const std::string& archivePath, const std::string& sql) {
  archive::Database db;
  db.Open(archivePath, SQLITE_OPEN_READONLY);
  return db.QueryInt(sql);
}

inline std::string QueryText(const std::string& archivePath, const std::string& sql) {
  archive::Database db;
  db.Open(archivePath, SQLITE_OPEN_READONLY);
  archive::Statement query(db, sql);
  std::string rows;
  while (query.Step()) {
    rows += query.Text(0);
    rows += '\n';
  }
  return rows;
}

}  // namespace korvan::testing
