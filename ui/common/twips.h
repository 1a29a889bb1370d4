#pragma once
// The window layout is given in twips; every position and size goes through here once.

#include <QRect>
#include <QSize>

namespace korvan::ui {

// 1440 twips per inch at 96 logical pixels per inch: 15 twips per pixel. Qt scales
// logical pixels on high-dpi screens, so no device ratio appears here.
inline constexpr int kTwipsPerPixel = 15;

constexpr int Twips(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

constexpr QRect TwipsRect(int left, int top, int width, int height) {
  return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

constexpr QSize TwipsSize(int width, int height) { return QSize(Twips(width), Twips(height)); }

}  // namespace korvan::ui
