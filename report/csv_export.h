#pragma once
// The stored frames as CSV: RFC 4180 quoting, CR LF line ends, UTF-8 text.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decode/channels.h"
#include "decode/frame_store.h"

namespace korvan {

// Appends one field, quoted only when it holds a comma, a double quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view utf8);

// "<number> <name> (<unit>)" (no parentheses without a unit), as UTF-8.
std::string CsvChannelColumn(const ChannelTable& channels, int channel);

// "frame", "time", "satellite_time", "reception_time", then "<number> <name> (<unit>)" per
// channel (no parentheses without a unit); a first column "log" when the file collects the passes of several logs.
std::string CsvHeader(const ChannelTable& channels, bool withLogColumn = false);

// The time column's text: the clock bytes as UTF-8, control characters (a short time frame
// leaves NULs and others) written as ".", so that strict CSV readers take every row.
std::string CsvTimeText(std::string_view timeBytes);

// Frame number, time, satellite time and reception time (ISO 8601, empty when unknown), and the
// 59 value texts, ended by CR LF.
void AppendCsvRow(std::string& out, int number, const TelemetryFrame& record);

// Records 1..FrameCount as rows, each led by the log column when logColumn is given (the
// header is the caller's); false when the file reports a write error. Rows are formatted
// into one reused buffer; a time text needs a scratch string only when it must be mapped
// or quoted.
bool WriteCsvRows(std::FILE* file, const FrameStore& frames, const std::string* logColumn = nullptr);

// The archive's export: "satellite_time", "reception_time", then the column of each channel
// wanted, ended by CR LF.
std::string ArchiveCsvHeader(const ChannelTable& channels, std::span<const int> wanted);
// One archived frame: its satellite and reception time (ISO 8601, empty when unknown) and the
// value texts of the channels wanted from its raw readings (empty where raw is too short).
void AppendArchiveCsvRow(std::string& out, std::optional<std::int64_t> satelliteTime,
                         std::optional<std::int64_t> receptionTime, std::string_view raw, std::span<const int> wanted);

// Header and rows, for one log.
bool WriteCsv(std::FILE* file, const ChannelTable& channels, const FrameStore& frames);

}  // namespace korvan
