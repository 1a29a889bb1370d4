#pragma once
// Calendar arithmetic on UTC instants, and their ISO 8601 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvan {

// Seconds since 1970-01-01T00:00:00Z.
using UnixSeconds = std::int64_t;

// A satellite time: an instant, or nothing when the time is unknown (no clock text yet, or one
// that names no instant). The one form of "unknown" wherever such a time is kept.
using SatelliteTime = std::optional<UnixSeconds>;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
// Days of month (1..12) in year.
int DaysInMonth(int year, int month);
// The day (days since 1970-01-01) an instant lies on; instants before 1970 too.
std::int64_t DayOf(UnixSeconds t);

// "HH:MM:SS" as its three numbers; false for anything else (the ranges are the caller's).
bool ParseClock(std::string_view text, int& hour, int& minute, int& second);

// "2027-05-03T09:12:45Z"
void AppendIsoTime(std::string& out, UnixSeconds t);
std::string IsoTime(UnixSeconds t);
// "2027-05-03"
std::string IsoDate(UnixSeconds t);

// "2027-05-03T09:12:45Z", "2027-05-03T09:12:45" or "2027-05-03" (midnight): nothing for
// anything else, or for a date that does not exist.
std::optional<UnixSeconds> ParseIsoTime(std::string_view text);

}  // namespace korvan
