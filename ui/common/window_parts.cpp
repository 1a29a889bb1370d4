#include "ui/common/window_parts.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QWidget>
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

void CentreOnScreen(QWidget* window) {
  const QRect available = window->screen()->availableGeometry();
  QRect frame = window->frameGeometry();
  frame.moveCenter(available.center());
  // A window larger than the screen keeps its title bar and left edge on it.
  frame.moveTopLeft(QPoint(std::max(frame.left(), available.left()), std::max(frame.top(), available.top())));
  window->move(frame.topLeft());
}

}  // namespace korvan::ui
