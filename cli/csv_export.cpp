/*
 * Writes the decoded telemetry frames as CSV. CsvHeader names each channel column from the channel
 * table, turning CP-1252 names and units into UTF-8. AppendCsvRow adds one frame's number, its
 * time text and each channel's value text, taken from the shared conversion table. WriteCsv builds
 * the header and every row in one string, and writes it to the file in chunks of about 256 KiB.
 */
#include "cli/csv_export.h"

#include <charconv>

#include "decode/cp1252.h"
#include "decode/telemetry.h"

namespace korvan::cli {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A field needs quotes when it holds a comma, a double quote, CR or LF.
bool NeedsQuotes(std::string_view text) { return text.find_first_of(",\"\r\n") != std::string_view::npos; }

bool IsPlainAscii(std::string_view bytes) {
  for (const char c : bytes) {
    // ASCII bytes are the same in CP-1252 and UTF-8, so a time text without bytes of 0x80 or above
    // can be used as it is, with no converted copy.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view utf8) {
  if (!NeedsQuotes(utf8)) {
    out += utf8;
    return;
  }
  out += '"';
  for (const char c : utf8) {
    // Each quote is doubled inside the quoted field, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string CsvHeader(const ChannelTable& channels) {
  std::string out = "frame,time";
  for (int k = 0; k < kChannelCount; ++k) {
    const ChannelInfo& channel = channels[static_cast<std::size_t>(k)];
    std::string_view name = channel.name;
    // Trims trailing spaces: "Temp  " has size 6 and its last non-space at 3, so 2 are removed. A
    // name of only spaces gives npos + 1 = 0, and all of it is removed.
    name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
    std::string column = std::to_string(k);
    column += ' ';
    AppendCp1252AsUtf8(column, name);
    if (!channel.unit.empty()) {
      column += " (";
      AppendCp1252AsUtf8(column, channel.unit);
      column += ')';
    }
    out += ',';
    AppendCsvField(out, column);
  }
  out += kLineEnd;
  return out;
}

void AppendCsvRow(std::string& out, int number, const TelemetryFrame& record) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
  out += ',';
  if (IsPlainAscii(record.time)) {
    AppendCsvField(out, record.time);
  } else {
    AppendCsvField(out, Cp1252ToUtf8(record.time));
  }
  // Value texts come from the table built once; recomputing them per row is the slow part.
  const ConversionTable& table = Conversions();
  for (int k = 0; k < kChannelCount; ++k) {
    out += ',';
    out += table.Text(k, record.raw[static_cast<std::size_t>(k)]);
  }
  out += kLineEnd;
}

bool WriteCsv(std::FILE* file, const ChannelTable& channels, const FrameStore& frames) {
  constexpr std::size_t kFlushAt = 256 * 1024;
  // The header starts the buffer, so it goes out with the first chunk.
  std::string buffer = CsvHeader(channels);
  // The extra room above the flush threshold holds the row that crosses it.
  buffer.reserve(kFlushAt + 4096);
  const auto flush = [&] {
    const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    buffer.clear();
    return ok;
  };
  // Frames are numbered from 1 and read through frames(n).
  for (int n = 1; n <= frames.FrameCount(); ++n) {
    AppendCsvRow(buffer, n, frames(n));
    // When a chunk fails to write, the function stops at once and the rest of the frames are never
    // written.
    if (buffer.size() >= kFlushAt && !flush()) return false;
  }
  // The final flush writes the last partial chunk. fflush then pushes out the stdio buffer, so a
  // late write error still makes the result false.
  return flush() && std::fflush(file) == 0;
}

}  // namespace korvan::cli
