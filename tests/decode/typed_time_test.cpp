/*
 * Tests ParseTypedTime, which turns typed text into a UTC instant in whole seconds, a flag for
 * date-only input, and an error reason on failure. Accepted forms include a space or T separator,
 * optional seconds, Z, UTC or a numeric offset, and surrounding blanks. Each rejected form must
 * give a one-line reason naming what went wrong.
 */
#include "decode/typed_time.h"

#include <gtest/gtest.h>

namespace korvan {
namespace {

constexpr UnixSeconds k20270503T092000 = 1809336000;

TEST(TypedTime, AcceptsEveryFormAPersonTypes) {
  // A date alone reads as midnight UTC. Offsets are subtracted: 11:20+02:00 and 03:50-05:30 both
  // give 09:20, and 01:20+16:00 on 4 May falls back to 09:20 on 3 May.
  const struct {
    const char* text;
    UnixSeconds expected;
    bool dateOnly;
  } cases[] = {
      {"2027-05-03", k20270503T092000 - (9 * 3600 + 20 * 60), true},
      {"2027-05-03 09:20", k20270503T092000, false},
      {"2027-05-03 09:20:00", k20270503T092000, false},
      {"2027-05-03T09:20:00", k20270503T092000, false},
      {"2027-05-03T09:20:00Z", k20270503T092000, false},
      {"2027-05-03T09:20Z", k20270503T092000, false},
      {"2027-05-03 09:20 UTC", k20270503T092000, false},
      {"  2027-05-03   09:20:07  ", k20270503T092000 + 7, false},
      {"2027-05-03T11:20:00+02:00", k20270503T092000, false},
      {"2027-05-03 11:20+0200", k20270503T092000, false},
      {"2027-05-03 11:20 +02", k20270503T092000, false},
      {"2027-05-03T03:50:00-05:30", k20270503T092000, false},
      // An offset may carry the instant over a day's or a year's edge.
      {"2027-05-04T01:20:00+16:00", k20270503T092000, false},
      {"2028-02-29 23:59:59", 1835481599, false},
      {"0001-01-01", -62135596800, true},
      {"9999-12-31T23:59:59Z", 253402300799, false},
  };
  for (const auto& c : cases) {
    const TypedTime t = ParseTypedTime(c.text);
    // Printing t.error makes a wrongly rejected input show its reason.
    EXPECT_EQ(t.instant, std::optional<UnixSeconds>(c.expected)) << c.text << ": " << t.error;
    EXPECT_EQ(t.dateOnly, c.dateOnly) << c.text;
    EXPECT_TRUE(t.error.empty()) << c.text;
  }
}

TEST(TypedTime, RejectsAnythingElseWithItsReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not a date or time"},
      {"yesterday", "not a date or time"},
      {"03.05.2027", "not a date or time"},
      {"27-05-03", "not a date or time"},
      {"2027-5-3", "not a date or time"},
      {"20270503", "not a date or time"},
      {"2027-05-031", "not a date or time"},
      {"2027-05-03X09:20", "not a date or time"},
      {"2027-02-30", "there is no date 2027-02-30"},
      {"2027-13-01 09:20", "there is no date 2027-13-01"},
      {"2027-05-03 9:20", "not a time of day"},
      {"2027-05-03 09", "not a time of day"},
      {"2027-05-03T", "not a time of day"},
      {"2027-05-03 09:20:00:00", "not a time of day"},
      {"2027-05-03 09:200", "not a time of day"},
      {"2027-05-03 24:00", "there is no time of day 24:00:00"},
      {"2027-05-03 09:60", "there is no time of day 09:60:00"},
      {"2027-05-03 09:20:60", "there is no time of day"},
      {"2027-05-03 09:20:00.5", "whole seconds"},
      {"2027-05-03 09:20 CEST", "not a time zone: 'CEST'"},
      {"2027-05-03 09:20+2", "not a time zone"},
      {"2027-05-03 09:20+24:00", "not a time zone"},
      {"2027-05-03 09:20+02:60", "not a time zone"},
      {"2027-05-03 09:20+02:00Z", "not a time zone"},
      {"2027-05-03Z", "not a date or time"},
  };
  // Reasons are matched as substrings, so other wording may surround them. Second 60 is refused,
  // and a zone after a bare date counts as not a date or time.
  for (const auto& c : cases) {
    const TypedTime t = ParseTypedTime(c.text);
    EXPECT_FALSE(t.instant) << c.text;
    EXPECT_NE(t.error.find(c.reason), std::string::npos) << c.text << " got: " << t.error;
    EXPECT_EQ(t.error.find('\n'), std::string::npos) << c.text;
  }
}

}  // namespace
}  // namespace korvan
