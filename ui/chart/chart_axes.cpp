/*
 * Computes chart axes without a widget: frame-number ticks from a 1-2-5 step sequence, a rounded
 * value range with its tick count and label texts, a reduced set of points for drawing long
 * series, and round time ticks with their labels. Each function is a plain computation on its
 * arguments and keeps no state between calls.
 */
#include "ui/chart/chart_axes.h"

#include <algorithm>
#include <cmath>

#include "decode/calendar.h"

namespace korvan::ui {

std::vector<int> TickFrames(int rows, int maxTicks) {
  // No rows or no room for labels gives no ticks.
  if (rows <= 0 || maxTicks <= 0) return {};
  if (rows <= maxTicks) {
    std::vector<int> all(static_cast<std::size_t>(rows));
    for (int n = 1; n <= rows; ++n) all[static_cast<std::size_t>(n) - 1] = n;
    return all;
  }
  // Steps 1, 2, 5, 10, 20, 50, … until the labels fit.
  auto count = [rows](long long step) { return rows / step + (step >= 5 ? 1 : 0); };
  long long step = 1;
  // The i % 3 pattern doubles, then halves and multiplies by 5, then doubles: 1, 2, 5, 10, 20, 50,
  // 100, 200, … E.g. 1000 rows and 8 ticks: step 100 gives 10 + 1 = 11, too many, step 200 gives 6
  // (1, 200, …, 1000).
  for (int i = 0; count(step) > maxTicks; ++i) step = (i % 3 == 1) ? step / 2 * 5 : step * 2;
  std::vector<int> ticks;
  if (step >= 5) ticks.push_back(1);
  for (long long n = step; n <= rows; n += step) ticks.push_back(static_cast<int>(n));
  return ticks;
}

std::vector<int> TickFrames(int first, int last, int maxTicks) {
  if (last < first || maxTicks <= 0) return {};
  std::vector<int> ticks;
  // A difference below maxTicks means last - first + 1 frames, at most maxTicks, so every frame is
  // labelled.
  if (last - first < maxTicks) {
    for (int n = first; n <= last; ++n) ticks.push_back(n);
    return ticks;
  }
  // The number of multiples of step in first..last; e.g. first 95, last 230, step 50 gives 4 - 1 =
  // 3 (100, 150, 200).
  auto count = [first, last](long long step) { return last / step - (first - 1) / step; };
  long long step = 1;
  for (int i = 0; count(step) > maxTicks; ++i) step = (i % 3 == 1) ? step / 2 * 5 : step * 2;
  // Starts at first rounded up to a multiple of step.
  for (long long n = (first + step - 1) / step * step; n <= last; n += step) ticks.push_back(static_cast<int>(n));
  return ticks;
}

AxisScale NiceScale(double low, double high, int maxIntervals) {
  // Non-finite bounds or no intervals give a fixed 0..1 axis with two ticks.
  if (!std::isfinite(low) || !std::isfinite(high) || maxIntervals < 1) return {0, 1, 2};
  if (!(high > low)) {  // a flat line gets room above and below
    low -= 1;
    high += 1;
  }
  const double rough = (high - low) / maxIntervals;
  // The power of ten at or below rough; e.g. 0..37 with 5 intervals: rough 7.4, magnitude 1, and
  // since 1, 2, 2.5 and 5 all fall short, the step stays 10.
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
  // The tick count is rounded so floating error in the division cannot drop a tick; the example
  // gives 0..40 with 5 ticks.
  return {min, max, static_cast<int>(std::lround((max - min) / step)) + 1};
}

QString TickText(double value, double step) {
  // The fewest decimals that write the step itself exactly (2.5 needs one, 0.25 two).
  int decimals = 0;
  if (step > 0 && std::isfinite(step)) {
    while (decimals < 12) {
      const double scaled = step * std::pow(10.0, decimals);
      // A relative tolerance absorbs the binary error of step times a power of ten; the loop stops
      // at 12 decimals whatever the step.
      if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) break;
      ++decimals;
    }
  }
  const double unit = std::pow(10.0, decimals);
  // E.g. value 0.30000000000000004 on a step of 0.1 rounds to 0.3.
  double rounded = std::round(value * unit) / unit;
  // -0.0 compares equal to 0, so this stores positive zero.
  if (rounded == 0) rounded = 0;  // no "-0"
  QString text = QString::number(rounded, 'f', decimals);
  // Trimming happens only when there is a decimal point, so an integer such as "10" keeps its
  // zero.
  if (decimals > 0) {  // "0.5", not "0.50"; "0", not "0.0"
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

// Values are indexed from 0 while frames are numbered from 1, so x is i + 1 over the whole span.
QList<QPointF> EnvelopePoints(std::span<const double> values, double lo, double hi, int columns) {
  // Frame n (from 1) is at x = n.
  return EnvelopeOf(
      0, values.size(), [](std::size_t i) { return static_cast<double>(i + 1); },
      [values](std::size_t i) { return values[i]; }, lo, hi, columns);
}

TimeTicks RoundTimeTicks(double lo, double hi, int maxTicks) {
  TimeTicks ticks;
  // An unusable range gives step 1 and no instants.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || maxTicks < 1) return ticks;
  static constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;
  static constexpr std::int64_t kSteps[] = {
      1,         2,           5,           10,           15,           30,
      kMinute,   2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
      kHour,     2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   kDay,
      2 * kDay,  3 * kDay,    7 * kDay,    14 * kDay,    28 * kDay,    56 * kDay,
      112 * kDay};
  // The first multiple of step at or after lo; multiples of day steps counted from 0 fall on
  // midnights UTC.
  const auto first = [lo](std::int64_t step) {
    return static_cast<std::int64_t>(std::ceil(lo / static_cast<double>(step))) * step;
  };
  const auto count = [&](std::int64_t step) {
    const std::int64_t from = first(step);
    // The number of multiples of step from the first one up to hi; 0 when none falls inside.
    return from > hi ? 0 : static_cast<std::int64_t>(std::floor((hi - static_cast<double>(from)) / step)) + 1;
  };
  // The largest table step is kept when none fits, and the doubling below grows from it.
  std::int64_t step = kSteps[std::size(kSteps) - 1];
  for (const std::int64_t s : kSteps) {
    if (count(s) <= maxTicks) {
      step = s;
      break;
    }
  }
  while (count(step) > maxTicks) step *= 2;  // spans of years
  ticks.step = step;
  for (std::int64_t t = first(step); static_cast<double>(t) <= hi; t += step) ticks.at.push_back(t);
  return ticks;
}

QString TimeTickText(std::int64_t at, std::int64_t step, bool withDate) {
  const QString date = QString::fromStdString(IsoDate(at));
  // Steps of a day or more are labelled by the date alone.
  if (step >= 86400) return date;
  const std::string iso = IsoTime(at);  // "2027-05-03T09:12:45Z"
  // Characters from 11 of the ISO text are the time of day: 8 for HH:MM:SS under a minute, else 5
  // for HH:MM.
  QString time = QString::fromStdString(iso.substr(11, step < 60 ? 8 : 5));
  return withDate ? time + QLatin1Char('\n') + date : time;
}

}  // namespace korvan::ui
