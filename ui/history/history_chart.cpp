/*
 * Draws archived channel series against satellite time, with at most two value axes of one unit
 * each, a legend, zooming, hover tips and click-to-frame. Each line keeps its points in ascending
 * time order, the indices where new runs start after a gap, and the polylines (pieces) for the
 * current view. The binary searches here depend on that time order. Data changes, view changes and
 * resizes all go through Relayout, which rebuilds the pieces, then the axis scales, then repaints.
 * Render paints from those results. The gesture handler turns mouse and key input into view calls,
 * and clicks into FrameClicked.
 */
#include "ui/history/history_chart.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>

#include "decode/calendar.h"
#include "decode/value_text.h"
#include "ui/chart/chart_axes.h"

namespace korvan::ui {
namespace {

// A zoomed view keeps at least this many seconds: about one clock period.
constexpr double kMinViewSeconds = 60;
// A click or hover finds a point this many pixels away at most.
constexpr double kPickPixels = 8;
// A gap narrower than this many pixels is not drawn: it could not be seen.
constexpr double kMinBreakPixels = 2;
// The pixel width given to each time label. The plot width divided by this caps the number of time
// ticks, with at least two ticks.
constexpr int kTimeLabelWidth = 90;
// New lines take the first colour no current line uses. Only when all eight are in use do colours
// repeat.
const QColor kPalette[] = {QColor(0, 90, 200),  QColor(220, 60, 0),  QColor(0, 150, 70),  QColor(150, 0, 170),
                           QColor(200, 150, 0), QColor(0, 160, 170), QColor(120, 70, 20), QColor(230, 0, 120)};

// Channels without a unit are shown as "raw" on their axis and in refusals.
QString UnitText(const QString& unit) { return unit.isEmpty() ? QStringLiteral("raw") : unit; }

}  // namespace

// Returns the index at which each run starts. A run breaks only where the step between
// neighbouring times is strictly more than gap. For example, times 0, 10, 20, 200, 210 with gap 60
// give runs {0, 3}. An empty series gives no runs.
std::vector<std::size_t> LineRuns(std::span<const archive::SeriesPoint> points, std::int64_t gap) {
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i == 0 || points[i].at - points[i - 1].at > gap) runs.push_back(i);
  }
  return runs;
}

// lower_bound finds the first point at or after lo, and the loop stops at the first point past hi,
// so both ends count. The first point seeds min and max. The mean is set only when at least one
// point was found, otherwise the stats keep their defaults. For example, values 2, 5 and 3 in view
// give min 2, max 5 and mean 10/3.
SeriesStats StatsInView(std::span<const archive::SeriesPoint> points, double lo, double hi) {
  SeriesStats stats;
  auto from = std::lower_bound(points.begin(), points.end(), lo,
                               [](const archive::SeriesPoint& p, double x) { return static_cast<double>(p.at) < x; });
  double sum = 0;
  for (auto p = from; p != points.end() && static_cast<double>(p->at) <= hi; ++p) {
    stats.min = stats.frames == 0 ? p->value : std::min(stats.min, p->value);
    stats.max = stats.frames == 0 ? p->value : std::max(stats.max, p->value);
    sum += p->value;
    ++stats.frames;
  }
  if (stats.frames > 0) stats.mean = sum / static_cast<double>(stats.frames);
  return stats;
}

// The gesture handler gets no state of its own: every callback reads or changes this chart's plot
// rectangle and view, so zooming and panning always pass through SetView.
HistoryChart::HistoryChart(QWidget* parent)
    : QWidget(parent),
      gestures_(this, {.plot = [this] { return PlotRect(size(), false); },
                       .plotWidth = [this] { return static_cast<double>(PlotRect(size(), false).width()); },
                       .xAt = [this](const QPoint& pos) { return XAt(pos.x()); },
                       .viewLow = [this] { return viewLo_; },
                       .viewHigh = [this] { return viewHi_; },
                       .setView = [this](double lo, double hi) { SetView(lo, hi); },
                       .zoomAround = [this](double x, double factor) { ZoomAround(x, factor); },
                       .resetZoom = [this] { ResetZoom(); },
                       .zoomed = [this] { return Zoomed(); },
                       .click =
                           [this](const QPoint& pos) {
                             // PointAt only returns channels that have lines, so Find cannot come
                             // back null here.
                             if (const auto point = PointAt(pos))
                               emit FrameClicked(Find(point->first)->points[point->second].frame);
                           }}) {
  setMinimumSize(320, 200);
  setFocusPolicy(Qt::ClickFocus);  // for Escape
  // Without tracking, move events arrive only while a button is held, which is when the gestures
  // need them. Hover tips come from ToolTip events.
  setMouseTracking(false);
  // Render fills the whole widget with white, so Qt does not need to clear the background before
  // each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// A linear search, since there are only a few lines. Returns null for a channel that is not
// charted.
HistoryChart::Line* HistoryChart::Find(int k) {
  for (Line& line : lines_)
    if (line.channel == k) return &line;
  return nullptr;
}

// The non-const Find only searches, so casting away const here changes nothing.
const HistoryChart::Line* HistoryChart::Find(int k) const { return const_cast<HistoryChart*>(this)->Find(k); }

bool HistoryChart::HasLine(int k) const { return Find(k) != nullptr; }

// Channels are listed in the order their lines were added, which is also the legend order.
std::vector<int> HistoryChart::Channels() const {
  std::vector<int> channels;
  for (const Line& line : lines_) channels.push_back(line.channel);
  return channels;
}

const std::vector<archive::SeriesPoint>* HistoryChart::Points(int k) const {
  const Line* line = Find(k);
  return line != nullptr ? &line->points : nullptr;
}

QColor HistoryChart::Colour(int k) const {
  const Line* line = Find(k);
  return line != nullptr ? line->colour : QColor();
}

// The unit of the first line on that axis. SetLine puts only lines of one unit on each axis, so
// that unit stands for all of them. Returns nothing when the axis is empty.
std::optional<QString> HistoryChart::AxisUnit(int axis) const {
  for (const Line& line : lines_)
    if (line.axis == axis) return line.unit;
  return std::nullopt;
}

// A unit fits when either axis is still free or already holds it. For example, with V on the left
// and A on the right, A is accepted but °C gets this message.
std::optional<QString> HistoryChart::Refusal(const QString& unit) const {
  const std::optional<QString> left = AxisUnit(0), right = AxisUnit(1);
  if (!left || !right || *left == unit || *right == unit) return std::nullopt;
  return QStringLiteral("The chart has an axis for %1 and one for %2: untick the channels of one of them to show %3.")
      .arg(UnitText(*left), UnitText(*right), UnitText(unit));
}

// An existing line only gets its points replaced, keeping its colour and axis. A new line whose
// unit fits neither axis is refused and nothing changes.
bool HistoryChart::SetLine(int k, const QString& name, const QString& unit, std::vector<archive::SeriesPoint> points) {
  Line* line = Find(k);
  if (line == nullptr) {
    if (Refusal(unit)) return false;
    Line added;
    added.channel = k;
    added.name = name;
    added.unit = unit;
    const std::optional<QString> left = AxisUnit(0);
    // The left axis is used when it is empty or already holds the unit, otherwise the right axis
    // is.
    added.axis = !left || *left == unit ? 0 : 1;
    for (const QColor& colour : kPalette) {
      if (std::none_of(lines_.begin(), lines_.end(), [&](const Line& l) { return l.colour == colour; })) {
        added.colour = colour;
        break;
      }
    }
    // Used only when all eight colours are taken. For example, a ninth line, added when eight
    // exist, gets kPalette[0].
    if (!added.colour.isValid()) added.colour = kPalette[lines_.size() % std::size(kPalette)];
    lines_.push_back(std::move(added));
    line = &lines_.back();
  }
  line->points = std::move(points);
  // The runs are rebuilt in full, because the whole series was replaced.
  line->runs = LineRuns(line->points, kLineBreakSeconds);
  Relayout();
  emit LinesChanged();
  return true;
}

// Ignores a channel that is not charted and empty input. The new points must not be earlier than
// the line's last point, or the searches on this line go wrong.
void HistoryChart::AppendPoints(int k, std::span<const archive::SeriesPoint> points) {
  Line* line = Find(k);
  if (line == nullptr || points.empty()) return;
  // Only what follows the last point is new: the runs before it stay as they are.
  const std::size_t first = line->points.size();
  line->points.insert(line->points.end(), points.begin(), points.end());
  // Starting at the first new point also compares it with the old last point, so a gap at the join
  // still starts a run. i is 0 only when the line had no points before.
  for (std::size_t i = first; i < line->points.size(); ++i) {
    if (i == 0 || line->points[i].at - line->points[i - 1].at > kLineBreakSeconds) line->runs.push_back(i);
  }
  // Behind a point already past the view (a zoomed view while frames come in) nothing drawn
  // changes: the line leaves the view towards that point.
  if (first == 0 || static_cast<double>(line->points[first - 1].at) <= viewHi_) Relayout();
  emit LinesChanged();
}

// Relayout is needed even when the right axis stays, because PlotRect widens the right margin only
// while a right axis exists.
void HistoryChart::RemoveLine(int k) {
  std::erase_if(lines_, [k](const Line& line) { return line.channel == k; });
  // A right axis left alone moves to the left.
  if (!lines_.empty() && std::none_of(lines_.begin(), lines_.end(), [](const Line& l) { return l.axis == 0; })) {
    for (Line& line : lines_) line.axis = 0;
  }
  Relayout();
  emit LinesChanged();
}

// Only the lines are removed. The extent and the view stay as they were.
void HistoryChart::Clear() {
  lines_.clear();
  Relayout();
  emit LinesChanged();
}

// An extent that is empty, reversed or NaN becomes lo to lo + 60 s. Setting an extent always shows
// all of it.
void HistoryChart::SetExtent(double lo, double hi) {
  if (!(hi > lo)) hi = lo + kMinViewSeconds;
  extentLo_ = lo;
  extentHi_ = hi;
  SetView(lo, hi);
}

// Only moves the upper bound, and only forward. The view follows only when it showed the whole
// extent before the change, so a zoomed view stays where the user put it while new frames arrive.
void HistoryChart::GrowExtent(double hi) {
  if (!(hi > extentHi_)) return;
  const bool following = !Zoomed();
  extentHi_ = hi;
  if (following) {
    SetView(extentLo_, extentHi_);
  }
}

// A non-finite request falls back to the whole extent. The span is held between min(60 s, extent)
// and the whole extent, the centre of the request is kept, and then the view is shifted to lie
// inside the extent. For example, with extent 0..1000, a request of 990..1030 becomes a span of 60
// centred at 1010, that is 980..1040, which is shifted to 940..1000.
void HistoryChart::SetView(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    lo = extentLo_;
    hi = extentHi_;
  }
  if (hi < lo) std::swap(lo, hi);
  const double full = extentHi_ - extentLo_;
  const double span = std::clamp(hi - lo, std::min(kMinViewSeconds, full), full);
  lo = (lo + hi) / 2 - span / 2;
  lo = std::clamp(lo, extentLo_, extentHi_ - span);
  viewLo_ = lo;
  viewHi_ = lo + span;
  Relayout();
  emit ViewChanged(viewLo_, viewHi_);
}

// Keeps x at the same fraction of the view. For example, with view 0..100, x = 25 and factor 0.5,
// the fraction is 0.25, the new span is 50 and the view becomes 12.5..62.5. A factor below 1 zooms
// in. A factor that is zero, negative or NaN is ignored.
void HistoryChart::ZoomAround(double x, double factor) {
  if (!(factor > 0)) return;
  const double span = viewHi_ - viewLo_;
  x = std::clamp(x, viewLo_, viewHi_);
  const double share = (x - viewLo_) / span;
  const double newSpan = span * factor;
  const double lo = x - share * newSpan;
  SetView(lo, lo + newSpan);
}

// Margins: the top holds the legend, plus two title lines when titled. The left fits value labels
// as wide as "-00000.000". The right is as wide as the left only while a right axis exists. The
// bottom fits the time, the date and the caption. Width and height never drop below 1.
QRect HistoryChart::PlotRect(const QSize& size, bool titled) const {
  const QFontMetrics metrics(font());
  const int line = metrics.height();
  const int top = (titled ? line * 2 + 6 : 0) + line + 10;  // title, legend
  const int left = metrics.horizontalAdvance(QStringLiteral("-00000.000")) + 8;
  const int right = AxisUnit(1) ? left : 16;
  const int bottom = line * 3 + 10;  // time, date, axis caption
  return QRect(left, top, std::max(size.width() - left - right, 1), std::max(size.height() - top - bottom, 1));
}

// Pieces stay in data units (time and value). Only Render maps them to pixels, so axis rescaling
// needs no new pieces. An empty line has no pieces.
void HistoryChart::RelayoutLine(Line& line, int columns) const {
  line.pieces.clear();
  const auto& points = line.points;
  if (points.empty()) return;
  const double perPixel = (viewHi_ - viewLo_) / columns;
  // A gap of up to two pixels' worth of time is bridged. For example, at 10 s per pixel, no gap of
  // 20 s or less breaks the line, or of kLineBreakSeconds if that is larger.
  const double minGap = std::max(static_cast<double>(kLineBreakSeconds), kMinBreakPixels * perPixel);
  const auto xOf = [&points](std::size_t i) { return static_cast<double>(points[i].at); };
  const auto yOf = [&points](std::size_t i) { return points[i].value; };
  // The first run that may reach into the view.
  auto run = std::upper_bound(line.runs.begin(), line.runs.end(), viewLo_,
                              [&points](double x, std::size_t i) { return x < static_cast<double>(points[i].at); });
  // upper_bound finds the first run starting after viewLo_. Stepping back one picks up a run that
  // starts before the view but may reach into it.
  if (run != line.runs.begin()) --run;
  while (run != line.runs.end()) {
    const std::size_t start = *run;
    // Runs are in time order, so none after this one can reach the view.
    if (static_cast<double>(points[start].at) > viewHi_) break;
    // Runs apart by less than a visible gap are drawn as one.
    auto next = run + 1;
    while (next != line.runs.end() && static_cast<double>(points[*next].at - points[*next - 1].at) <= minGap) ++next;
    const std::size_t end = next == line.runs.end() ? points.size() : *next;
    // A piece that ends before the view starts has nothing to draw and is skipped.
    if (static_cast<double>(points[end - 1].at) >= viewLo_) {
      // A piece is cut at the view's edges, so its points beyond them do not join other pieces.
      QList<QPointF> piece = EnvelopeOf(start, end, xOf, yOf, viewLo_, viewHi_, columns);
      if (!piece.isEmpty()) line.pieces.append(QPolygonF(piece));
    }
    run = next;
  }
}

// Pieces depend on the view and on the plot width in columns, and the axis scales depend on the
// pieces, so this order matters.
void HistoryChart::Relayout() {
  const int columns = std::max(PlotRect(size(), false).width(), 1);
  for (Line& line : lines_) RelayoutLine(line, columns);
  UpdateAxes();
  update();
}

// Each axis is scaled to the piece points inside the view only, so zooming rescales the values to
// what is shown. An axis with no points in view gets the scale that NiceScale makes for 0..1.
void HistoryChart::UpdateAxes() {
  for (int axis = 0; axis < 2; ++axis) {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Line& line : lines_) {
      if (line.axis != axis) continue;
      for (const QPolygonF& piece : line.pieces) {
        for (const QPointF& p : piece) {
          if (p.x() < viewLo_ || p.x() > viewHi_) continue;
          low = std::min(low, p.y());
          high = std::max(high, p.y());
        }
      }
    }
    const AxisScale scale =
        low <= high ? NiceScale(low, high, kMaxValueIntervals) : NiceScale(0, 1, kMaxValueIntervals);
    axes_[static_cast<std::size_t>(axis)] = {scale.min, scale.max, scale.ticks};
  }
}

// These are the labels Render draws: the date is added on the first tick and wherever the day
// changes.
QStringList HistoryChart::TimeLabels() const {
  const QRect plot = PlotRect(size(), false);
  const TimeTicks ticks = RoundTimeTicks(viewLo_, viewHi_, std::max(plot.width() / kTimeLabelWidth, 2));
  QStringList labels;
  std::optional<std::int64_t> day;
  for (const std::int64_t t : ticks.at) {
    labels << TimeTickText(t, ticks.step, DayOf(t) != day);
    day = DayOf(t);
  }
  return labels;
}

// An unused axis has no labels. Ticks are spaced evenly from min to max, with a step of 1 when
// there is only one tick. For example, min 0, max 10 and 6 ticks give 0, 2, 4, 6, 8 and 10.
QStringList HistoryChart::ValueLabels(int axis) const {
  QStringList labels;
  if (!AxisUnit(axis)) return labels;
  const Axis& a = axes_[static_cast<std::size_t>(axis)];
  const double step = a.ticks > 1 ? (a.max - a.min) / (a.ticks - 1) : 1;
  for (int i = 0; i < a.ticks; ++i) labels << TickText(a.min + i * step, step);
  return labels;
}

QList<QPolygonF> HistoryChart::Pieces(int k) const {
  const Line* line = Find(k);
  return line != nullptr ? line->pieces : QList<QPolygonF>();
}

std::pair<double, double> HistoryChart::ValueRange(int axis) const {
  const Axis& a = axes_[static_cast<std::size_t>(axis)];
  return {a.min, a.max};
}

// The reverse of Render's time mapping. It is not clamped, so pixels outside the plot give times
// outside the view.
double HistoryChart::XAt(int px) const {
  const QRect plot = PlotRect(size(), false);
  return viewLo_ + (px - plot.left()) * (viewHi_ - viewLo_) / std::max(plot.width(), 1);
}

// Returns an empty point for an unknown channel or index. Pixel y grows downward, so values are
// measured up from the plot bottom. The tiny floor keeps a flat axis from dividing by zero.
QPointF HistoryChart::PixelOf(int k, std::size_t index) const {
  const Line* line = Find(k);
  if (line == nullptr || index >= line->points.size()) return {};
  const QRect plot = PlotRect(size(), false);
  const Axis& axis = axes_[static_cast<std::size_t>(line->axis)];
  const archive::SeriesPoint& p = line->points[index];
  return {plot.left() + (static_cast<double>(p.at) - viewLo_) * plot.width() / (viewHi_ - viewLo_),
          plot.bottom() - (p.value - axis.min) * plot.height() / std::max(axis.max - axis.min, 1e-300)};
}

// Positions up to 4 px outside the plot still count. Each line is searched only within ±8 pixels'
// worth of time, and the winner is the point nearest in pixels within 8 px. On equal distance, the
// point looked at later wins. Returns nothing when no point is that close.
std::optional<std::pair<int, std::size_t>> HistoryChart::PointAt(const QPoint& pos) const {
  const QRect plot = PlotRect(size(), false);
  if (!plot.adjusted(-4, -4, 4, 4).contains(pos)) return std::nullopt;
  const double perPixel = (viewHi_ - viewLo_) / std::max(plot.width(), 1);
  const double lo = XAt(pos.x()) - kPickPixels * perPixel, hi = XAt(pos.x()) + kPickPixels * perPixel;
  std::optional<std::pair<int, std::size_t>> best;
  double bestDistance = kPickPixels * kPickPixels;
  for (const Line& line : lines_) {
    auto p = std::lower_bound(line.points.begin(), line.points.end(), lo,
                              [](const archive::SeriesPoint& s, double x) { return static_cast<double>(s.at) < x; });
    // At most some thousands of points to look at, even where a pixel holds many frames.
    for (int looked = 0; p != line.points.end() && static_cast<double>(p->at) <= hi && looked < 20000; ++p, ++looked) {
      const auto index = static_cast<std::size_t>(p - line.points.begin());
      const QPointF at = PixelOf(line.channel, index) - QPointF(pos);
      const double distance = at.x() * at.x() + at.y() * at.y();
      if (distance <= bestDistance) {
        bestDistance = distance;
        best = std::make_pair(line.channel, index);
      }
    }
  }
  return best;
}

// Two lines: date and time in UTC, then the channel number, trimmed name, value text and unit.
// Returns an empty text for an unknown point.
QString HistoryChart::TipText(int k, std::size_t index) const {
  const Line* line = Find(k);
  if (line == nullptr || index >= line->points.size()) return {};
  const archive::SeriesPoint& p = line->points[index];
  const std::string iso = IsoTime(p.at);
  QString text = QStringLiteral("%1 %2 UTC\n%3 %4   %5")
                     .arg(QString::fromStdString(iso.substr(0, 10)), QString::fromStdString(iso.substr(11, 8)))
                     .arg(k)
                     .arg(line->name.trimmed(), QString::fromStdString(ValueText(static_cast<float>(p.value))));
  if (!line->unit.isEmpty()) text += QLatin1Char(' ') + line->unit;
  return text;
}

// Paints on any painter at the given size. An empty title gives the widget's own look. A title
// adds a block above the legend and moves the plot down. Pieces and axis scales are the ones last
// computed for this widget's view.
void HistoryChart::Render(QPainter& painter, const QSize& size, const QString& title) const {
  const bool titled = !title.isEmpty();
  const QRect plot = PlotRect(size, titled);
  const QFontMetrics metrics(font());
  const int lineHeight = metrics.height();
  painter.save();
  painter.setFont(font());
  painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
  if (titled) {
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Qt::black);
    painter.drawText(QRect(8, 4, size.width() - 16, lineHeight * 2 + 2), Qt::AlignLeft | Qt::TextWordWrap, title);
    painter.setFont(font());
  }
  // The legend: a swatch and "22 Battery 1 Voltage (V)" per line.
  int x = plot.left();
  // The legend is one row running right from the plot's left edge, above the plot. It does not
  // wrap.
  const int legendY = plot.top() - lineHeight - 6;
  for (const Line& line : lines_) {
    painter.fillRect(QRect(x, legendY + lineHeight / 2 - 2, 16, 4), line.colour);
    QString text = QStringLiteral("%1 %2").arg(line.channel).arg(line.name.trimmed());
    if (!line.unit.isEmpty()) text += QStringLiteral(" (%1)").arg(line.unit);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(x + 20, legendY + metrics.ascent()), text);
    x += 20 + metrics.horizontalAdvance(text) + 16;
  }

  const double span = viewHi_ - viewLo_;
  const auto px = [&](double t) { return plot.left() + (t - viewLo_) * plot.width() / span; };
  const auto py = [&](const Axis& axis, double v) {
    return plot.bottom() - (v - axis.min) * plot.height() / std::max(axis.max - axis.min, 1e-300);
  };
  // Grid lines are light grey so the data lines stand out over them.
  const QColor grid(225, 225, 225);
  // Time axis: round ticks, the date under the first and under each new day.
  const TimeTicks ticks = RoundTimeTicks(viewLo_, viewHi_, std::max(plot.width() / kTimeLabelWidth, 2));
  std::optional<std::int64_t> day;
  for (const std::int64_t t : ticks.at) {
    const double tx = px(static_cast<double>(t));
    painter.setPen(grid);
    painter.drawLine(QPointF(tx, plot.top()), QPointF(tx, plot.bottom()));
    painter.setPen(Qt::black);
    const QString label = TimeTickText(t, ticks.step, DayOf(t) != day);
    day = DayOf(t);
    painter.drawText(QRectF(tx - kTimeLabelWidth / 2.0, plot.bottom() + 4, kTimeLabelWidth, lineHeight * 2 + 2),
                     Qt::AlignHCenter | Qt::AlignTop, label);
  }
  painter.drawText(QRect(plot.left(), plot.bottom() + 6 + lineHeight * 2, plot.width(), lineHeight), Qt::AlignHCenter,
                   QStringLiteral("Satellite time (UTC)"));
  // Value axes: the unit above each.
  for (int a = 0; a < 2; ++a) {
    const std::optional<QString> unit = AxisUnit(a);
    if (!unit) continue;
    const Axis& axis = axes_[static_cast<std::size_t>(a)];
    const QStringList labels = ValueLabels(a);
    const double step = axis.ticks > 1 ? (axis.max - axis.min) / (axis.ticks - 1) : 1;
    for (int i = 0; i < axis.ticks; ++i) {
      const double ty = py(axis, axis.min + i * step);
      if (a == 0) {
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), ty), QPointF(plot.right(), ty));
      }
      painter.setPen(Qt::black);
      const QRectF box =
          a == 0 ? QRectF(0, ty - lineHeight / 2.0, plot.left() - 6, lineHeight)
                 : QRectF(plot.right() + 6, ty - lineHeight / 2.0, size.width() - plot.right() - 6, lineHeight);
      painter.drawText(box, (a == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, labels[i]);
    }
    const QRectF unitBox = a == 0 ? QRectF(0, plot.top() - lineHeight - 6, plot.left() - 6, lineHeight)
                                  : QRectF(plot.right() + 6, plot.top() - lineHeight - 6, 200, lineHeight);
    painter.drawText(unitBox, (a == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, UnitText(*unit));
  }
  painter.setPen(QColor(120, 120, 120));
  painter.drawRect(plot);

  // The clip runs one pixel past the plot so that lines along its edges are not cut off.
  painter.setClipRect(plot.adjusted(0, -1, 1, 1));
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const Line& line : lines_) {
    const Axis& axis = axes_[static_cast<std::size_t>(line.axis)];
    painter.setPen(QPen(line.colour, 1));
    for (const QPolygonF& piece : line.pieces) {
      QPolygonF mapped;
      mapped.reserve(piece.size());
      for (const QPointF& p : piece) mapped.append(QPointF(px(p.x()), py(axis, p.y())));
      // A single point would give an invisible polyline, so it is drawn as a 3 by 3 square.
      if (mapped.size() == 1) {
        painter.fillRect(QRectF(mapped.front() - QPointF(1, 1), QSizeF(3, 3)), line.colour);
      } else {
        painter.drawPolyline(mapped);
      }
    }
  }
  painter.restore();
}

void HistoryChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Render(painter, size(), QString());
}

// The number of columns follows the width, so the pieces and axes must be rebuilt.
void HistoryChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

// The event is always taken. When no point is near, any tip still showing is hidden.
bool HistoryChart::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (const auto point = PointAt(help->pos())) {
      QToolTip::showText(help->globalPos(), TipText(point->first, point->second), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(event);
}

// Each mouse and key handler offers the event to the gesture handler first and passes it to
// QWidget only when the gestures do not use it.
void HistoryChart::mousePressEvent(QMouseEvent* event) {
  if (!gestures_.Press(event)) QWidget::mousePressEvent(event);
}

void HistoryChart::mouseMoveEvent(QMouseEvent* event) {
  if (!gestures_.Move(event)) QWidget::mouseMoveEvent(event);
}

void HistoryChart::mouseReleaseEvent(QMouseEvent* event) {
  if (!gestures_.Release(event)) QWidget::mouseReleaseEvent(event);
}

void HistoryChart::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!gestures_.DoubleClick(event)) QWidget::mouseDoubleClickEvent(event);
}

void HistoryChart::wheelEvent(QWheelEvent* event) {
  if (!gestures_.Wheel(event)) QWidget::wheelEvent(event);
}

void HistoryChart::keyPressEvent(QKeyEvent* event) {
  if (!gestures_.Key(event)) QWidget::keyPressEvent(event);
}

}  // namespace korvan::ui
