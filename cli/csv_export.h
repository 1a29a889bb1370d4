#pragma once
// The stored frames as CSV: RFC 4180 quoting, CR LF line ends, UTF-8 text.

#include <cstdio>
#include <string>
#include <string_view>

#include "decode/channels.h"

namespace korvan::cli {

// Appends one field, quoted only when it holds a comma, a double quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view utf8);

// "frame", "time", then "<number> <name> (<unit>)" per channel (no parentheses without a unit).
std::string CsvHeader(const ChannelTable& channels);

// Frame number, time, and the 59 value texts, ended by CR LF. Allocates only when
// the time text needs mapping or quoting.
void AppendCsvRow(std::string& out, int number, const TelemetryFrame& record);

// Header and records 1..FrameCount; false when the file reports a write error.
bool WriteCsv(std::FILE* file, const ChannelTable& channels, const FrameStore& frames);

}  // namespace korvan::cli
