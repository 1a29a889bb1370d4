/*
 * Scrambler and Descrambler share one tap function and a 17-bit mask. The scrambler shifts in each
 * bit it sends, the descrambler each bit it receives, so after 17 bits their states agree.
 */
#include "tools/g3ruh.h"

namespace korvan::g3ruh {
namespace {
constexpr std::uint32_t kMask = (1u << 17) - 1;
// The bits sent 12 and 17 steps earlier.
std::uint8_t Taps(std::uint32_t state) { return static_cast<std::uint8_t>(((state >> 11) ^ (state >> 16)) & 1); }
}  // namespace

std::uint8_t Scrambler::Next(std::uint8_t bit) {
  const auto out = static_cast<std::uint8_t>((bit ^ Taps(state_)) & 1);
  state_ = ((state_ << 1) | out) & kMask;
  return out;
}

void Scrambler::Apply(std::vector<std::uint8_t>& bits) {
  for (std::uint8_t& bit : bits) bit = Next(bit);
}

std::uint8_t Descrambler::Next(std::uint8_t bit) {
  const auto out = static_cast<std::uint8_t>((bit ^ Taps(state_)) & 1);
  state_ = ((state_ << 1) | (bit & 1)) & kMask;
  return out;
}

}  // namespace korvan::g3ruh
