/*
 * Checks the UTC calendar helpers on fixed instants. IsoTime prints seconds since 1970 with a
 * trailing Z. ParseIsoTime accepts a T-separated date and time with or without Z, or a bare date,
 * and gives nullopt for anything else. DayOf counts whole days with floor division, so instants
 * before 1970 fall on negative days.
 */
#include "decode/calendar.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvan {
namespace {

constexpr UnixSeconds k20270503T091245 = 1809335565;

TEST(IsoTime, FormatsAndParsesUtcInstants) {
  EXPECT_EQ(IsoTime(k20270503T091245), "2027-05-03T09:12:45Z");
  EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoTime(1835481599), "2028-02-29T23:59:59Z");
  const struct {
    const char* text;
    std::optional<UnixSeconds> expected;
  } cases[] = {
      {"2027-05-03T09:12:45Z", k20270503T091245},
      {"2027-05-03T09:12:45", k20270503T091245},
      {"2027-05-03", k20270503T091245 - (9 * 3600 + 12 * 60 + 45)},
      {"2027-02-30", std::nullopt},
      {"2027-05-03 09:12:45", std::nullopt},
      {"2027-05-03T09:12", std::nullopt},
      {"03.05.2027", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIsoTime(c.text), c.expected) << c.text;
}

TEST(DayOf, CountsWholeDaysFrom1970) {
  EXPECT_EQ(DayOf(k20270503T091245), 20941);
  EXPECT_EQ(DayOf(DaysFromCivil(2027, 5, 3) * 86400 + 86399), 20941);
  EXPECT_EQ(DayOf(DaysFromCivil(2027, 5, 3) * 86400 - 1), 20940);
  EXPECT_EQ(DayOf(-1), -1);  // the last second of 1969
  // Exactly -86400 is the first second of day -1, so the floor also holds on the day boundary.
  EXPECT_EQ(DayOf(-86400), -1);
  EXPECT_EQ(IsoDate(k20270503T091245), "2027-05-03");
}

}  // namespace
}  // namespace korvan
