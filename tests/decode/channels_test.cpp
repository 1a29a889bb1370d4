#include "decode/channels.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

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

TEST(FrameStore, SecondShorterPassLeavesLaterRecordsInPlace) {
  FrameStore store;
  store.BeginPass();
  for (int i = 1; i <= 3; ++i) store.Next().values[0] = static_cast<float>(i);
  store.BeginPass();
  store.Next().values[0] = 10;
  EXPECT_EQ(store.FrameCount(), 1);
  EXPECT_EQ(store(1).values[0], 10);
  EXPECT_EQ(store(2).values[0], 2);
  EXPECT_EQ(store(3).values[0], 3);
}

// Growing must not move records: a long log then needs the records' memory once, not twice.
TEST(FrameStore, GrowingNeverMovesStoredRecords) {
  FrameStore store;
  store.BeginPass();
  std::vector<const TelemetryFrame*> addresses;
  for (int i = 1; i <= 5000; ++i) {
    TelemetryFrame& record = store.Next();
    record.values[2] = static_cast<float>(i);
    addresses.push_back(&record);
  }
  for (int n = 1; n <= 5000; ++n) {
    ASSERT_EQ(&store(n), addresses[static_cast<std::size_t>(n) - 1]) << "record " << n;
    ASSERT_EQ(store(n).values[2], static_cast<float>(n));
  }
  EXPECT_THROW(store(5001), std::out_of_range);
  EXPECT_THROW(store(0), std::out_of_range);

  FrameStore copy = store;  // a copy holds records of its own
  copy(1025).values[2] = -1;
  EXPECT_EQ(copy.FrameCount(), 5000);
  EXPECT_EQ(copy(5000).values[2], 5000);
  EXPECT_EQ(store(1025).values[2], 1025);
}

TEST(FrameStore, GrowsPastTwoHundredRecords) {
  FrameStore store;
  store.BeginPass();
  for (int i = 1; i <= 450; ++i) store.Next().values[1] = static_cast<float>(i % 256);
  EXPECT_EQ(store.FrameCount(), 450);
  EXPECT_EQ(store(201).values[1], 201);
  EXPECT_EQ(store(450).values[1], 450 % 256);
}

}  // namespace
}  // namespace korvan
