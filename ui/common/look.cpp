/*
 * Builds the fonts, icon and greys both windows share; BoldFont starts from UiFont, so bold texts
 * keep its family and sans-serif fallback.
 */
#include "ui/common/look.h"

namespace korvan::ui {

QFont UiFont() {
  QFont font(QString::fromLatin1(kUiFontFamily));
  // Lets font matching pick another sans serif when the family is missing.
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

QIcon AppIcon() {
  // PNG renders of packaging/icons/korvan-telemetry.svg, so no SVG image plugin is needed.
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/korvan-telemetry-48.png"), QSize(48, 48));
  icon.addFile(QStringLiteral(":/icons/korvan-telemetry-128.png"), QSize(128, 128));
  return icon;
}

// darker(107) divides the button colour's brightness by 1.07: a value of 240 becomes about 224.
QColor ScrollBarGrey(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Button).darker(107); }

QColor GreyText(const QPalette& palette) { return palette.color(QPalette::Disabled, QPalette::WindowText); }

}  // namespace korvan::ui
