#pragma once
// The names the archive's tables and columns go by in every SQL storage: each kind of frame has
// a table, an id column, a payload column and a table of sources.

#include <cstdio>
#include <string>

#include "archive/store.h"

namespace korvan::archive {

struct KindTables {
  const char* table;
  const char* id;
  const char* payload;
  const char* sources;
  const char* position;
};

inline const KindTables& TablesOf(FrameKind kind) {
  static const KindTables telemetry{"telemetry", "frame_id", "raw", "telemetry_sources", "frame_number"};
  static const KindTables bulletins{"bulletins", "bulletin_id", "text", "bulletin_sources", "position"};
  static const KindTables time{"time_frames", "time_frame_id", "clock_text", "time_frame_sources", "position"};
  return kind == FrameKind::Telemetry ? telemetry : kind == FrameKind::Bulletin ? bulletins : time;
}

// Column name of channel k's converted value in the telemetry table: "ch00" … "ch58".
inline std::string ValueColumn(int channel) {
  char name[8];
  std::snprintf(name, sizeof name, "ch%02d", channel);
  return name;
}

// Where a frame is placed: its clock before, or when that is unknown its clock after.
inline constexpr const char* kPlace = "coalesce(satellite_time, satellite_time_before)";

}  // namespace korvan::archive
