#include "ui/common/window_parts.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "ui/common/twips.h"

namespace korvan::ui {

void SetLabelText(QLabel* label, const QString& text, int width) {
  label->setText(text);
  label->resize(std::max(width, label->sizeHint().width()), label->height());
}

QLabel* AddLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  SetLabelText(label, text, geometry.width());
  return label;
}

void AddRule(QWidget* parent, const QString& name, int x1, int x2, int y) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setGeometry(Twips(x1), Twips(y), Twips(x2 - x1), 1);
}

QMargins FrameMargins(const QWidget* window) {
  if (const QWindow* handle = window->windowHandle()) {
    const QMargins known = handle->frameMargins();
    if (!known.isNull()) return known;
  }
  if (window->windowFlags() & Qt::FramelessWindowHint) return {};
  const QStyle* style = window->style();
  const int border = std::max(style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window), 1);
  // Window managers draw title bars taller than the style's own; two lines of text is closer.
  const int title =
      std::max(style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 2 * window->fontMetrics().height());
  return {border, title, border, border};
}

QSize ClientRoom(const QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  const QMargins frame = FrameMargins(window);
  return screen->availableGeometry().size().shrunkBy(frame).expandedTo(QSize(0, 0));
}

namespace {

// Where a frame's top left goes for the frame not to reach past the right or bottom edge of the
// available area; a frame larger than the area keeps its title bar and left edge on it.
QPoint InsideArea(const QRect& frame, const QRect& available) {
  const int x = std::min(frame.left(), available.right() + 1 - frame.width());
  const int y = std::min(frame.top(), available.bottom() + 1 - frame.height());
  return {std::max(x, available.left()), std::max(y, available.top())};
}

}  // namespace

void PlaceOnScreen(QWidget* window, const QPoint& centre) {
  QRect frame = window->geometry().marginsAdded(FrameMargins(window));
  frame.moveCenter(centre);
  window->move(InsideArea(frame, window->screen()->availableGeometry()));
}

void KeepOnScreen(QWidget* window) {
  const QRect frame = window->geometry().marginsAdded(FrameMargins(window));
  const QPoint inside = InsideArea(frame, window->screen()->availableGeometry());
  if (inside != frame.topLeft()) window->move(inside);
}

void CentreOnScreen(QWidget* window) { PlaceOnScreen(window, window->screen()->availableGeometry().center()); }

}  // namespace korvan::ui
