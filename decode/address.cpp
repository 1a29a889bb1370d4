#include "decode/address.h"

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

std::string DecodeAddress(const KissReader& reader, int first) {
  std::string text;
  text.reserve(9);
  for (int q = first; q <= first + 5; ++q) text.push_back(static_cast<char>(ShiftRightBits(reader.FrameBuffer(q), 1)));

  // Only blanks are trimmed; other characters, NUL included, stay.
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) {
    text.clear();
  } else {
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, begin);
  }

  const int ssid = (reader.FrameBuffer(first + 6) & 0x1E) / 2;
  if (ssid > 0) {
    text.push_back('-');
    text += std::to_string(ssid);
  }
  return text;
}

}  // namespace korvan
