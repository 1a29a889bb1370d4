#pragma once
// The history chart: channels of the archive over satellite time (UTC). x is seconds since
// 1970 on an axis of round ticks; channels of one unit share a value axis, a second unit gets
// one on the right, a third is refused. A line breaks where two frames lie more than
// kLineBreakSeconds apart, so the hours between passes are not drawn as straight lines. Each
// piece is drawn from at most four points per pixel column (EnvelopeOf), so a million frames
// draw exactly and fast; the value axes follow what is in view.

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "archive/store.h"
#include "ui/chart/chart_gestures.h"

class QPainter;

namespace korvan::ui {

// Frames further apart than this are not joined by the line: ten clock periods (a clock text
// comes about once a minute), so a few lost frames keep the line whole, while a fade in
// mid-pass and every gap between passes (the archive's pass rule is 30 minutes) break it.
inline constexpr std::int64_t kLineBreakSeconds = 10 * 60;

// Where each piece of a line starts: index 0, and every point more than gap seconds after the one before.
std::vector<std::size_t> LineRuns(std::span<const archive::SeriesPoint> points, std::int64_t gap);

// Min, max, mean and number of the values of points placed within lo..hi (inclusive).
struct SeriesStats {
  double min = 0, max = 0, mean = 0;
  std::int64_t frames = 0;
};
SeriesStats StatsInView(std::span<const archive::SeriesPoint> points, double lo, double hi);

class HistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryChart(QWidget* parent = nullptr);

  // Why a channel of this unit cannot be added (a third unit), or nothing when it can.
  std::optional<QString> Refusal(const QString& unit) const;
  // Adds channel k's line, or replaces its points (sorted by placement); false when refused.
  bool SetLine(int k, const QString& name, const QString& unit, std::vector<archive::SeriesPoint> points);
  // Points after the line's last, as the archive grows: only they are added.
  void AppendPoints(int k, std::span<const archive::SeriesPoint> points);
  void RemoveLine(int k);
  void Clear();
  bool HasLine(int k) const;
  std::vector<int> Channels() const;
  const std::vector<archive::SeriesPoint>* Points(int k) const;
  QColor Colour(int k) const;

  // The whole time span (the range asked for); the view is reset to it.
  void SetExtent(double lo, double hi);
  double ExtentLow() const { return extentLo_; }
  double ExtentHigh() const { return extentHi_; }
  // Widens the extent to hi, the view too when it showed the whole extent (live frames).
  void GrowExtent(double hi);
  double ViewLow() const { return viewLo_; }
  double ViewHigh() const { return viewHi_; }
  bool Zoomed() const { return viewLo_ > extentLo_ || viewHi_ < extentHi_; }
  // Shows lo..hi, kept inside the extent and at least kMinViewSeconds wide.
  void SetView(double lo, double hi);
  void ResetZoom() { SetView(extentLo_, extentHi_); }
  // Zooms by factor (below 1 zooms in) keeping the instant x where it is.
  void ZoomAround(double x, double factor);

  // What is drawn, for the tests and exports: the units of the left and right axes ("" for
  // raw counts, nothing when the axis is unused), the tick labels, each line's pieces in
  // (seconds, value), and an axis's value range.
  std::optional<QString> AxisUnit(int axis) const;
  QStringList TimeLabels() const;
  QStringList ValueLabels(int axis) const;
  QList<QPolygonF> Pieces(int k) const;
  std::pair<double, double> ValueRange(int axis) const;

  // Where point index of channel k's line is drawn in the widget.
  QPointF PixelOf(int k, std::size_t index) const;
  // The point nearest to a place in the widget (within a few pixels), as (channel, index).
  std::optional<std::pair<int, std::size_t>> PointAt(const QPoint& pos) const;
  QString TipText(int k, std::size_t index) const;
  // Draws the chart into painter over size; a title, when given, goes above it.
  void Render(QPainter& painter, const QSize& size, const QString& title) const;

 signals:
  // The view moved (zoom, pan, reset, new extent).
  void ViewChanged(double lo, double hi);
  // A click on a frame's point: its archive id.
  void FrameClicked(std::int64_t frame);
  // Points of a line were set or appended.
  void LinesChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Line {
    int channel = 0;
    QString name, unit;
    QColor colour;
    int axis = 0;  // 0 left, 1 right
    std::vector<archive::SeriesPoint> points;
    std::vector<std::size_t> runs;  // LineRuns of points
    QList<QPolygonF> pieces;        // in view, (seconds, value)
  };
  struct Axis {
    double min = 0, max = 1;
    int ticks = 2;
  };
  // The plot's rectangle inside a drawing of size (with a title line or not).
  QRect PlotRect(const QSize& size, bool titled) const;
  // Recomputes the pieces and value axes of the view.
  void Relayout();
  void RelayoutLine(Line& line, int columns) const;
  void UpdateAxes();
  double XAt(int px) const;
  Line* Find(int k);
  const Line* Find(int k) const;

  std::vector<Line> lines_;
  std::array<Axis, 2> axes_{};
  double extentLo_ = 0, extentHi_ = 1;
  double viewLo_ = 0, viewHi_ = 1;

  ChartGestures gestures_;
};

}  // namespace korvan::ui
