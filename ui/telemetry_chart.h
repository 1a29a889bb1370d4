#pragma once
// The chart of one channel over the stored frames, x = frame number. However many frames
// there are, the line is drawn from at most four points per pixel column (first, lowest,
// highest and last value of the frames in it), which gives the same pixels as every point.
// The time axis zooms and pans; the frame shown in the window is marked with a vertical line.

#include <QChartView>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCategoryAxis;
class QLabel;
class QLineSeries;
class QRubberBand;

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
QList<QPointF> EnvelopePoints(const std::vector<double>& values, double lo, double hi, int columns);

// The satellite times of the rows (seconds since 1970 UTC, or nothing), with the earliest and
// latest known time of every block of rows kept ready: the span of any range of rows is then
// found in a few thousand steps however many rows it holds, so the axis labels of a view of a
// million frames can follow each step of a pan.
class SatelliteTimes {
 public:
  using Time = std::optional<std::int64_t>;
  // times[i] is row i + 1 of rows; rows beyond the list have no time.
  void Assign(const std::vector<Time>& times, std::size_t rows);
  // Rows after the last one, the same way.
  void Append(const std::vector<Time>& times, std::size_t rows);
  // Time of row n (1-based); nothing when unknown or beyond the rows.
  Time At(int n) const;
  // Earliest and latest known time of rows first..last, or nothing when none is known.
  std::optional<std::pair<std::int64_t, std::int64_t>> Span(int first, int last) const;

 private:
  // Held as plain numbers, half the size of optionals: a time the clock text cannot name
  // (its years are 0000..9999) stands for none.
  static constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();
  static constexpr std::size_t kBlockRows = 1024;
  struct Range {
    std::int64_t earliest, latest;  // earliest > latest: no known time in the block
  };
  static void Widen(Range& range, std::int64_t time);
  void Fill(const std::vector<Time>& times, std::size_t from, std::size_t rows);

  std::vector<std::int64_t> times_;
  std::vector<Range> blocks_;  // blocks_[b] covers rows b * kBlockRows + 1 ...
};

// The day (days since 1970-01-01 UTC) of a satellite time.
std::int64_t DayOf(std::int64_t seconds);

class TelemetryChart : public QChartView {
  Q_OBJECT

 public:
  // Asks where a saved file goes: caption, file-type filter, suggested name; empty = cancel.
  using SaveChooser =
      std::function<QString(QWidget* parent, const QString& caption, const QString& filter, const QString& suggested)>;

  explicit TelemetryChart(QWidget* parent = nullptr);

  // Replaces all rows at once: points[i] is frame i + 1 (x = frame number, y = value),
  // labels[i] its time text as raw frame bytes, satelliteTimes[i] its satellite time (an empty
  // list: none known). Sizes must match. The zoom is reset.
  void SetRows(const QList<QPointF>& points, std::vector<std::string> labels,
               const std::vector<SatelliteTimes::Time>& satelliteTimes = {});
  // Adds rows after the last one, as frames arrive. points[i] is frame RowCount() + i + 1.
  void AppendRows(const QList<QPointF>& points, std::vector<std::string> labels,
                  const std::vector<SatelliteTimes::Time>& satelliteTimes = {});
  // The channel charted: for the hover text's unit and the CSV column.
  void SetChannel(int k, const QString& name, const QString& unit);
  // Said in the middle of the chart while it has no rows; empty says nothing.
  void SetEmptyText(const QString& text);
  // The frame the window shows, marked by a vertical line; 0 marks none.
  void SetShownFrame(int n);
  void SetSaveChooser(SaveChooser chooser) { saveChooser_ = std::move(chooser); }

  int RowCount() const { return static_cast<int>(labels_.size()); }
  // The line as drawn (see EnvelopePoints).
  QLineSeries* Series() const { return series_; }
  QLineSeries* Marker() const { return marker_; }
  QString EmptyText() const;
  // Time text of frame n (1..RowCount()).
  QString RowLabel(int n) const;
  // What the hover tooltip says about frame n: number, time (with the date when the satellite
  // time is known), value and unit.
  QString TipText(int n) const;
  // The axis labels currently shown, left to right and bottom to top.
  QStringList TickLabels() const;
  QStringList ValueLabels() const;

  // The x range in view, in frame numbers; the whole log is 0.5..RowCount() + 0.5.
  double ViewLow() const { return viewLo_; }
  double ViewHigh() const { return viewHi_; }
  bool Zoomed() const;
  // Shows x = lo..hi, kept inside the log and at least a few frames wide.
  void SetView(double lo, double hi);
  void ResetZoom();
  // Zooms by factor (below 1 zooms in) keeping the frame under x where it is.
  void ZoomAround(double x, double factor);
  // The frame nearest to a point of the view, or 0 outside the plot or without rows.
  int FrameAt(const QPoint& viewPos) const;

  // The chart as drawn, and the frames in view as "frame,time,satellite_time,<channel>" rows.
  bool SavePng(const QString& path) const;
  bool SaveSvg(const QString& path);
  bool SaveCsv(const QString& path, QString* error = nullptr) const;

 signals:
  // The user clicked the chart at frame n.
  void FrameClicked(int n);
  // A menu or key asked the window to go to a frame.
  void GoToFrameRequested();

 protected:
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void WidenValueRange(const QList<QPointF>& points);
  // Sets only what differs from what the axes already show: each change lays out the line again.
  void UpdateAxes();
  void RedrawLine();
  void UpdateMarker();
  void UpdateEmptyNote();
  double XAt(const QPoint& viewPos) const;
  void SaveAs(const QString& caption, const QString& filter, const QString& suffix, int kind);

  QLineSeries* series_;
  QLineSeries* marker_;
  QCategoryAxis* axisX_;
  QCategoryAxis* axisY_;
  QLabel* emptyNote_;
  QRubberBand* band_ = nullptr;
  std::vector<double> values_;
  std::vector<std::string> labels_;
  SatelliteTimes times_;
  // Lowest and highest value of the rows; meaningless while there are none.
  double low_ = 0, high_ = 1;
  double viewLo_ = 0.5, viewHi_ = 1.5;
  int columns_ = 0;  // pixel columns the line was last drawn for
  int shownFrame_ = 0;
  int channel_ = -1;
  QString name_, unit_;
  SaveChooser saveChooser_;

  // A press of the left button: a click, a pan (drag) or a range (shift-drag or middle button).
  enum class Drag { None, Press, Pan, Band };
  Drag drag_ = Drag::None;
  QPoint pressPos_;
  double pressLo_ = 0, pressHi_ = 0;
};

}  // namespace korvan::ui
