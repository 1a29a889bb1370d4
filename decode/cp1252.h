#pragma once
// Frame bytes as characters: the 8-bit code page (Windows-1252) mapped to Unicode.
// Shared by every place that shows or exports frame text (window, CSV), so there is one mapping.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

// The code point of one byte. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control code with the same number.
char32_t Cp1252CodePoint(std::uint8_t byte);

// Appends bytes as UTF-8 to out; every byte maps to exactly one character (NUL included).
void AppendCp1252AsUtf8(std::string& out, std::string_view bytes);

inline std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  AppendCp1252AsUtf8(out, bytes);
  return out;
}

// As Cp1252ToUtf8, but every control character (C0, DEL and the C1 codes of the five
// undefined bytes) becomes "." first: for terminals and plain-text exports.
std::string Cp1252ToPrintableUtf8(std::string_view bytes);

}  // namespace korvan
