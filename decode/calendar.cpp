/*
 * Converts between UTC seconds, proleptic Gregorian dates and ISO 8601 text. DaysFromCivil and
 * CivilFromDays count years from March, so the leap day falls at the end of a year. DayOf floors
 * toward negative infinity, which keeps the time of day in 0..86399 for AppendIsoTime.
 * ParseIsoTime checks the text's shape with Number and ParseClock, and FromParts then rejects
 * dates and times outside their ranges.
 */
#include "decode/calendar.h"

#include <cstdio>

namespace korvan {
namespace {

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Decimal digits only.
std::optional<int> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Callers pass at most four digits, so the value cannot overflow an int.
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<UnixSeconds> FromParts(int year, int month, int day, int hour, int minute, int second) {
  // Number accepts only digits, so no part can be negative and only the upper bounds need
  // checking.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Integer division truncates toward zero, so a negative remainder steps one day back: -1 gives day
// -1, not day 0.
std::int64_t DayOf(UnixSeconds t) { return t / 86400 - (t % 86400 < 0 ? 1 : 0); }

bool ParseClock(std::string_view text, int& hour, int& minute, int& second) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  const auto h = Number(text.substr(0, 2)), m = Number(text.substr(3, 2)), s = Number(text.substr(6, 2));
  if (!h || !m || !s) return false;
  hour = *h;
  minute = *m;
  second = *s;
  return true;
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as months 11 and 12 of the previous year.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468=0.
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  // Shifts day 0 from 1970-01-01 to 0000-03-01, the start of a 146097-day era.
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

void AppendIsoTime(std::string& out, UnixSeconds t) {
  const std::int64_t days = DayOf(t);
  // Always between 0 and 86399, because DayOf rounds down.
  const std::int64_t rest = t - days * 86400;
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

std::string IsoDate(UnixSeconds t) { return IsoTime(t).substr(0, 10); }

std::optional<UnixSeconds> ParseIsoTime(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = Number(text.substr(0, 4)), month = Number(text.substr(5, 2)), day = Number(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    // "2027-05-03Z" loses its Z here, leaves ten characters and is rejected below.
    if (text.ends_with('Z')) text.remove_suffix(1);
    if (text.size() != 19 || text[10] != 'T' || !ParseClock(text.substr(11), hour, minute, second)) {
      return std::nullopt;
    }
  }
  return FromParts(*year, *month, *day, hour, minute, second);
}

}  // namespace korvan
