#include "decode/satellite_time.h"

#include <algorithm>
#include <array>

namespace korvan {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by days since 1970-01-01 modulo 7: that day was a Thursday.
constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

// Decimal digits only; a leading blank stands for a zero when allowBlank.
std::optional<int> Number(std::string_view text, bool allowBlank = false) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' && allowBlank && i == 0 && text.size() > 1) continue;
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

template <std::size_t N>
std::optional<int> IndexOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

// A field of exactly n bytes at offset from the mark, or nothing when the text ends first.
std::optional<std::string_view> Field(std::string_view text, std::size_t mark, int offset, int n) {
  const std::size_t at = mark + static_cast<std::size_t>(offset);
  if (at + static_cast<std::size_t>(n) > text.size()) return std::nullopt;
  return text.substr(at, static_cast<std::size_t>(n));
}

// The day "Www Mmm DD" and "YYYY" name, in days since 1970-01-01; nothing when it is no date
// or its weekday is another date's. The day may be blank-padded ("May  3").
std::optional<std::int64_t> DayNamed(std::string_view date, std::string_view yearText) {
  if (date[3] != ' ' || date[7] != ' ') return std::nullopt;
  const auto weekday = IndexOf(kWeekdays, date.substr(0, 3));
  const auto month = IndexOf(kMonths, date.substr(4, 3));
  const auto day = Number(date.substr(8, 2), true);
  const auto year = Number(yearText);
  if (!weekday || !month || !day || !year) return std::nullopt;
  if (*day < 1 || *day > DaysInMonth(*year, *month + 1)) return std::nullopt;
  const std::int64_t days = DaysFromCivil(*year, *month + 1, *day);
  // A weekday that disagrees with the date means the text is not what it seems to be.
  if (((days % 7) + 7) % 7 != *weekday) return std::nullopt;
  return days;
}

// Seconds since midnight of "HH:MM:SS", or nothing.
std::optional<int> SecondOfDay(std::string_view clock) {
  int hour = 0, minute = 0, second = 0;
  if (!ParseClock(clock, hour, minute, second) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return hour * 3600 + minute * 60 + second;
}

}  // namespace

SatelliteTime ParseSatelliteTime(std::string_view clockText) {
  SatelliteClock clock;
  return clock.Parse(clockText, clockText.find(kTimeMark));
}

SatelliteTime SatelliteClock::Parse(std::string_view clockText, std::size_t mark) {
  if (mark == std::string_view::npos) return std::nullopt;
  const auto date = Field(clockText, mark, kDateOffset, kDateLength);
  const auto clock = Field(clockText, mark, kClockOffset, kClockLength);
  const auto yearText = Field(clockText, mark, kYearOffset, kYearLength);
  if (!date || !clock || !yearText) return std::nullopt;

  const bool sameDate = known_ && std::equal(date->begin(), date->end(), dateKey_.begin()) &&
                        std::equal(yearText->begin(), yearText->end(), dateKey_.begin() + kDateLength);
  if (!sameDate) {
    day_ = DayNamed(*date, *yearText);
    std::copy(yearText->begin(), yearText->end(), std::copy(date->begin(), date->end(), dateKey_.begin()));
    known_ = true;
  }
  const auto second = SecondOfDay(*clock);
  if (!day_ || !second) return std::nullopt;
  return *day_ * 86400 + *second;
}

}  // namespace korvan
