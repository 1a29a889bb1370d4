#pragma once
// AX.25 station addresses as text: call sign, then "-" and the SSID when it is not 0.

#include <cstdint>
#include <string>

namespace korvan {

class KissReader;

inline constexpr int kDestinationAddress = 2;  // first buffer position of each address field
inline constexpr int kSourceAddress = 9;
inline constexpr int kInformationField = 18;

// Reads positions first..first+6 whatever they hold (stale bytes included);
// a NUL in the call sign stays in the text.
std::string DecodeAddress(const KissReader& reader, int first);

inline constexpr int kAddressTextMax = 9;  // six characters, "-", two digits
// The same text written to out (at least kAddressTextMax bytes); returns its length.
// The decode pass uses this for every frame, so it must not allocate.
int WriteAddressText(const KissReader& reader, int first, char* out);

std::uint8_t ShiftRightOnce(std::uint8_t value);
std::uint8_t ShiftRightBits(std::uint8_t value, int count);
// Powers that overflow a byte wrap around; the address code asks only for 2^0..2^7.
std::uint8_t BytePower(std::uint8_t base, int exponent);

}  // namespace korvan
