#pragma once
// The 9600 bd scrambler (polynomial x^17 + x^12 + 1, self-synchronising) and its inverse. The
// scrambler works on the NRZI line bits, so that long runs of one level still carry clock edges.

#include <cstdint>
#include <vector>

namespace korvan::g3ruh {

class Scrambler {
 public:
  std::uint8_t Next(std::uint8_t bit);
  void Apply(std::vector<std::uint8_t>& bits);

 private:
  std::uint32_t state_ = 0;  // the last 17 bits sent, newest in bit 0
};

// What a receiver runs: it falls into step with any scrambler after 17 bits.
class Descrambler {
 public:
  std::uint8_t Next(std::uint8_t bit);

 private:
  std::uint32_t state_ = 0;  // the last 17 bits received, newest in bit 0
};

}  // namespace korvan::g3ruh
