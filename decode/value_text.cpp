#include "decode/value_text.h"

#include <charconv>

namespace korvan {

std::size_t WriteValueText(float value, char* out) {
  if (value == 0.0f) value = 0.0f;  // folds -0 into 0
  // to_chars ignores the locale; "general" with precision 7 drops trailing zeros.
  const auto result = std::to_chars(out, out + 32, value, std::chars_format::general, 7);
  return static_cast<std::size_t>(result.ptr - out);
}

std::string ValueText(float value) {
  char buffer[32];
  return std::string(buffer, WriteValueText(value, buffer));
}

}  // namespace korvan
