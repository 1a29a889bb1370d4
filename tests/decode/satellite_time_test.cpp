#include "decode/satellite_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decode/decode_pass.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

namespace enc = encoder;

constexpr UnixSeconds k20270503T091245 = 1809335565;

TEST(SatelliteTime, ClockTextsGoodAndBad) {
  const std::string usual = enc::ClockText("OBC uptime 0000123 s. ", "Mon May 03", "09:12:45", "2027") + " UTC";
  const struct {
    const char* name;
    std::string text;
    std::optional<UnixSeconds> expected;
  } cases[] = {
      {"as the satellite sends it", usual, k20270503T091245},
      {"nothing before Time is", "Time is Mon May 03 09:12:45 2027", k20270503T091245},
      {"day padded with a blank", "Time is Mon May  3 09:12:45 2027", k20270503T091245},
      {"leap day", "Time is Tue Feb 29 23:59:59 2028", 1835481599},
      {"first second of a year", "Time is Fri Jan 01 00:00:00 2027", 1798761600},
      {"the epoch", "Time is Thu Jan 01 00:00:00 1970", 0},
      {"no Time is", "Tiem is Mon May 03 09:12:45 2027", std::nullopt},
      {"empty", "", std::nullopt},
      {"cut before the year", "Time is Mon May 03 09:12:45 20", std::nullopt},
      {"garbage", "Time is \x01\x02\x03 May 03 09:12:45 2027", std::nullopt},
      {"30 February", "Time is Tue Feb 30 09:12:45 2027", std::nullopt},
      {"29 February of a common year", "Time is Mon Feb 29 09:12:45 2027", std::nullopt},
      {"day zero", "Time is Sat May 00 09:12:45 2027", std::nullopt},
      {"hour 24", "Time is Mon May 03 24:00:00 2027", std::nullopt},
      {"minute 60", "Time is Mon May 03 09:60:45 2027", std::nullopt},
      {"month in lower case", "Time is Mon may 03 09:12:45 2027", std::nullopt},
      {"weekday of another date", "Time is Tue May 03 09:12:45 2027", std::nullopt},
      {"sign in the year", "Time is Mon May 03 09:12:45 -027", std::nullopt},
      {"colon missing", "Time is Mon May 03 09.12:45 2027", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSatelliteTime(c.text), c.expected) << c.name;
  }
}

TEST(SatelliteTime, FieldsAreCutAtTheNamedOffsetsOfTheFirstMark) {
  // A second "Time is" later in the text is ignored, as it is for the date and time fields.
  const std::string text = "Time is Mon May 03 09:12:45 2027 Time is Tue May 04 00:00:00 2027";
  EXPECT_EQ(ParseSatelliteTime(text), k20270503T091245);
  EXPECT_EQ(text.substr(kDateOffset, kDateLength), "Mon May 03");
  EXPECT_EQ(text.substr(kClockOffset, kClockLength), "09:12:45");
  EXPECT_EQ(text.substr(kYearOffset, kYearLength), "2027");
}

// A pass's clock reuses the day of the date it read last: each text must still give what it
// gives on its own, when only the clock, only the year or only the weekday changes, and
// after a text that names nothing.
TEST(SatelliteTime, ClockOfAPassGivesWhatEachTextGivesAlone) {
  constexpr UnixSeconds k = k20270503T091245;
  const struct {
    const char* text;
    std::optional<UnixSeconds> expected;
  } sequence[] = {
      {"Time is Mon May 03 09:12:45 2027", k},
      {"Time is Mon May 03 09:12:46 2027", k + 1},
      {"Time is Mon May 03 24:00:00 2027", std::nullopt},  // a bad clock on a good date
      {"Time is Mon May 03 09:12:47 2027", k + 2},
      {"Time is Mon May 03 09:12:47 2028", std::nullopt},  // 3 May 2028 is a Wednesday
      {"Time is Wed May 03 09:12:47 2028", k + 2 + 366 * 86400},
      {"Time is Tue May 03 09:12:48 2028", std::nullopt},  // the weekday of another date
      {"Time is Tue May 03 09:12:49 2028", std::nullopt},
      {"OBC up Time is Wed May 03 09:12:50 2028", k + 5 + 366 * 86400},  // the mark elsewhere
      {"no mark at all", std::nullopt},
      {"Time is Mon May 03 09:12:", std::nullopt},  // cut before the year
      {"Time is Mon May 03 09:12:45 2027", k},
      {"Time is Tue May 04 00:00:00 2027", k + 86400 - (9 * 3600 + 12 * 60 + 45)},
  };
  SatelliteClock clock;
  for (const auto& c : sequence) {
    const std::string_view text = c.text;
    EXPECT_EQ(clock.Parse(text, text.find(kTimeMark)), c.expected) << c.text;
    EXPECT_EQ(ParseSatelliteTime(text), c.expected) << c.text;
  }
}

TEST(SatelliteTime, EveryRecordCarriesItsLatestClockOrNothing) {
  std::array<std::uint8_t, kChannelCount> raw{};
  const std::string log = enc::TelemetryFrame(raw) +                                // before any clock
                          enc::TimeFrame("Time is Mon May 03 09:12:45 2027 UTC") +  //
                          enc::TelemetryFrame(raw) +                                //
                          enc::TimeFrame("Time is Tue Feb 30 09:13:15 2027 UTC") +  // no such day
                          enc::TelemetryFrame(raw) +                                //
                          enc::TimeFrame("Time is Mon May 03 09:13:45 2027 UTC") +  //
                          enc::TelemetryFrame(raw);
  DecoderState state;
  QuietDisplay display;
  DecodePass pass(state, display, nullptr);
  pass.Begin("unused.kss");
  pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(log.data()), log.size()));
  pass.Finish();
  ASSERT_EQ(state.Frames.FrameCount(), 4);
  EXPECT_EQ(state.Frames(1).satelliteTime, std::nullopt);
  EXPECT_EQ(state.Frames(2).satelliteTime, k20270503T091245);
  EXPECT_EQ(state.Frames(3).satelliteTime, std::nullopt);
  EXPECT_EQ(state.Frames(3).time, "09:13:15");  // the time text stays as it always was
  EXPECT_EQ(state.Frames(4).satelliteTime, k20270503T091245 + 60);
}

}  // namespace
}  // namespace korvan
