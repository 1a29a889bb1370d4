#include "cli/forwarder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvan::cli {
namespace {

TEST(ForwardPlace, LocatorsAndPositionsGiveTheStationsPlace) {
  const struct {
    const char* text;
    bool locator;
    double latitude, longitude;  // NaN: refused
  } cases[] = {
      {"JO62", true, 52.5, 13.0},
      {"JO62qm", true, 52.520833, 13.375},
      {"jo62QM", true, 52.520833, 13.375},
      {"JO62qm55", true, 52.522917, 13.379167},
      {"AA00aa", true, -89.979167, -179.958333},
      {"RR99xx", true, 89.979167, 179.958333},
      {"JO6", true, NAN, 0},
      {"SO62", true, NAN, 0},
      {"JO62qz", true, NAN, 0},
      {"52.52,13.40", false, 52.52, 13.40},
      {"-33.9,-70.5", false, -33.9, -70.5},
      {"91,0", false, NAN, 0},
      {"52.52", false, NAN, 0},
      {"52.52,east", false, NAN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<StationPosition> place = c.locator ? ParseLocator(c.text, error) : ParsePosition(c.text, error);
    if (std::isnan(c.latitude)) {
      EXPECT_FALSE(place.has_value());
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(place.has_value()) << error;
    EXPECT_NEAR(place->latitude, c.latitude, 1e-5);
    EXPECT_NEAR(place->longitude, c.longitude, 1e-5);
  }
}

TEST(DownlinkShareForm, NamesEveryFieldTheConventionAsksFor) {
  const ForwardStation station{"DL1/ABC", {52.52, -13.4}, 12345};
  EXPECT_EQ(DownlinkShareForm(station, 1'797'000'000'123, std::string("\x96\x00\xFF", 3)),
            "noradID=12345&source=DL1%2FABC&timestamp=2026-12-11T14%3A40%3A00.123Z&frame=9600FF&locator=longLat"
            "&longitude=13.4000W&latitude=52.5200N");
}

}  // namespace
}  // namespace korvan::cli
