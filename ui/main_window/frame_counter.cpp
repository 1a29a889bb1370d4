#include "ui/main_window/frame_counter.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <cmath>

namespace korvan::ui {
namespace {

// Below these the digits stop being readable on a screen.
constexpr int kNarrowestStretch = 70;  // per cent of the normal width
constexpr int kSmallestPixelSize = 9;

bool Fits(const QFont& font, const QString& text, int width) {
  return QFontMetrics(font).horizontalAdvance(text) <= width;
}

}  // namespace

QString ShortCount(int count) {
  if (count < 1000) return QString::number(count);
  const bool millions = count >= 1000000;
  const int unit = millions ? 1000000 : 1000;
  const QChar suffix = millions ? QLatin1Char('M') : QLatin1Char('k');
  const int whole = count / unit;
  int decimals = whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
  long long scaled = static_cast<long long>(count);
  for (int i = 0; i < decimals; ++i) scaled *= 10;
  scaled /= unit;
  QString text = QString::number(static_cast<double>(scaled) / std::pow(10.0, decimals), 'f', decimals);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text + suffix;
}

QString CounterText(int position, int count) {
  if (count == 0) return QStringLiteral("#0 / 0");
  return QStringLiteral("#%1 / %2").arg(position).arg(count);
}

CounterLook FitCounter(int position, int count, const QFont& base, int width) {
  QStringList forms{CounterText(position, count)};
  if (count > 0) {
    forms << QStringLiteral("#%1/%2").arg(position).arg(count);
    if (count >= 1000) forms << QStringLiteral("#%1/%2").arg(position).arg(ShortCount(count));
    forms << QStringLiteral("#%1").arg(position);
  }
  // Fonts from the base down: first narrower, then smaller and narrower.
  QList<QFont> fonts;
  const int basePixels = QFontInfo(base).pixelSize();
  for (int pixels = basePixels; pixels >= kSmallestPixelSize; --pixels) {
    for (int stretch = 100; stretch >= kNarrowestStretch; stretch -= 10) {
      QFont font = base;
      font.setPixelSize(pixels);
      font.setStretch(stretch);
      fonts << font;
    }
  }
  for (const QString& text : forms) {
    for (const QFont& font : fonts) {
      if (Fits(font, text, width)) return {text, font};
    }
  }
  QFont smallest = base;
  smallest.setPixelSize(kSmallestPixelSize);
  smallest.setStretch(kNarrowestStretch);
  return {forms.back(), smallest};
}

void ShowCounter(QLineEdit* box, const QFont& base, int position, int count) {
  // The room a line edit leaves its text: the box less its frame and text margins.
  QStyleOptionFrame option;
  option.initFrom(box);
  option.rect = box->rect();
  option.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
  const QRect inner = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
  const QMargins margins = box->textMargins();
  // A line edit keeps two more pixels on either side of its text.
  constexpr int kLineEditTextMargin = 2;
  const int width = inner.width() - margins.left() - margins.right() - 2 * kLineEditTextMargin - 1;

  const CounterLook look = FitCounter(position, count, base, width);
  if (box->font() != look.font) box->setFont(look.font);
  box->setText(look.text);
  box->setCursorPosition(0);  // a text that still does not fit shows its start, the frame number
  const QString whole = CounterText(position, count);
  box->setToolTip(look.text == whole ? QString() : whole);
}

}  // namespace korvan::ui
