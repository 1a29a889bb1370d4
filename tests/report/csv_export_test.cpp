/*
 * Tests the CSV export: field quoting, a header of frame, time, satellite time, reception time and
 * one column per channel, and rows built from telemetry records. Rows end in CRLF and keep the
 * same field count whether times are known or not. WriteCsv writes the header and the current
 * pass's records, WriteCsvRows writes rows led by a log name, and a failed write returns false.
 */
#include "report/csv_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "decode/telemetry.h"
#include "decode/value_text.h"

namespace korvan {
namespace {

// Splits on every comma regardless of quotes, so it only suits lines whose fields hold no commas;
// an empty line still yields one empty field.
std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Only a comma, a double quote, CR or LF forces quotes, with inner quotes doubled; leading and
// trailing spaces stay bare.
TEST(CsvField, QuotesOnlyWhatRfc4180Requires) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"09:12:05", "09:12:05"},     {"", ""},
      {"a,b", "\"a,b\""},           {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"cr\rhere", "\"cr\rhere\""}, {"lf\nhere", "\"lf\nhere\""},
      {" spaced ", " spaced "},
  };
  for (const auto& c : cases) {
    // The prefix checks that the field is appended after existing text rather than replacing it.
    std::string out = "x,";
    AppendCsvField(out, c.in);
    EXPECT_EQ(out, std::string("x,") + c.out) << c.in;
  }
}

TEST(CsvHeader, NamesEveryChannelByNumberTrimmedNameAndUnit) {
  ChannelTable channels;
  InitChannels(channels);
  const std::string header = CsvHeader(channels);
  ASSERT_EQ(header.substr(header.size() - 2), "\r\n");
  const auto fields = SplitFields(header.substr(0, header.size() - 2));
  // Four leading columns plus one per channel; names keep their units, and the degree sign comes
  // out as UTF-8.
  ASSERT_EQ(fields.size(), 4u + kChannelCount);
  EXPECT_EQ(fields[0], "frame");
  EXPECT_EQ(fields[1], "time");
  EXPECT_EQ(fields[2], "satellite_time");
  EXPECT_EQ(fields[3], "reception_time");
  EXPECT_EQ(fields[4], "0 RX D DISC (kHz)");
  EXPECT_EQ(fields[5], "1 RX D S-Meter");
  EXPECT_EQ(fields[4 + 20],
            "20 RX Temp (\xC2\xB0"
            "C)");
  EXPECT_EQ(fields[4 + 36], "36 +8.5V Load Current (A)");
  EXPECT_EQ(fields[4 + 58], "58 S Band TX Output (W)");
}

TEST(CsvRow, ValueTextsMatchTheStoredValuesForEveryRawByte) {
  // Every raw byte from 0 to 255 is put in all channels at once; the three time fields stay empty
  // for a default record.
  for (int raw = 0; raw < 256; ++raw) {
    TelemetryFrame record;
    for (int k = 0; k < kChannelCount; ++k) {
      record.raw[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(raw);
    }
    std::string row;
    AppendCsvRow(row, raw + 1, record);
    ASSERT_EQ(row.substr(row.size() - 2), "\r\n");
    const auto fields = SplitFields(row.substr(0, row.size() - 2));
    ASSERT_EQ(fields.size(), 4u + kChannelCount);
    EXPECT_EQ(fields[0], std::to_string(raw + 1));
    EXPECT_EQ(fields[1], "");
    EXPECT_EQ(fields[2], "");
    EXPECT_EQ(fields[3], "");
    for (int k = 0; k < kChannelCount; ++k) {
      ASSERT_EQ(fields[static_cast<std::size_t>(4 + k)], ValueText(record.values[static_cast<std::size_t>(k)]))
          << "channel " << k << " raw " << raw;
    }
  }
}

TEST(CsvRow, TimeTextIsMappedToUtf8WithControlsAsDotsAndQuotedWhenNeeded) {
  // Time bytes of 0x80 and above become multi-byte UTF-8, and control bytes including CR, LF, tab,
  // 0x7F, 0x81 and 0x9D become dots. Quoting is decided on the mapped text.
  const struct {
    std::string time;
    const char* field;
  } cases[] = {
      {"09:12:05", "9,09:12:05,"},
      {"12\xB0\x80", "9,12\xC2\xB0\xE2\x82\xAC,"},
      {"1,2\"3", "9,\"1,2\"\"3\","},
      {"\xB0,", "9,\"\xC2\xB0,\","},
      // Control bytes from a short time frame: strict readers refuse NUL, so each becomes ".".
      {std::string("09:1\0\0\0", 7), "9,09:1...,"},
      {"\x01\x1F\x7F\x81\x9D|", "9,.....|,"},
      {"\r\n\t", "9,...,"},
  };
  for (const auto& c : cases) {
    TelemetryFrame record;
    record.time = c.time;
    std::string row;
    AppendCsvRow(row, 9, record);
    EXPECT_EQ(row.substr(0, std::string_view(c.field).size()), c.field);
  }
}

TEST(CsvRow, SatelliteTimeFollowsTheTimeAsIso8601OrStaysEmpty) {
  const struct {
    std::optional<std::int64_t> t;
    const char* field;
  } cases[] = {
      {std::nullopt, "9,09:12:45,,"},
      {1809335565, "9,09:12:45,2027-05-03T09:12:45Z,"},
      {0, "9,09:12:45,1970-01-01T00:00:00Z,"},
  };
  for (const auto& c : cases) {
    TelemetryFrame record;
    record.time = "09:12:45";
    record.satelliteTime = c.t;
    std::string row;
    AppendCsvRow(row, 9, record);
    EXPECT_EQ(row.substr(0, std::string_view(c.field).size()), c.field);
    // An empty satellite time still keeps its field, so the comma count stays one less than the
    // field count.
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 3 + kChannelCount) << row;
  }
}

TEST(CsvRow, ReceptionTimeFollowsTheSatelliteTimeAndIsEmptyWhenUnknown) {
  // Reception time keeps milliseconds, unlike the satellite time, and kUnknownReceptionTime leaves
  // the field empty.
  const struct {
    std::int64_t receptionTime;
    const char* start;
  } cases[] = {
      {0x01A26CFB5F6C, "7,01:19:01,,2026-12-13T01:19:03.020Z,"},
      {0, "7,01:19:01,,1970-01-01T00:00:00.000Z,"},
      {kUnknownReceptionTime, "7,01:19:01,,,"},
  };
  for (const auto& c : cases) {
    TelemetryFrame record;
    record.time = "01:19:01";
    record.receptionTime = c.receptionTime;
    std::string row;
    AppendCsvRow(row, 7, record);
    EXPECT_EQ(row.substr(0, std::string_view(c.start).size()), c.start);
    EXPECT_EQ(SplitFields(row.substr(0, row.size() - 2)).size(), 4u + kChannelCount);
  }
}

TEST(WriteCsv, WritesTheRecordsOfThisPassOnly) {
  ChannelTable channels;
  InitChannels(channels);
  FrameStore frames;
  for (int n = 0; n < 5; ++n) frames.Next().time = "old";
  // BeginPass starts a new pass, so the five earlier records must be left out and the new ones
  // numbered from 1.
  frames.BeginPass();
  frames.Next().time = "a";
  frames.Next().time = "b";
  frames(2).receptionTime = 1797124743020;

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WriteCsv(file, channels, frames));
  // After writing, the file position equals the length written, so ftell sizes the buffer before
  // rewinding to read it back.
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);

  std::string expected = CsvHeader(channels);
  AppendCsvRow(expected, 1, frames(1));
  AppendCsvRow(expected, 2, frames(2));
  EXPECT_EQ(text, expected);
}

TEST(WriteCsv, RowsOfSeveralLogsLeadWithTheirLogName) {
  ChannelTable channels;
  InitChannels(channels);
  const std::string header = CsvHeader(channels, true);
  // Passing true adds a leading log column to the header.
  EXPECT_EQ(header, "log," + CsvHeader(channels));

  FrameStore frames;
  frames.Next().time = "a";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string plain = "logs/orbit.kss", odd = "pass, \"2\".kss";
  ASSERT_TRUE(WriteCsvRows(file, frames, &plain));
  ASSERT_TRUE(WriteCsvRows(file, frames, &odd));
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);

  std::string row;
  AppendCsvRow(row, 1, frames(1));
  // WriteCsvRows writes no header; the odd name is quoted with its quotes doubled, while the plain
  // path needs no quotes.
  EXPECT_EQ(text, "logs/orbit.kss," + row + "\"pass, \"\"2\"\".kss\"," + row);
}

TEST(WriteCsv, ReportsAFullDevice) {
  // Writes to /dev/full fail for lack of space, so WriteCsv must return false; the test is skipped
  // where the device is absent.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  ChannelTable channels;
  InitChannels(channels);
  FrameStore frames;
  frames.Next();
  EXPECT_FALSE(WriteCsv(full, channels, frames));
  std::fclose(full);
}

}  // namespace
}  // namespace korvan
