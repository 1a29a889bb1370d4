#pragma once
// The satellite's clock text as a UTC instant, and the ISO 8601 text of such an instant.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvan {

// Counted from the "T" of "Time is" in the clock text: "Time is Mon May 03 09:12:45 2027".
inline constexpr std::string_view kTimeMark = "Time is";
inline constexpr int kDateOffset = 8;  // weekday, month and day: "Mon May 03"
inline constexpr int kDateLength = 10;
inline constexpr int kClockOffset = 19;  // "09:12:45"
inline constexpr int kClockLength = 8;
inline constexpr int kYearOffset = 28;  // "2027"
inline constexpr int kYearLength = 4;

// Seconds since 1970-01-01T00:00:00Z.
using UnixSeconds = std::int64_t;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// The instant a clock text names, or nothing when it names none: no "Time is", a field
// that is not a date or time, a day the month lacks, or a weekday that is not that date's.
std::optional<UnixSeconds> ParseSatelliteTime(std::string_view clockText);

// ParseSatelliteTime for one pass's clock texts, which change their date rarely: the day of
// the latest date field is kept, so a text with the same date costs only its clock field.
class SatelliteClock {
 public:
  // mark: where kTimeMark begins in clockText (its first occurrence), or npos.
  std::optional<UnixSeconds> Parse(std::string_view clockText, std::size_t mark);

 private:
  std::array<char, kDateLength + kYearLength> dateKey_{};  // the date and year fields last read
  bool known_ = false;
  std::optional<std::int64_t> day_;  // the day they name, or nothing
};

// "2027-05-03T09:12:45Z"
void AppendIsoTime(std::string& out, UnixSeconds t);
std::string IsoTime(UnixSeconds t);

// "2027-05-03T09:12:45Z", "2027-05-03T09:12:45" or "2027-05-03" (midnight): nothing for
// anything else, or for a date that does not exist.
std::optional<UnixSeconds> ParseIsoTime(std::string_view text);

}  // namespace korvan
