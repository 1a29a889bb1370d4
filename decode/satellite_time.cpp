#include "decode/satellite_time.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace korvan {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by days since 1970-01-01 modulo 7: that day was a Thursday.
constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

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

std::optional<UnixSeconds> FromParts(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// "HH:MM:SS"
bool ParseClock(std::string_view text, int& hour, int& minute, int& second) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  const auto h = Number(text.substr(0, 2)), m = Number(text.substr(3, 2)), s = Number(text.substr(6, 2));
  if (!h || !m || !s) return false;
  hour = *h;
  minute = *m;
  second = *s;
  return true;
}

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<int>(z - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0);
}

namespace {

// The day "Www Mmm DD" and "YYYY" name, in days since 1970-01-01; nothing when it is no date
// or its weekday is another date's. The day may be blank-padded ("May  3").
std::optional<std::int64_t> DayOf(std::string_view date, std::string_view yearText) {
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

std::optional<UnixSeconds> ParseSatelliteTime(std::string_view clockText) {
  SatelliteClock clock;
  return clock.Parse(clockText, clockText.find(kTimeMark));
}

std::optional<UnixSeconds> SatelliteClock::Parse(std::string_view clockText, std::size_t mark) {
  if (mark == std::string_view::npos) return std::nullopt;
  const auto date = Field(clockText, mark, kDateOffset, kDateLength);
  const auto clock = Field(clockText, mark, kClockOffset, kClockLength);
  const auto yearText = Field(clockText, mark, kYearOffset, kYearLength);
  if (!date || !clock || !yearText) return std::nullopt;

  const bool sameDate = known_ && std::equal(date->begin(), date->end(), dateKey_.begin()) &&
                        std::equal(yearText->begin(), yearText->end(), dateKey_.begin() + kDateLength);
  if (!sameDate) {
    day_ = DayOf(*date, *yearText);
    std::copy(yearText->begin(), yearText->end(), std::copy(date->begin(), date->end(), dateKey_.begin()));
    known_ = true;
  }
  const auto second = SecondOfDay(*clock);
  if (!day_ || !second) return std::nullopt;
  return *day_ * 86400 + *second;
}

void AppendIsoTime(std::string& out, UnixSeconds t) {
  std::int64_t days = t / 86400;
  std::int64_t rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  char text[40];
  const int n =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day,
                    static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  out.append(text, static_cast<std::size_t>(n));
}

std::string IsoTime(UnixSeconds t) {
  std::string out;
  AppendIsoTime(out, t);
  return out;
}

std::optional<UnixSeconds> ParseIsoTime(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = Number(text.substr(0, 4)), month = Number(text.substr(5, 2)), day = Number(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    if (text.ends_with('Z')) text.remove_suffix(1);
    if (text.size() != 19 || text[10] != 'T' || !ParseClock(text.substr(11), hour, minute, second)) {
      return std::nullopt;
    }
  }
  return FromParts(*year, *month, *day, hour, minute, second);
}

}  // namespace korvan
