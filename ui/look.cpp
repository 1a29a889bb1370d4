/*
 * Builds the shared look: a sans-serif interface font, a bold copy of it at any size, a scroll-bar
 * grey slightly darker than the active button colour, and the disabled text colour.
 */
#include "ui/look.h"

namespace korvan::ui {

QFont UiFont() {
  QFont font(QString::fromLatin1(kUiFontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(kUiPointSize);
  return font;
}

QFont BoldFont(double pointSize) {
  QFont font = UiFont();
  font.setPointSizeF(pointSize);
  font.setBold(true);
  return font;
}

QColor ScrollBarGrey(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Button).darker(107); }

QColor GreyText(const QPalette& palette) { return palette.color(QPalette::Disabled, QPalette::WindowText); }

}  // namespace korvan::ui
