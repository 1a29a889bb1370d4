#pragma once
// The mouse and keys of a chart whose x axis zooms and pans, one set for both charts: the
// wheel zooms around the pointer, a drag pans, a shift-drag or a middle-button drag marks a
// range to show (a rubber band), a double-click or Escape shows everything again, and a press
// released without moving is a click. The chart keeps its view; the gestures only ask it to move.

#include <QPoint>
#include <QRect>
#include <functional>

class QKeyEvent;
class QMouseEvent;
class QRubberBand;
class QWheelEvent;
class QWidget;

namespace korvan::ui {

class ChartGestures {
 public:
  struct Hooks {
    // The plot's rectangle in the surface's coordinates (a band spans its height), and its
    // width in pixels (a drag across it pans by the view's span).
    std::function<QRect()> plot;
    std::function<double()> plotWidth;
    // The x value under a point of the surface.
    std::function<double(const QPoint&)> xAt;
    std::function<double()> viewLow, viewHigh;
    std::function<void(double lo, double hi)> setView;
    std::function<void(double x, double factor)> zoomAround;
    std::function<void()> resetZoom;
    std::function<bool()> zoomed;
    // A press released where it began.
    std::function<void(const QPoint&)> click;
    // Whether there is anything to zoom (a chart without data takes no gesture).
    std::function<bool()> active = [] { return true; };
  };

  // surface: the widget that gets the events; it parents the rubber band.
  ChartGestures(QWidget* surface, Hooks hooks);

  // Each returns true when it took the event (accepted), false when the widget's own
  // handling should have it.
  bool Press(QMouseEvent* event);
  bool Move(QMouseEvent* event);
  bool Release(QMouseEvent* event);
  // Shows everything; a click pending is the first half of it.
  bool DoubleClick(QMouseEvent* event);
  bool Wheel(QWheelEvent* event);
  bool Key(QKeyEvent* event);

 private:
  enum class Drag { None, Press, Pan, Band };
  QWidget* surface_;
  Hooks hooks_;
  Drag drag_ = Drag::None;
  QPoint pressPos_;
  double pressLo_ = 0, pressHi_ = 0;
  QRubberBand* band_ = nullptr;  // a child of surface_, made on the first band
};

}  // namespace korvan::ui
