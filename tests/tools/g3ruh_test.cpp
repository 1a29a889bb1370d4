#include "tools/g3ruh.h"

#include <gtest/gtest.h>

#include <random>

namespace korvan::g3ruh {
namespace {

TEST(Scrambler, ImpulseResponseFollowsTheTapsAt12And17) {
  // From a clear register, a single 1 comes back after 12 and 17 bits and then keeps echoing:
  // out[n] = in[n] ^ out[n-12] ^ out[n-17].
  Scrambler s;
  std::vector<std::uint8_t> out;
  for (int n = 0; n < 60; ++n) out.push_back(s.Next(n == 0 ? 1 : 0));
  for (int n = 0; n < 60; ++n) {
    const int expected = (n == 0 ? 1 : 0) ^ (n >= 12 ? out[static_cast<std::size_t>(n - 12)] : 0) ^
                         (n >= 17 ? out[static_cast<std::size_t>(n - 17)] : 0);
    EXPECT_EQ(out[static_cast<std::size_t>(n)], expected) << "bit " << n;
  }
  EXPECT_EQ(out[12], 1);
  EXPECT_EQ(out[17], 1);
  EXPECT_EQ(out[11], 0);
}

TEST(Scrambler, DescramblerRecoversTheBitsAndFallsIntoStepAfter17) {
  std::mt19937 random(12345);
  Scrambler scrambler;
  // The scrambler has been running before the receiver starts listening.
  for (int i = 0; i < 1000; ++i) scrambler.Next(static_cast<std::uint8_t>(random() & 1));

  Descrambler descrambler;
  std::vector<std::uint8_t> sent, received;
  for (int i = 0; i < 4000; ++i) {
    const auto bit = static_cast<std::uint8_t>(random() & 1);
    sent.push_back(bit);
    received.push_back(descrambler.Next(scrambler.Next(bit)));
  }
  EXPECT_TRUE(std::equal(sent.begin() + 17, sent.end(), received.begin() + 17));
}

TEST(Scrambler, BreaksUpLongRunsOfOneLevel) {
  // An idle line (all 1s after NRZI of flags would still toggle; a constant level is the worst case).
  Scrambler s;
  int longest = 0, run = 0;
  std::uint8_t previous = 2;
  for (int i = 0; i < 5000; ++i) {
    const std::uint8_t bit = s.Next(1);
    run = bit == previous ? run + 1 : 1;
    previous = bit;
    if (i > 17) longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 18);
}

}  // namespace
}  // namespace korvan::g3ruh
