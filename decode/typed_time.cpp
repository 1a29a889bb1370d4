/*
 * Turns a typed instant into Unix seconds, or into a one-line reason it names none. Each helper
 * takes what it matches off the front of a string_view passed by reference, so ParseTypedTime
 * reads the date, then the time, seconds and zone in that order from one shrinking view. A date
 * alone gives its midnight UTC with dateOnly set.
 */
#include "decode/typed_time.h"

#include <cstdio>

namespace korvan {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly count digits at the front of text, taken off it.
std::optional<int> Digits(std::string_view& text, std::size_t count) {
  // On failure nothing is taken off, since the prefix is removed only after all count digits
  // match; "0527" with count 4 gives 527.
  if (text.size() < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return value;
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

void SkipSpaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

TypedTime Fail(std::string reason) { return {.instant = std::nullopt, .dateOnly = false, .error = std::move(reason)}; }

// The zone's offset east of UTC in seconds: "Z", "UTC", "+02:00", "+0200", "+02".
std::optional<int> Offset(std::string_view zone) {
  // Only these four spellings name UTC; anything else must be a signed offset.
  if (zone == "Z" || zone == "z" || zone == "UTC" || zone == "utc") return 0;
  if (zone.empty() || (zone.front() != '+' && zone.front() != '-')) return std::nullopt;
  const int sign = zone.front() == '-' ? -1 : 1;
  zone.remove_prefix(1);
  const auto hours = Digits(zone, 2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  if (!zone.empty()) {
    // The colon is optional, so "+02:00" and "+0200" both give 7200; after the hours only exactly
    // two more digits may follow.
    Take(zone, ':');
    const auto m = Digits(zone, 2);
    if (!m || !zone.empty()) return std::nullopt;
    minutes = *m;
  }
  // "-05:30" gives sign -1 and 5*3600 + 30*60, so -19800.
  if (*hours > 23 || minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + minutes * 60);
}

}  // namespace

TypedTime ParseTypedTime(std::string_view text) {
  SkipSpaces(text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // The trimmed text is copied for the error messages.
  const std::string shown(text);
  const std::string example = " (use 2027-05-03, 2027-05-03 09:20, 2027-05-03T09:20:00Z or 2027-05-03 09:20+02:00)";

  std::string_view rest = text;
  const auto year = Digits(rest, 4);
  const bool dashes = year && Take(rest, '-');
  const auto month = dashes ? Digits(rest, 2) : std::nullopt;
  const auto day = month && Take(rest, '-') ? Digits(rest, 2) : std::nullopt;
  // A digit right after the day, as in "2027-05-031", means the pattern did not fit.
  if (!day || (!rest.empty() && IsDigit(rest.front()))) {
    return Fail("not a date or time: '" + shown + "'" + example);
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
    // The first ten characters are the date part.
    return Fail("there is no date " + shown.substr(0, 10));
  }
  const UnixSeconds midnight = DaysFromCivil(*year, *month, *day) * 86400;
  if (rest.empty()) return {.instant = midnight, .dateOnly = true, .error = {}};

  // The time: after a 'T' or spaces, HH:MM or HH:MM:SS.
  if (!Take(rest, 'T') && !Take(rest, 't')) {
    // Only 'T' or a space or tab may separate the time from the date.
    if (rest.front() != ' ' && rest.front() != '\t') return Fail("not a date or time: '" + shown + "'" + example);
    SkipSpaces(rest);
  }
  const auto hour = Digits(rest, 2);
  const auto minute = hour && Take(rest, ':') ? Digits(rest, 2) : std::nullopt;
  if (!minute) return Fail("not a time of day after the date: '" + shown + "'" + example);
  std::optional<int> second = 0;
  // Seconds are optional and stay 0 without a second colon.
  if (Take(rest, ':')) second = Digits(rest, 2);
  if (!second || (!rest.empty() && (IsDigit(rest.front()) || rest.front() == ':'))) {
    return Fail("not a time of day after the date: '" + shown + "'" + example);
  }
  if (!rest.empty() && (rest.front() == '.' || rest.front() == ',')) {
    return Fail("times are whole seconds: '" + shown + "'");
  }
  if (*hour > 23 || *minute > 59 || *second > 59) {
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", *hour, *minute, *second);
    return Fail("there is no time of day " + std::string(clock) + " in '" + shown + "'");
  }
  SkipSpaces(rest);
  // No zone means UTC.
  const std::optional<int> offset = rest.empty() ? 0 : Offset(rest);
  if (!offset) return Fail("not a time zone: '" + std::string(rest) + "' (use Z, +02:00 or -0530)");
  // The offset is subtracted: "2027-05-03 09:20+02:00" is midnight + 33600 - 7200, which is 07:20
  // UTC.
  return {.instant = midnight + *hour * 3600 + *minute * 60 + *second - *offset, .dateOnly = false, .error = {}};
}

}  // namespace korvan
