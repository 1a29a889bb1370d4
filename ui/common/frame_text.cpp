#include "ui/common/frame_text.h"

#include <cstdint>

#include "decode/cp1252.h"

namespace korvan::ui {
namespace {

// Every character of the code page is in the Basic Multilingual Plane: one UTF-16 unit a byte.
// Bytes outside 0x80..0x9F are their own code point; only those few need the code page's table.
// A pass's bulletins are millions of characters, so the common case is decided here, inline.
QChar CharOf(char byte) {
  const auto b = static_cast<std::uint8_t>(byte);
  if (b < 0x80 || b > 0x9F) return QChar(static_cast<char16_t>(b));
  return QChar(static_cast<char16_t>(Cp1252CodePoint(b)));
}

}  // namespace

QString FrameText(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char byte : bytes) *out++ = CharOf(byte);
  return text;
}

}  // namespace korvan::ui
