#include "decode/cp1252.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvan {
namespace {

struct ByteCase {
  std::uint8_t byte;
  std::string utf8;
};

TEST(Cp1252, MapsBytesToTheirCharacters) {
  const ByteCase cases[] = {
      {0x00, std::string(1, '\0')},  // frame text keeps its NULs
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xE2\x82\xAC"},  // euro sign
      {0x81, "\xC2\x81"},      // the five undefined bytes keep their number
      {0x8D, "\xC2\x8D"},
      {0x8F, "\xC2\x8F"},
      {0x90, "\xC2\x90"},
      {0x9D, "\xC2\x9D"},
      {0x92, "\xE2\x80\x99"},  // right single quote
      {0x9F, "\xC5\xB8"},      // Y with diaeresis
      {0xA0, "\xC2\xA0"},
      {0xB0, "\xC2\xB0"},  // degree sign of the unit bytes
      {0xFF, "\xC3\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8) << "byte " << int{c.byte};
  }
}

// Decodes one UTF-8 sequence strictly; returns the code point or -1.
long DecodeOne(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  const auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && cont(1)) {
    const long cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return cp >= 0x80 ? cp : -1;
  }
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    const long cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return cp >= 0x800 ? cp : -1;
  }
  return -1;
}

TEST(Cp1252, EveryByteIsOneDistinctWellFormedCharacter) {
  std::set<long> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const auto u = static_cast<std::uint8_t>(byte);
    const long cp = DecodeOne(Cp1252ToUtf8(std::string(1, static_cast<char>(u))));
    ASSERT_NE(cp, -1) << "byte " << byte;
    EXPECT_EQ(cp, static_cast<long>(Cp1252CodePoint(u))) << "byte " << byte;
    if (byte < 0x80 || byte >= 0xA0) {
      EXPECT_EQ(cp, byte) << "Latin-1 range";
    }
    seen.insert(cp);
  }
  EXPECT_EQ(seen.size(), 256u);  // no two bytes share a character
}

TEST(Cp1252, AppendsWholeTextsInOrder) {
  std::string out = "x=";
  AppendCp1252AsUtf8(out,
                     "12\xB0"
                     "C \x93ok\x94");
  EXPECT_EQ(out,
            "x=12\xC2\xB0"
            "C \xE2\x80\x9Cok\xE2\x80\x9D");
}

}  // namespace
}  // namespace korvan
