#pragma once
// The chart's arithmetic, without a widget: which frames get a label, a value axis of round
// steps and its tick texts, and the few points that draw a million values. Any window that
// charts frames uses these.

#include <QList>
#include <QPointF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvan::ui {

// One notch of the wheel shows this share of what is in view; a value axis has about this
// many steps. Every chart zooms and scales alike.
inline constexpr double kZoomPerNotch = 0.8;
inline constexpr int kMaxValueIntervals = 5;

// At most this many frame labels on the x axis, whatever the number of frames.
inline constexpr int kMaxFrameTicks = 8;

// Frame numbers (1..rows) that get an x-axis label: all of them for a short log, else
// the multiples of a 1-2-5 step (plus frame 1 once the step is 5 or more), at most maxTicks.
std::vector<int> TickFrames(int rows, int maxTicks);
// The same for the frames first..last of a zoomed view: the multiples of a 1-2-5 step in it.
std::vector<int> TickFrames(int first, int last, int maxTicks);

// A value-axis range around low..high that starts and ends on a multiple of a
// 1-2-2.5-5 step, so every tick label is short; at most about maxIntervals steps.
struct AxisScale {
  double min, max;
  int ticks;  // tick lines, both ends included
};
AxisScale NiceScale(double low, double high, int maxIntervals);
// The label of a tick at value on an axis of this step: the value rounded to the step's
// decimals, so sums of steps that missed zero by a rounding error still read "0".
QString TickText(double value, double step);

// The points that draw the values of frames first..last (1-based, values[n - 1]) over
// columns pixel columns spanning x = lo..hi: each frame's own point while there are few
// enough, else per column the first, lowest, highest and last value, in frame order, at the
// column's middle. One frame beyond either side is kept, so the line leaves the view.
QList<QPointF> EnvelopePoints(std::span<const double> values, double lo, double hi, int columns);

// The same for any points sorted by x: point i (0..count-1) at (xOf(i), yOf(i)). Only the
// points first..end-1 are looked at (a line broken at gaps draws each piece on its own).
template <typename XOf, typename YOf>
QList<QPointF> EnvelopeOf(std::size_t first, std::size_t end, XOf xOf, YOf yOf, double lo, double hi, int columns);

// Round instants for a time axis over lo..hi (seconds since 1970 UTC): multiples of a step of
// seconds, minutes, hours or days (days counted from 1970-01-01, so a tick is a midnight UTC),
// the smallest step that gives at most maxTicks.
struct TimeTicks {
  std::int64_t step = 1;  // seconds
  std::vector<std::int64_t> at;
};
TimeTicks RoundTimeTicks(double lo, double hi, int maxTicks);
// A tick's label: the time of day for steps under a day ("09:20", with seconds under a minute),
// else the date; withDate adds the date on a second line under a time of day.
QString TimeTickText(std::int64_t at, std::int64_t step, bool withDate);

template <typename XOf, typename YOf>
QList<QPointF> EnvelopeOf(std::size_t first, std::size_t end, XOf xOf, YOf yOf, double lo, double hi, int columns) {
  QList<QPointF> points;
  if (end <= first || !(hi > lo)) return points;
  columns = std::max(columns, 1);
  // The points in view, and one more on either side (binary searches: x is sorted).
  std::size_t a = first, b = end;
  while (a < b) {  // the first at or after lo
    const std::size_t m = a + (b - a) / 2;
    if (xOf(m) < lo)
      a = m + 1;
    else
      b = m;
  }
  std::size_t from = a > first ? a - 1 : a;
  a = from;
  b = end;
  while (a < b) {  // the first after hi
    const std::size_t m = a + (b - a) / 2;
    if (xOf(m) <= hi)
      a = m + 1;
    else
      b = m;
  }
  const std::size_t last = std::min(a, end - 1);  // one beyond, where there is one
  if (from > last) return points;
  const auto point = [&](std::size_t n) { return QPointF(static_cast<double>(xOf(n)), static_cast<double>(yOf(n))); };
  if (last - from + 1 <= static_cast<std::size_t>(4 * columns)) {
    points.reserve(static_cast<qsizetype>(last - from + 1));
    for (std::size_t n = from; n <= last; ++n) points.append(point(n));
    return points;
  }
  points.reserve(4 * columns + 2);
  const double perColumn = (hi - lo) / columns;
  std::size_t n = from;
  // A point left of the view is drawn where it is; so is one to the right.
  if (xOf(n) < lo) points.append(point(n++));
  std::size_t lastInView = last;
  const bool lastOutside = xOf(lastInView) > hi;
  if (lastOutside && lastInView > n) --lastInView;
  while (n <= lastInView) {
    const int column = std::clamp(static_cast<int>((xOf(n) - lo) / perColumn), 0, columns - 1);
    // The points up to the column's right edge.
    std::size_t stop = n;
    const double edge = lo + (column + 1) * perColumn;
    while (stop < lastInView && (xOf(stop + 1) < edge || column == columns - 1)) ++stop;
    std::size_t lowest = n, highest = n;
    for (std::size_t m = n + 1; m <= stop; ++m) {
      if (yOf(m) < yOf(lowest)) lowest = m;
      if (yOf(m) > yOf(highest)) highest = m;
    }
    const double x = lo + (column + 0.5) * perColumn;
    const std::size_t order[4] = {n, std::min(lowest, highest), std::max(lowest, highest), stop};
    bool any = false;
    std::size_t previous = 0;
    for (const std::size_t m : order) {
      if (any && m == previous) continue;
      points.append(QPointF(x, static_cast<double>(yOf(m))));
      previous = m;
      any = true;
    }
    n = stop + 1;
  }
  if (lastOutside && last >= n) points.append(point(last));
  return points;
}

}  // namespace korvan::ui
