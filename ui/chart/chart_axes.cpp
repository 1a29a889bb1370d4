#include "ui/chart/chart_axes.h"

#include <algorithm>
#include <cmath>

namespace korvan::ui {

std::vector<int> TickFrames(int rows, int maxTicks) {
  if (rows <= 0 || maxTicks <= 0) return {};
  if (rows <= maxTicks) {
    std::vector<int> all(static_cast<std::size_t>(rows));
    for (int n = 1; n <= rows; ++n) all[static_cast<std::size_t>(n) - 1] = n;
    return all;
  }
  // Steps 1, 2, 5, 10, 20, 50, … until the labels fit.
  auto count = [rows](long long step) { return rows / step + (step >= 5 ? 1 : 0); };
  long long step = 1;
  for (int i = 0; count(step) > maxTicks; ++i) step = (i % 3 == 1) ? step / 2 * 5 : step * 2;
  std::vector<int> ticks;
  if (step >= 5) ticks.push_back(1);
  for (long long n = step; n <= rows; n += step) ticks.push_back(static_cast<int>(n));
  return ticks;
}

std::vector<int> TickFrames(int first, int last, int maxTicks) {
  if (last < first || maxTicks <= 0) return {};
  std::vector<int> ticks;
  if (last - first < maxTicks) {
    for (int n = first; n <= last; ++n) ticks.push_back(n);
    return ticks;
  }
  auto count = [first, last](long long step) { return last / step - (first - 1) / step; };
  long long step = 1;
  for (int i = 0; count(step) > maxTicks; ++i) step = (i % 3 == 1) ? step / 2 * 5 : step * 2;
  for (long long n = (first + step - 1) / step * step; n <= last; n += step) ticks.push_back(static_cast<int>(n));
  return ticks;
}

AxisScale NiceScale(double low, double high, int maxIntervals) {
  if (!std::isfinite(low) || !std::isfinite(high) || maxIntervals < 1) return {0, 1, 2};
  if (!(high > low)) {  // a flat line gets room above and below
    low -= 1;
    high += 1;
  }
  const double rough = (high - low) / maxIntervals;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * magnitude;
  for (const double multiple : {1.0, 2.0, 2.5, 5.0}) {
    if (multiple * magnitude >= rough) {
      step = multiple * magnitude;
      break;
    }
  }
  const double min = std::floor(low / step) * step;
  const double max = std::ceil(high / step) * step;
  return {min, max, static_cast<int>(std::lround((max - min) / step)) + 1};
}

QString TickText(double value, double step) {
  // The fewest decimals that write the step itself exactly (2.5 needs one, 0.25 two).
  int decimals = 0;
  if (step > 0 && std::isfinite(step)) {
    while (decimals < 12) {
      const double scaled = step * std::pow(10.0, decimals);
      if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) break;
      ++decimals;
    }
  }
  const double unit = std::pow(10.0, decimals);
  double rounded = std::round(value * unit) / unit;
  if (rounded == 0) rounded = 0;  // no "-0"
  QString text = QString::number(rounded, 'f', decimals);
  if (decimals > 0) {  // "0.5", not "0.50"; "0", not "0.0"
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

QList<QPointF> EnvelopePoints(std::span<const double> values, double lo, double hi, int columns) {
  const int rows = static_cast<int>(values.size());
  QList<QPointF> points;
  if (rows == 0 || !(hi > lo)) return points;
  columns = std::max(columns, 1);
  // The frames in view, and one more on either side.
  const int first = std::clamp(static_cast<int>(std::ceil(lo)) - 1, 1, rows);
  const int last = std::clamp(static_cast<int>(std::floor(hi)) + 1, 1, rows);
  auto value = [&values](int n) { return values[static_cast<std::size_t>(n) - 1]; };
  if (last - first + 1 <= 4 * columns) {
    points.reserve(last - first + 1);
    for (int n = first; n <= last; ++n) points.append(QPointF(n, value(n)));
    return points;
  }
  points.reserve(4 * columns + 2);
  const double perColumn = (hi - lo) / columns;
  int n = first;
  // A frame left of the view is drawn where it is; so is one to the right.
  if (n < lo) {
    points.append(QPointF(n, value(n)));
    ++n;
  }
  int end = last;
  const bool lastOutside = end > hi;
  if (lastOutside) --end;
  while (n <= end) {
    const int column = std::min(static_cast<int>((n - lo) / perColumn), columns - 1);
    // The frames up to the column's right edge.
    int stop = n;
    const double edge = lo + (column + 1) * perColumn;
    while (stop < end && (stop + 1 < edge || column == columns - 1)) ++stop;
    int lowest = n, highest = n;
    for (int m = n + 1; m <= stop; ++m) {
      if (value(m) < value(lowest)) lowest = m;
      if (value(m) > value(highest)) highest = m;
    }
    const double x = lo + (column + 0.5) * perColumn;
    int order[4] = {n, std::min(lowest, highest), std::max(lowest, highest), stop};
    int previous = 0;
    for (const int m : order) {
      if (m == previous) continue;
      points.append(QPointF(x, value(m)));
      previous = m;
    }
    n = stop + 1;
  }
  if (lastOutside) points.append(QPointF(last, value(last)));
  return points;
}

}  // namespace korvan::ui
