#pragma once
// AX.25 station addresses as text: call sign, then "-" and the SSID when it is not 0.

#include <cstdint>
#include <cstring>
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
int WriteAddressText(const KissReader& reader, int first, char* out);

// The text of the seven address bytes at field, which must have eight readable bytes; out as
// above. Inline: the decode pass writes one or two of these for every frame.
inline int WriteFieldText(const std::uint8_t* field, char* out) {
  // All six call-sign bytes shifted at once: masking bit 7 of every byte drops the bit
  // a neighbour shifted in, whatever the byte order, so each byte is just value >> 1.
  std::uint64_t word;
  std::memcpy(&word, field, 8);
  word = (word >> 1) & 0x7F7F7F7F7F7F7F7FULL;
  std::memcpy(out, &word, 6);

  // Only blanks are trimmed; other characters, NUL included, stay. Leading blanks
  // are rare, so the call sign is written in place and moved only for them.
  int begin = 0, end = 6;
  while (end > 0 && out[end - 1] == ' ') --end;
  while (begin < end && out[begin] == ' ') ++begin;
  if (begin > 0) std::memmove(out, out + begin, static_cast<std::size_t>(end - begin));
  int length = end - begin;

  const int ssid = (field[6] & 0x1E) >> 1;
  if (ssid > 0) {
    out[length++] = '-';
    if (ssid >= 10) out[length++] = '1';
    out[length++] = static_cast<char>('0' + (ssid >= 10 ? ssid - 10 : ssid));
  }
  return length;
}

std::uint8_t ShiftRightOnce(std::uint8_t value);
std::uint8_t ShiftRightBits(std::uint8_t value, int count);
// Powers that overflow a byte wrap around; the address code asks only for 2^0..2^7.
std::uint8_t BytePower(std::uint8_t base, int exponent);

}  // namespace korvan
