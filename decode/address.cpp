#include "decode/address.h"

#include <cstring>

#include "decode/kiss_reader.h"

namespace korvan {

std::uint8_t BytePower(std::uint8_t base, int exponent) {
  std::uint8_t result = 1;
  for (int i = 0; i < exponent; ++i) result = static_cast<std::uint8_t>(result * base);
  return result;
}

std::uint8_t ShiftRightOnce(std::uint8_t value) { return static_cast<std::uint8_t>(value >> 1); }

std::uint8_t ShiftRightBits(std::uint8_t value, int count) {
  for (int i = 0; i < count; ++i) value = ShiftRightOnce(value);
  return value;
}

int WriteAddressText(const KissReader& reader, int first, char* out) {
  // One view of the seven bytes instead of a bounds-checked read per byte.
  const std::string_view bytes = reader.Text(first, first + 6);
  const auto byteAt = [&](int i) {
    return bytes.size() == 7 ? static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)])
                             : reader.FrameBuffer(first + i);
  };
  for (int i = 0; i < 6; ++i) out[i] = static_cast<char>(ShiftRightBits(byteAt(i), 1));

  // Only blanks are trimmed; other characters, NUL included, stay. Leading blanks
  // are rare, so the call sign is written in place and moved only for them.
  int begin = 0, end = 6;
  while (begin < end && out[begin] == ' ') ++begin;
  while (end > begin && out[end - 1] == ' ') --end;
  if (begin > 0) std::memmove(out, out + begin, static_cast<std::size_t>(end - begin));
  int length = end - begin;

  const int ssid = (byteAt(6) & 0x1E) / 2;
  if (ssid > 0) {
    out[length++] = '-';
    if (ssid >= 10) out[length++] = '1';
    out[length++] = static_cast<char>('0' + ssid % 10);
  }
  return length;
}

std::string DecodeAddress(const KissReader& reader, int first) {
  char text[kAddressTextMax];
  return std::string(text, static_cast<std::size_t>(WriteAddressText(reader, first, text)));
}

}  // namespace korvan
