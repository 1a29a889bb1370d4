/*
 * Tests FrameStore, which numbers records from 1 and is refilled by BeginPass followed by Next
 * calls. It also tests TelemetryFrame, whose values follow from its raw bytes through the
 * Conversions table. A later, shorter pass resets the count and overwrites only the first records.
 * Growth never relocates a record, so references returned by Next stay valid, even after the store
 * is moved.
 */
#include "decode/frame_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace korvan {
namespace {

// After the second pass FrameCount is 1, yet records 2 and 3 from the first pass are still
// readable through operator().
TEST(FrameStore, SecondShorterPassLeavesLaterRecordsInPlace) {
  FrameStore store;
  store.BeginPass();
  for (int i = 1; i <= 3; ++i) store.Next().raw[0] = static_cast<std::uint8_t>(i);
  store.BeginPass();
  store.Next().raw[0] = 10;
  EXPECT_EQ(store.FrameCount(), 1);
  EXPECT_EQ(store(1).raw[0], 10);
  EXPECT_EQ(store(2).raw[0], 2);
  EXPECT_EQ(store(3).raw[0], 3);
}

// Growing must not move records: a long log then needs the records' memory once, not twice.
TEST(FrameStore, GrowingNeverMovesStoredRecords) {
  FrameStore store;
  store.BeginPass();
  std::vector<const TelemetryFrame*> addresses;
  for (int i = 1; i <= 50000; ++i) {
    TelemetryFrame& record = store.Next();
    record.raw[2] = static_cast<std::uint8_t>(i % 251);
    addresses.push_back(&record);
  }
  // The i % 251 marker changes from record to record, so a record at the right address with the
  // wrong contents would still be caught.
  for (int n = 1; n <= 50000; ++n) {
    ASSERT_EQ(&store(n), addresses[static_cast<std::size_t>(n) - 1]) << "record " << n;
    ASSERT_EQ(store(n).raw[2], n % 251);
  }
  // Both 0 and one past the last record throw std::out_of_range, since numbering starts at 1.
  EXPECT_THROW(store(50001), std::out_of_range);
  EXPECT_THROW(store(0), std::out_of_range);

  // Handing the store on keeps every record where it was.
  FrameStore moved = std::move(store);
  EXPECT_EQ(moved.FrameCount(), 50000);
  EXPECT_EQ(&moved(25000), addresses[24999]);
  EXPECT_EQ(moved(50000).raw[2], 50000 % 251);
}

// Record 201 is the first one past two hundred; record 450 holds 450 % 256, that is 194.
TEST(FrameStore, GrowsPastTwoHundredRecords) {
  FrameStore store;
  store.BeginPass();
  for (int i = 1; i <= 450; ++i) store.Next().raw[1] = static_cast<std::uint8_t>(i % 256);
  EXPECT_EQ(store.FrameCount(), 450);
  EXPECT_EQ(store(201).raw[1], 201);
  EXPECT_EQ(store(450).raw[1], 450 % 256);
}

TEST(TelemetryFrame, ValuesAreTheTableValuesOfTheRawBytes) {
  const ConversionTable& table = Conversions();
  TelemetryFrame record;
  for (int raw = 0; raw < 256; ++raw) {
    // (raw + 7k) % 256 gives each channel a different byte, so over the outer loop every byte
    // value reaches every channel.
    for (std::size_t k = 0; k < kChannelCount; ++k) record.raw[k] = static_cast<std::uint8_t>((raw + 7 * k) % 256);
    for (std::size_t k = 0; k < kChannelCount; ++k) {
      ASSERT_EQ(record.values[k], table.Value(static_cast<int>(k), record.raw[k])) << "channel " << k << " raw " << raw;
    }
  }
  // A copy carries the same raw bytes and the same values.
  const TelemetryFrame copy = record;
  EXPECT_EQ(copy.raw, record.raw);
  EXPECT_EQ(copy.values[58], record.values[58]);
}

TEST(TelemetryFrame, ValuesCompareByValueNotByByte) {
  TelemetryFrame a, b;
  EXPECT_TRUE(a.values == b.values);
  // Channel 15 is 0.000037 A per count: counts 0 and 1 both round to 0.
  b.raw[15] = 1;
  ASSERT_NE(a.raw, b.raw);
  EXPECT_TRUE(a.values == b.values);
  b.raw[0] = 1;  // channel 0 changes by 0.09 kHz per count
  EXPECT_FALSE(a.values == b.values);
}

}  // namespace
}  // namespace korvan
