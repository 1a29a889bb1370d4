#pragma once
// Fonts and colours the two windows share.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

namespace korvan::ui {

// The layout was drawn for an 8.25 pt sans serif that this system lacks; Liberation Sans
// has nearly the same metrics, so the twips positions still fit the texts.
inline constexpr char kUiFontFamily[] = "Liberation Sans";
inline constexpr double kUiPointSize = 8.25;
inline constexpr double kCaptionPointSize = 9.75;

QFont UiFont();
// The program's icon (a satellite over a telemetry trace), for every window of ours.
QIcon AppIcon();
QFont BoldFont(double pointSize = kUiPointSize);

inline const QColor kWhite{255, 255, 255};
inline const QColor kPaleYellow{255, 255, 192};
inline const QColor kDarkBlue{0, 0, 192};

// Qt has no role for the scroll-bar colour: this is the grey the style fills a scroll
// bar's groove with.
QColor ScrollBarGrey(const QPalette& palette);
// Text that is shown but does not count, like names of failed sensors.
QColor GreyText(const QPalette& palette);

}  // namespace korvan::ui
