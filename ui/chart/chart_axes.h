#pragma once
// The chart's arithmetic, without a widget: which frames get a label, a value axis of round
// steps and its tick texts, and the few points that draw a million values. Any window that
// charts frames uses these.

#include <QList>
#include <QPointF>
#include <QString>
#include <span>
#include <vector>

namespace korvan::ui {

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

}  // namespace korvan::ui
