#include "ui/common/frame_text.h"

#include <cstdint>

#include "decode/cp1252.h"

namespace korvan::ui {
namespace {

// Every character of the code page is in the Basic Multilingual Plane: one UTF-16 unit a byte.
QChar CharOf(char byte) { return QChar(static_cast<char16_t>(Cp1252CodePoint(static_cast<std::uint8_t>(byte)))); }

}  // namespace

QString FrameText(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char byte : bytes) *out++ = CharOf(byte);
  return text;
}

QString FrameLines(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* const begin = text.data();
  QChar* out = begin;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      *out++ = QLatin1Char('\n');
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      *out++ = CharOf(bytes[i]);
    }
  }
  text.truncate(out - begin);
  return text;
}

}  // namespace korvan::ui
