/*
 * Reads KISS timestamp frames held by a KissReader, whose command byte is at position 1 and time
 * bytes at 2 to 9. It also formats reception times as fixed-width ISO 8601 UTC text.
 */
#include "decode/reception_time.h"

#include "decode/satellite_time.h"

namespace korvan {

bool IsTimestampFrame(const KissReader& reader) {
  // WritePos() - 1 must be exactly 9, the command byte plus eight time bytes; a longer or shorter
  // frame with command 9 is not a timestamp.
  return reader.WritePos() - 1 == 1 + kTimestampBytes && reader.FrameBuffer(1) == kTimestampCommand;
}

std::int64_t TimestampOf(const KissReader& reader) {
  std::uint64_t ms = 0;
  for (int pos = 2; pos <= 1 + kTimestampBytes; ++pos) ms = ms << 8 | reader.FrameBuffer(pos);
  // Times past kLastReceptionTime map to kUnknownReceptionTime, which WriteReceptionTimeText then
  // refuses to print.
  return ms <= static_cast<std::uint64_t>(kLastReceptionTime) ? static_cast<std::int64_t>(ms) : kUnknownReceptionTime;
}

std::size_t WriteReceptionTimeText(std::int64_t ms, char* out) {
  // Negative or too-late times write nothing and return 0.
  if (ms < 0 || ms > kLastReceptionTime) return 0;
  const std::int64_t seconds = ms / 1000;
  // Example: ms 86400123 gives 86400 seconds, so day 1 at second 0, printed as
  // "1970-01-02T00:00:00.123Z".
  const auto secondOfDay = static_cast<int>(seconds % 86400);
  int year = 0, month = 0, day = 0;
  CivilFromDays(seconds / 86400, year, month, day);
  const auto digits = [&out](int value, int count) {
    // Fills digits right to left, so shorter values are zero-padded: month 3 with count 2 gives
    // "03".
    for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    out += count;
  };
  const auto put = [&out](char c) { *out++ = c; };
  digits(year, 4);
  put('-');
  digits(month, 2);
  put('-');
  digits(day, 2);
  put('T');
  digits(secondOfDay / 3600, 2);
  put(':');
  digits(secondOfDay / 60 % 60, 2);
  put(':');
  digits(secondOfDay % 60, 2);
  put('.');
  digits(static_cast<int>(ms % 1000), 3);
  put('Z');
  return kReceptionTimeTextSize;
}

std::string ReceptionTimeText(std::int64_t ms) {
  char text[kReceptionTimeTextSize];
  // A rejected time yields length 0 and so an empty string.
  return std::string(text, WriteReceptionTimeText(ms, text));
}

}  // namespace korvan
