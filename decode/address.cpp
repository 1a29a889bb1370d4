/*
 * Turns the seven bytes of an AX.25 address field held by a KissReader into text through
 * WriteFieldText. WriteAddressText reads the field straight from the reader's buffer when eight
 * bytes are available there, and otherwise copies it out byte by byte. DecodeAddress wraps that
 * result in a string.
 */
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
  // The eighth byte is read only by WriteFieldText's 8-byte load. The fast path needs it to lie
  // inside the view.
  if (first >= 1 && view.size() == 8) return WriteFieldText(reinterpret_cast<const std::uint8_t*>(view.data()), out);
  // Near or outside the buffer's ends: one byte at a time, zeros beyond it.
  std::uint8_t field[8] = {};
  // field[7] stays zero, which gives the 8-byte load a readable byte.
  for (int i = 0; i < 7; ++i) field[i] = reader.FrameBuffer(first + i);
  return WriteFieldText(field, out);
}

std::string DecodeAddress(const KissReader& reader, int first) {
  char text[kAddressTextMax];
  return std::string(text, static_cast<std::size_t>(WriteAddressText(reader, first, text)));
}

}  // namespace korvan
