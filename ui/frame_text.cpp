/*
 * Turns Windows-1252 bytes into a QString by converting them to UTF-8 first.
 */
#include "ui/frame_text.h"

#include <string>

#include "decode/cp1252.h"

namespace korvan::ui {

QString FrameText(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size() * 2);
  AppendCp1252AsUtf8(utf8, bytes);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace korvan::ui
