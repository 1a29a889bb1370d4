#include "ui/telemetry_chart.h"

#include <QCategoryAxis>
#include <QHelpEvent>
#include <QLineSeries>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "decode/value_text.h"
#include "ui/frame_text.h"

namespace korvan::ui {
namespace {
constexpr int kMaxValueIntervals = 5;
// Each point appended on its own lays the whole line out again: a few new points are
// appended, a larger batch goes in with one replacement of the series' own list.
constexpr qsizetype kMaxPointsAppendedOneByOne = 4;
}  // namespace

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

TelemetryChart::TelemetryChart(QWidget* parent)
    : QChartView(parent), series_(new QLineSeries), axisX_(new QCategoryAxis), axisY_(new QValueAxis) {
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  // Room on the right for half of the last frame label, which is centred on the last frame.
  chart->setMargins(QMargins(4, 4, 30, 2));
  chart->setBackgroundRoundness(0);
  chart->addSeries(series_);
  axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axisY_->setLabelFormat(QStringLiteral("%g"));
  chart->addAxis(axisX_, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  series_->attachAxis(axisX_);
  series_->attachAxis(axisY_);
  setChart(chart);  // the view owns the chart, the chart its series and axes
  setRenderHint(QPainter::Antialiasing, false);
  axisX_->setStartValue(0.5);
  UpdateAxes();
}

void TelemetryChart::SetRows(const QList<QPointF>& points, std::vector<std::string> labels) {
  labels_ = std::move(labels);
  // Every change of an axis range lays out the whole line again: empty it first, so the
  // long log's points are laid out once, by replace().
  series_->clear();
  low_ = 0;
  high_ = 1;
  if (!points.isEmpty()) low_ = high_ = points.front().y();
  WidenValueRange(points);
  UpdateAxes();
  series_->replace(points);
}

void TelemetryChart::AppendRows(const QList<QPointF>& points, std::vector<std::string> labels) {
  if (points.isEmpty()) return;
  if (labels_.empty()) low_ = high_ = points.front().y();
  labels_.insert(labels_.end(), std::make_move_iterator(labels.begin()), std::make_move_iterator(labels.end()));
  WidenValueRange(points);
  if (points.size() <= kMaxPointsAppendedOneByOne) {
    UpdateAxes();
    series_->append(points);
    return;
  }
  QList<QPointF> all = series_->points();
  all.append(points);
  // Emptied first, as in SetRows: the axes' change would lay out the old points once more.
  series_->clear();
  UpdateAxes();
  series_->replace(all);
}

void TelemetryChart::WidenValueRange(const QList<QPointF>& points) {
  for (const QPointF& p : points) {
    low_ = std::min(low_, p.y());
    high_ = std::max(high_, p.y());
  }
}

QString TelemetryChart::RowLabel(int n) const {
  if (n < 1 || n > RowCount()) return {};
  return FrameText(labels_[static_cast<std::size_t>(n) - 1]);
}

QString TelemetryChart::TipText(int n) const {
  if (n < 1 || n > RowCount() || n > series_->count()) return {};
  const QString time = RowLabel(n);
  const float value = static_cast<float>(series_->at(n - 1).y());
  return QStringLiteral("Frame #%1   %2   %3")
      .arg(n)
      .arg(time.isEmpty() ? QStringLiteral("(no time)") : time, QString::fromStdString(ValueText(value)));
}

QStringList TelemetryChart::TickLabels() const { return axisX_->categoriesLabels(); }

void TelemetryChart::UpdateAxes() {
  const int rows = RowCount();
  // Half a frame of room on either side keeps the first and last point off the frame.
  const double xMax = std::max(rows, 1) + 0.5;
  if (axisX_->min() != 0.5 || axisX_->max() != xMax) axisX_->setRange(0.5, xMax);

  // Labels must differ from one another, and several frames can share a time.
  // Labels are drawn as rich text: frame bytes such as "<" must show as themselves.
  const std::vector<int> ticks = TickFrames(rows, kMaxFrameTicks);
  QStringList wanted;
  for (const int n : ticks) wanted << QStringLiteral("%1<br>#%2").arg(RowLabel(n).toHtmlEscaped()).arg(n);
  if (wanted != axisX_->categoriesLabels()) {
    for (const QString& label : axisX_->categoriesLabels()) axisX_->remove(label);
    for (std::size_t i = 0; i < ticks.size(); ++i) axisX_->append(wanted[static_cast<qsizetype>(i)], ticks[i]);
  }

  const AxisScale scale = rows > 0 ? NiceScale(low_, high_, kMaxValueIntervals) : NiceScale(0, 1, kMaxValueIntervals);
  if (axisY_->tickCount() != scale.ticks) axisY_->setTickCount(scale.ticks);
  if (axisY_->min() != scale.min || axisY_->max() != scale.max) axisY_->setRange(scale.min, scale.max);
}

bool TelemetryChart::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && RowCount() > 0) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QPointF inChart = chart()->mapFromScene(mapToScene(help->pos()));
    if (chart()->plotArea().contains(inChart)) {
      const QPointF value = chart()->mapToValue(inChart, series_);
      const int n = std::clamp(static_cast<int>(std::lround(value.x())), 1, RowCount());
      QToolTip::showText(help->globalPos(), TipText(n), this);
      return true;
    }
  }
  return QChartView::viewportEvent(event);
}

}  // namespace korvan::ui
