/*
 * Maps Windows-1252 bytes to Unicode. Only 0x80..0x9F need the table; every other byte is its own
 * code point. AppendCp1252AsUtf8 encodes each code point as one to three UTF-8 bytes.
 * Cp1252ToPrintableUtf8 turns control bytes into dots before that encoding.
 */
#include "decode/cp1252.h"

#include <array>

namespace korvan {
namespace {

// 0x80..0x9F are the only bytes that differ from Latin-1.
constexpr std::array<char16_t, 32> kHighControls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t Cp1252CodePoint(std::uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

void AppendCp1252AsUtf8(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    const char32_t cp = Cp1252CodePoint(byte);
    // Table entries are all below 0x10000, so three bytes is the most a character needs.
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else {
      // 0x80 maps to 0x20AC and is written as E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp1252ToPrintableUtf8(std::string_view bytes) {
  std::string clean(bytes);
  for (char& c : clean) {
    const char32_t cp = Cp1252CodePoint(static_cast<std::uint8_t>(c));
    // The test runs on the mapped code point, so 0x80 (euro sign) stays while the undefined 0x81
    // becomes a dot.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) c = '.';
  }
  return Cp1252ToUtf8(clean);
}

}  // namespace korvan
