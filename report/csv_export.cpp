#include "report/csv_export.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "decode/calendar.h"
#include "decode/cp1252.h"
#include "decode/reception_time.h"
#include "decode/satellite_time.h"
#include "decode/telemetry.h"

namespace korvan {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool NeedsQuotes(std::string_view text) { return text.find_first_of(",\"\r\n") != std::string_view::npos; }

// Printable ASCII only: such a time text goes into the row as it stands.
bool IsPrintableAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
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
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string CsvChannelColumn(const ChannelTable& channels, int channel) {
  const ChannelInfo& info = channels[static_cast<std::size_t>(channel)];
  std::string_view name = info.name;
  name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
  std::string column = std::to_string(channel);
  column += ' ';
  AppendCp1252AsUtf8(column, name);
  if (!info.unit.empty()) {
    column += " (";
    AppendCp1252AsUtf8(column, info.unit);
    column += ')';
  }
  return column;
}

std::string CsvHeader(const ChannelTable& channels, bool withLogColumn) {
  std::string out =
      withLogColumn ? "log,frame,time,satellite_time,reception_time" : "frame,time,satellite_time,reception_time";
  for (int k = 0; k < kChannelCount; ++k) {
    out += ',';
    AppendCsvField(out, CsvChannelColumn(channels, k));
  }
  out += kLineEnd;
  return out;
}

namespace {

constexpr std::size_t kTextSlot = ConversionTable::kTextSlot;

constexpr std::size_t kIsoTimeRoom = 32;

// Room for a row whose time field takes timeField bytes: number, separators, times, slots, CR LF.
constexpr std::size_t RowRoom(std::size_t timeField) {
  return 16 + timeField + 1 + kIsoTimeRoom + 1 + kReceptionTimeTextSize + kChannelCount * (1 + kTextSlot) + 2;
}

// The time field as it goes into the row: usually the raw bytes themselves.
std::string_view TimeField(const std::string& time, std::string& scratch) {
  if (IsPrintableAscii(time) && !NeedsQuotes(time)) return time;
  scratch.clear();
  AppendCsvField(scratch, CsvTimeText(time));
  return scratch;
}

// Writes one row at p, which has RowRoom(timeField.size()) bytes; returns its end.
// Every value text is copied as a whole slot and the pointer advanced by its length:
// no per-value calls, checks or allocations.
char* WriteRow(char* p, std::string_view logField, int number, std::string_view timeField,
               const TelemetryFrame& record) {
  std::copy(logField.begin(), logField.end(), p);
  p += logField.size();
  p = std::to_chars(p, p + 16, number).ptr;
  *p++ = ',';
  std::copy(timeField.begin(), timeField.end(), p);
  p += timeField.size();
  *p++ = ',';
  if (record.satelliteTime) {
    std::string iso;  // short enough for the small-string buffer: no allocation
    AppendIsoTime(iso, *record.satelliteTime);
    p = std::copy(iso.begin(), iso.end(), p);
  }
  *p++ = ',';
  p += WriteReceptionTimeText(record.receptionTime, p);
  const ConversionTable& table = Conversions();
  for (int k = 0; k < kChannelCount; ++k) {
    *p++ = ',';
    const std::string_view text = table.Text(k, record.raw[static_cast<std::size_t>(k)]);
    std::memcpy(p, text.data(), kTextSlot);
    p += text.size();
  }
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace

std::string CsvTimeText(std::string_view timeBytes) { return Cp1252ToPrintableUtf8(timeBytes); }

void AppendCsvRow(std::string& out, int number, const TelemetryFrame& record) {
  std::string scratch;
  const std::string_view timeField = TimeField(record.time, scratch);
  std::vector<char> row(RowRoom(timeField.size()));
  out.append(row.data(), WriteRow(row.data(), {}, number, timeField, record));
}

bool WriteCsvRows(std::FILE* file, const FrameStore& frames, const std::string* logColumn) {
  std::string logField;  // the quoted log name and its comma, the same for every row
  if (logColumn != nullptr) {
    AppendCsvField(logField, *logColumn);
    logField += ',';
  }
  constexpr std::size_t kFlushAt = 256 * 1024;
  std::vector<char> buffer(kFlushAt + logField.size() + RowRoom(64));

  std::size_t used = 0;
  const auto flush = [&] {
    const bool ok = std::fwrite(buffer.data(), 1, used, file) == used;
    used = 0;
    return ok;
  };
  std::string scratch;
  for (int n = 1; n <= frames.FrameCount(); ++n) {
    const TelemetryFrame& record = frames(n);
    const std::string_view timeField = TimeField(record.time, scratch);
    const std::size_t room = logField.size() + RowRoom(timeField.size());
    if (used + room > buffer.size()) {
      if (!flush()) return false;
      if (room > buffer.size()) buffer.resize(room);
    }
    used = static_cast<std::size_t>(WriteRow(buffer.data() + used, logField, n, timeField, record) - buffer.data());
  }
  return flush() && std::fflush(file) == 0;
}

bool WriteCsv(std::FILE* file, const ChannelTable& channels, const FrameStore& frames) {
  const std::string header = CsvHeader(channels);
  return std::fwrite(header.data(), 1, header.size(), file) == header.size() && WriteCsvRows(file, frames);
}

std::string ArchiveCsvHeader(const ChannelTable& channels, std::span<const int> wanted) {
  std::string text = "satellite_time,reception_time";
  for (const int k : wanted) {
    text += ',';
    AppendCsvField(text, CsvChannelColumn(channels, k));
  }
  text += "\r\n";
  return text;
}

void AppendArchiveCsvRow(std::string& out, std::optional<std::int64_t> satelliteTime,
                         std::optional<std::int64_t> receptionTime, std::string_view raw, std::span<const int> wanted) {
  // Times are ISO texts and values digits: nothing here ever needs quotes.
  const ConversionTable& table = Conversions();
  if (satelliteTime) AppendIsoTime(out, *satelliteTime);
  out += ',';
  if (receptionTime) AppendIsoTime(out, *receptionTime);
  for (const int k : wanted) {
    out += ',';
    if (k >= 0 && static_cast<std::size_t>(k) < raw.size()) {
      out += table.Text(k, static_cast<std::uint8_t>(raw[static_cast<std::size_t>(k)]));
    }
  }
  out += "\r\n";
}

}  // namespace korvan
