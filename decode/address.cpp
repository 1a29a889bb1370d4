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
  const std::string_view view = reader.Text(first, first + 7);
  if (view.size() == 8) {
    // All six call-sign bytes shifted at once: masking bit 7 of every byte drops the bit
    // a neighbour shifted in, whatever the byte order, so each byte is just value >> 1.
    std::uint64_t word;
    std::memcpy(&word, view.data(), 8);
    word = (word >> 1) & 0x7F7F7F7F7F7F7F7FULL;
    std::memcpy(out, &word, 6);
  } else {  // near the buffer's end, one byte at a time (zeros beyond it)
    for (int i = 0; i < 6; ++i) out[i] = static_cast<char>(ShiftRightBits(reader.FrameBuffer(first + i), 1));
  }

  // Only blanks are trimmed; other characters, NUL included, stay. Leading blanks
  // are rare, so the call sign is written in place and moved only for them.
  int begin = 0, end = 6;
  while (end > 0 && out[end - 1] == ' ') --end;
  while (begin < end && out[begin] == ' ') ++begin;
  if (begin > 0) std::memmove(out, out + begin, static_cast<std::size_t>(end - begin));
  int length = end - begin;

  const int ssid = (reader.FrameBuffer(first + 6) & 0x1E) / 2;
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
