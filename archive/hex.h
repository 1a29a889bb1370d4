#pragma once
// Bytes as lower-case hexadecimal text: digests, and bytea's hex input on a shared server.

#include <string>
#include <string_view>

namespace korvan::archive {

inline void AppendHex(std::string& text, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    text += kHex[static_cast<unsigned char>(c) >> 4];
    text += kHex[static_cast<unsigned char>(c) & 15];
  }
}

}  // namespace korvan::archive
