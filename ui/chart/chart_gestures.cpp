/*
 * Turns mouse, wheel and key events into view changes of a zoomable x axis, reaching the chart
 * only through the Hooks it was given. Press records the position and the view at that moment;
 * Move decides from this state between pan and rubber band, and Release acts on it and clears it,
 * so all three must see the same stream of events. A pan is computed from the view at press time,
 * not added up move by move.
 */
#include "ui/chart/chart_gestures.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>
#include <cstdlib>

#include "ui/chart/chart_axes.h"

namespace korvan::ui {

ChartGestures::ChartGestures(QWidget* surface, Hooks hooks) : surface_(surface), hooks_(std::move(hooks)) {}

bool ChartGestures::Press(QMouseEvent* event) {
  // A middle button, or a left button with Shift, starts a band; a plain left press may become a
  // pan or a click.
  const bool band = event->button() == Qt::MiddleButton ||
                    (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
  // Other buttons, or a chart with nothing to zoom, fall through to the widget.
  if (!hooks_.active() || (event->button() != Qt::LeftButton && !band)) return false;
  drag_ = band ? Drag::Band : Drag::Press;
  pressPos_ = event->position().toPoint();
  pressLo_ = hooks_.viewLow();
  pressHi_ = hooks_.viewHigh();
  if (band) {
    // The band is made once and parented to the surface, which deletes it with itself.
    if (band_ == nullptr) band_ = new QRubberBand(QRubberBand::Rectangle, surface_);
    band_->setGeometry(QRect(pressPos_, QSize()));
    band_->show();
  }
  event->accept();
  return true;
}

bool ChartGestures::Move(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // A press turns into a pan only past the platform's drag distance, so a little jitter still
  // counts as a click.
  if (drag_ == Drag::Press && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance())
    drag_ = Drag::Pan;
  if (drag_ == Drag::Pan) {
    const double width = hooks_.plotWidth();
    if (width >= 1) {
      // Dragging right by the whole plot width moves the view left by its whole span; e.g. a span
      // of 100 over 500 px dragged 50 px right gives a shift of -10.
      const double shift = -(pos.x() - pressPos_.x()) * (pressHi_ - pressLo_) / width;
      hooks_.setView(pressLo_ + shift, pressHi_ + shift);
    }
  } else if (drag_ == Drag::Band) {
    const QRect plot = hooks_.plot();
    // The band spans the plot's full height; only its x extent follows the pointer.
    band_->setGeometry(QRect(QPoint(pressPos_.x(), plot.top()), QPoint(pos.x(), plot.bottom())).normalized());
  } else if (drag_ == Drag::None) {
    return false;
  }
  event->accept();
  return true;
}

bool ChartGestures::Release(QMouseEvent* event) {
  const Drag drag = drag_;
  // The drag is cleared before acting, so every path out of Release leaves no drag in progress.
  drag_ = Drag::None;
  const QPoint pos = event->position().toPoint();
  switch (drag) {
    case Drag::None:
      return false;
    case Drag::Press:
      hooks_.click(pos);
      break;
    case Drag::Band:
      band_->hide();
      // A band narrower than the drag distance changes nothing; otherwise its two ends, in either
      // order, become the new view.
      if (std::abs(pos.x() - pressPos_.x()) >= QApplication::startDragDistance()) {
        const double a = hooks_.xAt(pressPos_), b = hooks_.xAt(pos);
        hooks_.setView(std::min(a, b), std::max(a, b));
      }
      break;
    case Drag::Pan:
      break;
  }
  event->accept();
  return true;
}

bool ChartGestures::DoubleClick(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  // Drops the drag begun by the first click of the pair.
  drag_ = Drag::None;
  hooks_.resetZoom();
  event->accept();
  return true;
}

bool ChartGestures::Wheel(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (!hooks_.active() || delta == 0) return false;
  // 120 units of angleDelta are one notch: one notch forward gives factor 0.8, one back 1 / 0.8 =
  // 1.25, around the x under the pointer.
  hooks_.zoomAround(hooks_.xAt(event->position().toPoint()), std::pow(kZoomPerNotch, delta / 120.0));
  event->accept();
  return true;
}

bool ChartGestures::Key(QKeyEvent* event) {
  // Escape is taken only while zoomed; otherwise it reaches the widget.
  if (event->key() != Qt::Key_Escape || !hooks_.zoomed()) return false;
  hooks_.resetZoom();
  event->accept();
  return true;
}

}  // namespace korvan::ui
