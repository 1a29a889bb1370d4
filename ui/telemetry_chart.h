#pragma once
// The chart of one channel over all stored frames: one line series, x = frame number.

#include <QChartView>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace korvan::ui {

// At most this many frame labels on the x axis, whatever the number of frames.
inline constexpr int kMaxFrameTicks = 8;

// Frame numbers (1..rows) that get an x-axis label: all of them for a short log, else
// the multiples of a 1-2-5 step (plus frame 1 once the step is 5 or more), at most maxTicks.
std::vector<int> TickFrames(int rows, int maxTicks);

// A value-axis range around low..high that starts and ends on a multiple of a
// 1-2-2.5-5 step, so every tick label is short; at most about maxIntervals steps.
struct AxisScale {
  double min, max;
  int ticks;  // tick lines, both ends included
};
AxisScale NiceScale(double low, double high, int maxIntervals);

class TelemetryChart : public QChartView {
  Q_OBJECT

 public:
  explicit TelemetryChart(QWidget* parent = nullptr);

  // Replaces all rows at once: points[i] is frame i + 1 (x = frame number, y = value),
  // labels[i] its time text as raw frame bytes. Sizes must match.
  void SetRows(const QList<QPointF>& points, std::vector<std::string> labels);
  // Adds rows after the last one, as frames arrive: the series keeps its points and only
  // the axes that the new rows change are touched. points[i] is frame RowCount() + i + 1.
  void AppendRows(const QList<QPointF>& points, std::vector<std::string> labels);

  int RowCount() const { return static_cast<int>(labels_.size()); }
  QLineSeries* Series() const { return series_; }
  // Time text of frame n (1..RowCount()).
  QString RowLabel(int n) const;
  // What the hover tooltip says about frame n: number, time and value.
  QString TipText(int n) const;
  // The x-axis labels currently shown, left to right.
  QStringList TickLabels() const;

 protected:
  bool viewportEvent(QEvent* event) override;

 private:
  void WidenValueRange(const QList<QPointF>& points);
  // Sets only what differs from what the axes already show: each change lays out the line again.
  void UpdateAxes();

  QLineSeries* series_;
  QCategoryAxis* axisX_;
  QValueAxis* axisY_;
  std::vector<std::string> labels_;
  // Lowest and highest value of the rows; meaningless while there are none.
  double low_ = 0, high_ = 1;
};

}  // namespace korvan::ui
