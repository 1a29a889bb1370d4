#pragma once
// The satellite's clock text ("Time is Mon May 03 09:12:45 2027") as a UTC instant.

#include <array>
#include <cstddef>
#include <string_view>

#include "decode/calendar.h"

namespace korvan {

// Counted from the "T" of "Time is" in the clock text: "Time is Mon May 03 09:12:45 2027".
inline constexpr std::string_view kTimeMark = "Time is";
inline constexpr int kDateOffset = 8;  // weekday, month and day: "Mon May 03"
inline constexpr int kDateLength = 10;
inline constexpr int kClockOffset = 19;  // "09:12:45"
inline constexpr int kClockLength = 8;
inline constexpr int kYearOffset = 28;  // "2027"
inline constexpr int kYearLength = 4;

// The instant a clock text names, or nothing when it names none: no "Time is", a field
// that is not a date or time, a day the month lacks, or a weekday that is not that date's.
SatelliteTime ParseSatelliteTime(std::string_view clockText);

// ParseSatelliteTime for one pass's clock texts, which change their date rarely: the day of
// the latest date field is kept, so a text with the same date costs only its clock field.
class SatelliteClock {
 public:
  // mark: where kTimeMark begins in clockText (its first occurrence), or npos.
  SatelliteTime Parse(std::string_view clockText, std::size_t mark);

 private:
  std::array<char, kDateLength + kYearLength> dateKey_{};  // the date and year fields last read
  bool known_ = false;
  std::optional<std::int64_t> day_;  // the day they name, or nothing
};

}  // namespace korvan
