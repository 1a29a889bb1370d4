#include "ui/chart/telemetry_chart.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "decode/satellite_time.h"
#include "decode/value_text.h"
#include "ui/chart/chart_export.h"
#include "ui/common/frame_text.h"

namespace korvan::ui {
namespace {
// A zoomed view keeps at least this many frames: closer in, there is nothing more to see.
constexpr double kMinViewFrames = 5;
// Each point appended on its own lays the whole line out again: a few new points are
// appended, a larger batch goes in with one replacement of the series' own list.
constexpr qsizetype kMaxPointsAppendedOneByOne = 4;
const QColor kMarkerColour(220, 0, 0);

QString DefaultSavePath(const QString& caption, const QString& filter, const QString& suggested, QWidget* parent) {
  return QFileDialog::getSaveFileName(parent, caption, QDir::home().filePath(suggested), filter);
}

enum SaveKind { kPng, kSvg, kCsv };

QString CannotWrite(const QString& path, const QString& error) {
  return QStringLiteral("Cannot write %1%2").arg(path, error.isEmpty() ? QString() : QStringLiteral(": ") + error);
}

}  // namespace

TelemetryChart::TelemetryChart(QWidget* parent)
    : QChartView(parent),
      series_(new QLineSeries),
      marker_(new QLineSeries),
      axisX_(new QCategoryAxis),
      axisY_(new QCategoryAxis),
      emptyNote_(new QLabel(this)),
      clickTimer_(new QTimer(this)),
      rows_(std::make_shared<ChartRows>()),
      gestures_(viewport(),
                {.plot = [this] { return mapFromScene(chart()->mapToScene(chart()->plotArea())).boundingRect(); },
                 .plotWidth = [this] { return chart()->plotArea().width(); },
                 .xAt = [this](const QPoint& pos) { return XAt(pos); },
                 .viewLow = [this] { return viewLo_; },
                 .viewHigh = [this] { return viewHi_; },
                 .setView = [this](double lo, double hi) { SetView(lo, hi); },
                 .zoomAround = [this](double x, double factor) { ZoomAround(x, factor); },
                 .resetZoom = [this] { ResetZoom(); },
                 .zoomed = [this] { return Zoomed(); },
                 .click =
                     [this](const QPoint& pos) {
                       // A click acts once it is sure to be no double-click's first half, which resets the zoom only.
                       if (const int n = FrameAt(pos); n > 0) {
                         clickedFrame_ = n;
                         clickTimer_->start(QApplication::doubleClickInterval());
                       }
                     },
                 .active = [this] { return RowCount() > 0; }}),
      saveChooser_([](QWidget* parent, const QString& caption, const QString& filter, const QString& suggested) {
        return DefaultSavePath(caption, filter, suggested, parent);
      }) {
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  // Room on the right for half of the last frame label, which is centred on the last frame.
  chart->setMargins(QMargins(4, 4, 30, 2));
  chart->setBackgroundRoundness(0);
  chart->addSeries(series_);
  chart->addSeries(marker_);
  marker_->setPen(QPen(kMarkerColour, 1));
  axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axisY_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  chart->addAxis(axisX_, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  for (QLineSeries* series : {series_, marker_}) {
    series->attachAxis(axisX_);
    series->attachAxis(axisY_);
  }
  setChart(chart);  // the view owns the chart, the chart its series and axes
  setRenderHint(QPainter::Antialiasing, false);
  setFocusPolicy(Qt::ClickFocus);  // for Escape
  setDragMode(QGraphicsView::NoDrag);

  clickTimer_->setSingleShot(true);
  connect(clickTimer_, &QTimer::timeout, this, [this] { emit FrameClicked(clickedFrame_); });

  emptyNote_->setObjectName(QStringLiteral("emptyNote"));
  emptyNote_->setAlignment(Qt::AlignCenter);
  emptyNote_->setWordWrap(true);
  emptyNote_->setAttribute(Qt::WA_TransparentForMouseEvents);
  emptyNote_->hide();

  // The line has as many columns as the plot: follow its width.
  connect(chart, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
    const int columns = static_cast<int>(std::ceil(area.width()));
    if (columns == columns_) return;
    // A line with a point per frame is the same at any width.
    const int first = std::clamp(static_cast<int>(std::ceil(viewLo_)) - 1, 1, std::max(RowCount(), 1));
    const int last = std::clamp(static_cast<int>(std::floor(viewHi_)) + 1, 1, std::max(RowCount(), 1));
    const int frames = last - first + 1;
    if (frames <= 4 * std::max(columns_, 1) && frames <= 4 * std::max(columns, 1)) {
      columns_ = columns;
      return;
    }
    RedrawLine();
  });
  UpdateAxes();
  UpdateEmptyNote();
}

void TelemetryChart::SetRows(ChartRows rows) {
  const bool sameRows = rows.Size() == rows_->Size();
  const double lo = viewLo_, hi = viewHi_;
  rows_ = std::make_shared<ChartRows>(std::move(rows));
  low_ = 0;
  high_ = 1;
  if (!rows_->Empty()) low_ = high_ = rows_->Value(1);
  WidenValueRange(1);
  // Another channel of the same frames keeps the zoom, so channels can be compared.
  if (sameRows && RowCount() > 0) {
    SetView(lo, hi);
  } else {
    viewLo_ = 0.5;
    viewHi_ = std::max(RowCount(), 1) + 0.5;
    UpdateAxes();
    RedrawLine();
  }
  UpdateEmptyNote();
}

void TelemetryChart::AppendRows(const ChartRows& rows) {
  if (rows.Empty()) return;
  const bool following = !Zoomed();
  if (rows_->Empty()) low_ = high_ = rows.Value(1);
  const std::size_t firstNew = rows_->Size() + 1;
  // Rows an export is still writing stay as they are: the chart goes on with a copy.
  if (rows_.use_count() > 1) rows_ = std::make_shared<ChartRows>(*rows_);
  rows_->Append(rows);
  WidenValueRange(firstNew);
  if (following) {
    viewLo_ = 0.5;
    viewHi_ = RowCount() + 0.5;
  }
  UpdateAxes();
  // While the line still has a point per frame, a few new frames are new points at its end;
  // replacing the whole line would lay out every point again.
  const auto added = static_cast<qsizetype>(rows.Size());
  const bool pointPerFrame =
      following && series_->count() + added == RowCount() && RowCount() <= 4 * std::max(columns_, 1);
  if (pointPerFrame && added <= kMaxPointsAppendedOneByOne) {
    QList<QPointF> points;
    for (std::size_t n = firstNew; n <= rows_->Size(); ++n)
      points.append(QPointF(static_cast<double>(n), rows_->Value(n)));
    series_->append(points);
  } else {
    RedrawLine();
  }
  UpdateEmptyNote();
}

void TelemetryChart::SetChannel(int k, const QString& name, const QString& unit) {
  channel_ = k;
  name_ = name;
  unit_ = unit;
}

void TelemetryChart::SetEmptyText(const QString& text) {
  emptyNote_->setText(text);
  UpdateEmptyNote();
}

QString TelemetryChart::EmptyText() const { return emptyNote_->isVisible() ? emptyNote_->text() : QString(); }

void TelemetryChart::UpdateEmptyNote() {
  const bool empty = RowCount() == 0;
  // Without rows there is nothing to scale: no axes, no grid, just what happened.
  axisX_->setVisible(!empty);
  axisY_->setVisible(!empty);
  axisX_->setGridLineVisible(!empty);
  axisY_->setGridLineVisible(!empty);
  emptyNote_->setGeometry(rect());
  emptyNote_->setVisible(empty && !emptyNote_->text().isEmpty());
}

void TelemetryChart::SetShownFrame(int n) {
  shownFrame_ = n;
  UpdateMarker();
}

void TelemetryChart::WidenValueRange(std::size_t n) {
  for (const double value : rows_->Values().subspan(n - 1)) {
    low_ = std::min(low_, value);
    high_ = std::max(high_, value);
  }
}

QString TelemetryChart::RowLabel(int n) const {
  if (n < 1 || n > RowCount()) return {};
  return FrameText(rows_->Label(static_cast<std::size_t>(n)));
}

QString TelemetryChart::TipText(int n) const {
  if (n < 1 || n > RowCount()) return {};
  QString time = RowLabel(n);
  if (const ChartRows::Time t = rows_->SatelliteTime(static_cast<std::size_t>(n))) {
    const std::string iso = IsoTime(*t);  // "2027-05-03T09:26:45Z"
    time = QString::fromLatin1(iso.substr(0, 10)) + QLatin1Char(' ') + QString::fromLatin1(iso.substr(11, 8));
  }
  const auto value = static_cast<float>(rows_->Value(static_cast<std::size_t>(n)));
  QString text =
      QStringLiteral("Frame #%1   %2   %3")
          .arg(n)
          .arg(time.isEmpty() ? QStringLiteral("(no time)") : time, QString::fromStdString(ValueText(value)));
  if (!unit_.isEmpty()) text += QLatin1Char(' ') + unit_;
  return text;
}

QStringList TelemetryChart::TickLabels() const { return axisX_->categoriesLabels(); }
QStringList TelemetryChart::ValueLabels() const { return axisY_->categoriesLabels(); }

bool TelemetryChart::Zoomed() const { return viewLo_ > 0.5 || viewHi_ < std::max(RowCount(), 1) + 0.5; }

void TelemetryChart::SetView(double lo, double hi) {
  const double fullLo = 0.5;
  const double fullHi = std::max(RowCount(), 1) + 0.5;
  const double full = fullHi - fullLo;
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo) std::swap(lo, hi);
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    lo = fullLo;
    hi = fullHi;
  }
  double span = std::clamp(hi - lo, std::min(kMinViewFrames, full), full);
  const double middle = (lo + hi) / 2;
  lo = middle - span / 2;
  if (lo < fullLo) lo = fullLo;
  if (lo + span > fullHi) lo = fullHi - span;
  viewLo_ = lo;
  viewHi_ = lo + span;
  UpdateAxes();
  RedrawLine();
}

void TelemetryChart::ResetZoom() { SetView(0.5, std::max(RowCount(), 1) + 0.5); }

void TelemetryChart::ZoomAround(double x, double factor) {
  if (RowCount() == 0 || !(factor > 0)) return;
  const double span = viewHi_ - viewLo_;
  x = std::clamp(x, viewLo_, viewHi_);
  const double share = (x - viewLo_) / span;
  const double newSpan = std::clamp(span * factor, std::min(kMinViewFrames, RowCount() * 1.0), RowCount() * 1.0);
  const double lo = x - share * newSpan;
  SetView(lo, lo + newSpan);
}

void TelemetryChart::UpdateAxes() {
  const int rows = RowCount();
  if (axisX_->min() != viewLo_ || axisX_->max() != viewHi_) axisX_->setRange(viewLo_, viewHi_);

  // Labels must differ from one another, and several frames can share a time.
  // Labels are drawn as rich text: frame bytes such as "<" must show as themselves.
  const int first = std::max(1, static_cast<int>(std::ceil(viewLo_)));
  const int last = std::min(rows, static_cast<int>(std::floor(viewHi_)));
  const std::vector<int> ticks =
      (first == 1 && last == rows) ? TickFrames(rows, kMaxFrameTicks) : TickFrames(first, last, kMaxFrameTicks);
  // Where the frames in view lie on more than one day, the first label and the first of each
  // new day name the date, on a line below the frame number so the times stay in one row.
  const auto span = rows_->Span(first, last);
  const bool manyDays = span && DayOf(span->first) != DayOf(span->second);
  std::optional<std::int64_t> labelledDay;
  QStringList wanted;
  for (const int n : ticks) {
    QString label = QStringLiteral("%1<br>#%2").arg(RowLabel(n).toHtmlEscaped()).arg(n);
    if (const ChartRows::Time t = manyDays ? rows_->SatelliteTime(static_cast<std::size_t>(n)) : std::nullopt;
        t && DayOf(*t) != labelledDay) {
      labelledDay = DayOf(*t);
      label += QStringLiteral("<br>") + QString::fromLatin1(IsoDate(*t));
    }
    wanted << label;
  }
  if (wanted != axisX_->categoriesLabels()) {
    for (const QString& label : axisX_->categoriesLabels()) axisX_->remove(label);
    axisX_->setStartValue(viewLo_ - 1);
    for (std::size_t i = 0; i < ticks.size(); ++i) axisX_->append(wanted[static_cast<qsizetype>(i)], ticks[i]);
  }

  // Zoomed in, the value axis spans the frames in view, so a small change there can be read.
  double low = low_, high = high_;
  if (rows > 0 && Zoomed() && first <= last) {
    const auto inView =
        rows_->Values().subspan(static_cast<std::size_t>(first) - 1, static_cast<std::size_t>(last - first + 1));
    const auto [lowest, highest] = std::minmax_element(inView.begin(), inView.end());
    low = *lowest;
    high = *highest;
  }
  const AxisScale scale = rows > 0 ? NiceScale(low, high, kMaxValueIntervals) : NiceScale(0, 1, kMaxValueIntervals);
  const double step = scale.ticks > 1 ? (scale.max - scale.min) / (scale.ticks - 1) : 1;
  QStringList values;
  for (int i = 0; i < scale.ticks; ++i) values << TickText(scale.min + i * step, step);
  if (values != axisY_->categoriesLabels() || axisY_->min() != scale.min || axisY_->max() != scale.max) {
    for (const QString& label : axisY_->categoriesLabels()) axisY_->remove(label);
    // A category ends at its tick; the first starts below the axis, so the lowest tick is one too.
    axisY_->setStartValue(scale.min - step);
    for (int i = 0; i < scale.ticks; ++i) axisY_->append(values[i], scale.min + i * step);
    axisY_->setRange(scale.min, scale.max);
  }
  UpdateMarker();
}

void TelemetryChart::RedrawLine() {
  const QRectF area = chart()->plotArea();
  // Before the first layout the plot's width is unknown: the view's own is near it.
  columns_ = area.width() >= 1 ? static_cast<int>(std::ceil(area.width())) : std::max(width(), 1);
  series_->replace(EnvelopePoints(rows_->Values(), viewLo_, viewHi_, columns_));
}

void TelemetryChart::UpdateMarker() {
  if (shownFrame_ < 1 || shownFrame_ > RowCount() || shownFrame_ < viewLo_ || shownFrame_ > viewHi_) {
    if (marker_->count() > 0) marker_->clear();
    return;
  }
  const QList<QPointF> line{QPointF(shownFrame_, axisY_->min()), QPointF(shownFrame_, axisY_->max())};
  if (marker_->points() != line) marker_->replace(line);
}

double TelemetryChart::XAt(const QPoint& viewPos) const {
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewPos));
  return chart()->mapToValue(inChart, series_).x();
}

int TelemetryChart::FrameAt(const QPoint& viewPos) const {
  if (RowCount() == 0) return 0;
  const QPointF inChart = chart()->mapFromScene(mapToScene(viewPos));
  if (!chart()->plotArea().contains(inChart)) return 0;
  return std::clamp(static_cast<int>(std::lround(XAt(viewPos))), 1, RowCount());
}

bool TelemetryChart::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && RowCount() > 0) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (const int n = FrameAt(help->pos()); n > 0) {
      QToolTip::showText(help->globalPos(), TipText(n), this);
      return true;
    }
  }
  return QChartView::viewportEvent(event);
}

void TelemetryChart::mousePressEvent(QMouseEvent* event) {
  if (!gestures_.Press(event)) {
    QChartView::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
}

void TelemetryChart::mouseMoveEvent(QMouseEvent* event) {
  if (!gestures_.Move(event)) QChartView::mouseMoveEvent(event);
}

void TelemetryChart::mouseReleaseEvent(QMouseEvent* event) {
  if (!gestures_.Release(event)) QChartView::mouseReleaseEvent(event);
}

void TelemetryChart::mouseDoubleClickEvent(QMouseEvent* event) {
  // The click before it was the double-click's first half: it clicks no frame.
  if (event->button() == Qt::LeftButton) clickTimer_->stop();
  if (!gestures_.DoubleClick(event)) QChartView::mouseDoubleClickEvent(event);
}

void TelemetryChart::wheelEvent(QWheelEvent* event) {
  if (!gestures_.Wheel(event)) QChartView::wheelEvent(event);
}

void TelemetryChart::keyPressEvent(QKeyEvent* event) {
  if (!gestures_.Key(event)) QChartView::keyPressEvent(event);
}

void TelemetryChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  emptyNote_->setGeometry(rect());
}

void TelemetryChart::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  const bool rows = RowCount() > 0;
  menu.addAction(QStringLiteral("Save Chart as PNG\u2026"), this, [this] {
    SaveAs(QStringLiteral("Save Chart as PNG"), QStringLiteral("PNG Images (*.png)"), QStringLiteral("png"), kPng);
  });
  menu.addAction(QStringLiteral("Save Chart as SVG\u2026"), this, [this] {
    SaveAs(QStringLiteral("Save Chart as SVG"), QStringLiteral("SVG Images (*.svg)"), QStringLiteral("svg"), kSvg);
  });
  menu.addAction(QStringLiteral("Save Channel as CSV\u2026"), this,
                 [this] {
                   SaveAs(QStringLiteral("Save Channel as CSV"), QStringLiteral("CSV Files (*.csv)"),
                          QStringLiteral("csv"), kCsv);
                 })
      ->setEnabled(rows && channel_ >= 0);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Go to Frame\u2026"), this, &TelemetryChart::GoToFrameRequested)->setEnabled(rows);
  menu.addAction(QStringLiteral("Reset Zoom"), this, &TelemetryChart::ResetZoom)->setEnabled(Zoomed());
  menu.exec(event->globalPos());
}

void TelemetryChart::SaveAs(const QString& caption, const QString& filter, const QString& suffix, int kind) {
  const QString base = channel_ >= 0 ? QStringLiteral("channel-%1").arg(channel_) : QStringLiteral("chart");
  QString path = saveChooser_(this, caption, filter, base + QLatin1Char('.') + suffix);
  if (path.isEmpty()) return;
  QString error;
  bool saved = false;
  switch (kind) {
    case kPng:
      saved = SavePng(path);
      break;
    case kSvg:
      saved = SaveSvg(path);
      break;
    default:
      SaveCsvInBackground(path, true);
      return;
  }
  if (!saved) QMessageBox::warning(this, caption, CannotWrite(path, error));
}

QString TelemetryChart::Title() const { return ExportTitle(channel_, name_, unit_, sourceName_); }

bool TelemetryChart::SavePng(const QString& path) { return SaveTitledPng(*this, Title(), path); }

bool TelemetryChart::SaveSvg(const QString& path) { return SaveTitledSvg(*this, Title(), path); }

QString TelemetryChart::CsvColumn() const {
  QString column = QString::number(channel_) + QLatin1Char(' ') + name_.trimmed();
  if (!unit_.isEmpty()) column += QStringLiteral(" (%1)").arg(unit_);
  return column;
}

int TelemetryChart::FirstInView() const { return std::max(1, static_cast<int>(std::ceil(viewLo_))); }
int TelemetryChart::LastInView() const { return std::min(RowCount(), static_cast<int>(std::floor(viewHi_))); }

bool TelemetryChart::SaveCsv(const QString& path, QString* error) const {
  QString why;
  const bool saved = WriteChartCsv(*rows_, FirstInView(), LastInView(), CsvColumn().toStdString(), path, why);
  if (error != nullptr) *error = why;
  return saved;
}

void TelemetryChart::SaveCsvInBackground(const QString& path, bool tellFailure) {
  // A million rows take a second to write: the window goes on meanwhile. The rows are shared
  // with the writer; a new channel or pass replaces the chart's, not the writer's.
  auto error = std::make_shared<QString>();
  auto saved = std::make_shared<bool>(false);
  QThread* writer = QThread::create([rows = std::shared_ptr<const ChartRows>(rows_), first = FirstInView(),
                                     last = LastInView(), column = CsvColumn().toStdString(), path, error,
                                     saved] { *saved = WriteChartCsv(*rows, first, last, column, path, *error); });
  // The thread object goes once it has run, even when the chart has gone first.
  connect(writer, &QThread::finished, writer, &QObject::deleteLater);
  connect(writer, &QThread::finished, this, [this, path, error, saved, tellFailure] {
    if (!*saved && tellFailure)
      QMessageBox::warning(this, QStringLiteral("Save Channel as CSV"), CannotWrite(path, *error));
    emit CsvSaved(path, *saved ? QString() : *error);
  });
  writer->start();
}

}  // namespace korvan::ui
