/*
 * Checks that InitChannels rewrites every entry, including a stale name, pads each name to 19
 * characters, and leaves the unit empty exactly for the seven raw-count channels, with spot checks
 * of names and of units such as the degree sign kept as the single byte 0xB0 before C.
 */
#include "decode/channels.h"

#include <gtest/gtest.h>

#include <set>

namespace korvan {
namespace {

TEST(Channels, NamesArePaddedToNineteenAndUnitsMatchTheTable) {
  ChannelTable channels;
  channels[5].name = "garbage";
  InitChannels(channels);
  const std::set<int> countChannels{1, 3, 5, 7, 9, 14, 34};
  for (int k = 0; k < kChannelCount; ++k) {
    EXPECT_EQ(channels[k].name.size(), 19u) << k;
    EXPECT_EQ(channels[k].unit.empty(), countChannels.count(k) == 1) << k;
  }
  EXPECT_EQ(channels[0].name, "RX D DISC          ");
  EXPECT_EQ(channels[36].name, "+8.5V Load Current ");
  EXPECT_EQ(channels[58].name, "S Band TX Output   ");
  EXPECT_EQ(channels[20].unit,
            "\xB0"
            "C");
  EXPECT_EQ(channels[57].unit,
            "\xB0"
            "C");
  EXPECT_EQ(channels[50].unit, "W");
  EXPECT_EQ(channels[0].unit, "kHz");
}

}  // namespace
}  // namespace korvan
