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
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ui/chart/chart_axes.h"
#include "ui/chart/chart_gestures.h"
#include "ui/chart/chart_rows.h"

class QCategoryAxis;
class QLabel;
class QLineSeries;
class QTimer;

namespace korvan::ui {

class TelemetryChart : public QChartView {
  Q_OBJECT

 public:
  // Asks where a saved file goes: caption, file-type filter, suggested name; empty = cancel.
  using SaveChooser =
      std::function<QString(QWidget* parent, const QString& caption, const QString& filter, const QString& suggested)>;

  explicit TelemetryChart(QWidget* parent = nullptr);

  // Replaces all rows at once: row n is frame n. The zoom is reset, unless only the channel
  // changed (as many rows as before).
  void SetRows(ChartRows rows);
  // Adds rows after the last one, as frames arrive: row n of rows is frame RowCount() + n.
  void AppendRows(const ChartRows& rows);
  // The channel charted: for the hover text's unit and the CSV column.
  void SetChannel(int k, const QString& name, const QString& unit);
  // Said in the middle of the chart while it has no rows; empty says nothing.
  void SetEmptyText(const QString& text);
  // The frame the window shows, marked by a vertical line; 0 marks none.
  void SetShownFrame(int n);
  void SetSaveChooser(SaveChooser chooser) { saveChooser_ = std::move(chooser); }

  int RowCount() const { return static_cast<int>(rows_->Size()); }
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

  // The log the rows come from, named in the title of the pictures saved.
  void SetSourceName(const QString& name) { sourceName_ = name; }
  // "Channel #k  name (unit)  —  log": what the saved pictures are titled with.
  QString Title() const;
  // The chart as drawn under its title, and the frames in view as
  // "frame,time,satellite_time,<channel>" rows (see WriteChartCsv).
  bool SavePng(const QString& path);
  bool SaveSvg(const QString& path);
  bool SaveCsv(const QString& path, QString* error = nullptr) const;
  // SaveCsv on a thread of its own; CsvSaved tells when it is done, and a message box a
  // failure too when tellFailure.
  void SaveCsvInBackground(const QString& path, bool tellFailure = false);

 signals:
  // The user clicked the chart at frame n (told once the double-click interval has passed
  // without a second click: a double-click resets the zoom and clicks no frame).
  void FrameClicked(int n);
  // A menu or key asked the window to go to a frame.
  void GoToFrameRequested();
  // SaveCsvInBackground has written path, or could not (error says why; empty when written).
  void CsvSaved(const QString& path, const QString& error);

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
  // Lowest and highest value of the rows from row n on.
  void WidenValueRange(std::size_t n);
  // Sets only what differs from what the axes already show: each change lays out the line again.
  void UpdateAxes();
  void RedrawLine();
  void UpdateMarker();
  void UpdateEmptyNote();
  double XAt(const QPoint& viewPos) const;
  void SaveAs(const QString& caption, const QString& filter, const QString& suffix, int kind);
  QString CsvColumn() const;
  int FirstInView() const;
  int LastInView() const;

  QLineSeries* series_;
  QLineSeries* marker_;
  QCategoryAxis* axisX_;
  QCategoryAxis* axisY_;
  QLabel* emptyNote_;
  QTimer* clickTimer_;
  int clickedFrame_ = 0;
  // Shared with a CSV export still writing them; never changed while it is.
  std::shared_ptr<ChartRows> rows_;
  // Lowest and highest value of the rows; meaningless while there are none.
  double low_ = 0, high_ = 1;
  double viewLo_ = 0.5, viewHi_ = 1.5;
  int columns_ = 0;  // pixel columns the line was last drawn for
  int shownFrame_ = 0;
  int channel_ = -1;
  QString name_, unit_, sourceName_;
  ChartGestures gestures_;
  SaveChooser saveChooser_;
};

}  // namespace korvan::ui
