#include "decode/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvan {
namespace {

// A buffer grown one element at a time passes from the ordinary heap to mapped huge pages and
// back (shrinking), each time handed back the way it was taken, and keeps what it holds; from
// 1 MiB on it starts on a 2 MiB boundary.
TEST(HugePageAllocator, GrowingAndShrinkingKeepsTheContentsAndTheBoundary) {
  std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> values;
  constexpr std::uint32_t kCount = (std::size_t{5} << 20) / sizeof(std::uint32_t);  // 5 MiB
  for (std::uint32_t i = 0; i < kCount; ++i) {
    values.push_back(i * 2654435761u);
    const bool mapped = values.capacity() * sizeof(std::uint32_t) >= HugePageAllocator<std::uint32_t>::kWorthIt;
    if (mapped) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageBytes, 0u);
    }
  }
  for (std::uint32_t i = 0; i < kCount; i += 4099) ASSERT_EQ(values[i], i * 2654435761u);
  values.resize(1000);
  values.shrink_to_fit();  // back into the ordinary heap
  EXPECT_LT(values.capacity() * sizeof(std::uint32_t), HugePageAllocator<std::uint32_t>::kWorthIt);
  for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i * 2654435761u);
}

}  // namespace
}  // namespace korvan
