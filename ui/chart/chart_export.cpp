/*
 * Writes a chart widget to PNG or SVG with a bold title band painted above it, and writes chart
 * rows as CSV in blocks. Both picture writers size their output from TitleHeight and draw through
 * Paint, so the band and the image agree. Every writer goes through QSaveFile, so the file at path
 * changes only on commit.
 */
#include "ui/chart/chart_export.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWidget>
#include <algorithm>
#include <charconv>

#include "decode/value_text.h"
#include "report/csv_export.h"

namespace korvan::ui {
namespace {

constexpr int kTitleMargin = 6;

QFont TitleFont(const QWidget& chart) {
  QFont font = chart.font();
  font.setBold(true);
  return font;
}

// The band is one line of the bold title font with kTitleMargin above and below.
int TitleHeight(const QWidget& chart) { return QFontMetrics(TitleFont(chart)).height() + 2 * kTitleMargin; }

// The title band and the chart below it, on a white ground.
void Paint(QPainter& painter, QWidget& chart, const QString& title) {
  const int band = TitleHeight(chart);
  // The white fill covers the band plus the chart's own height.
  painter.fillRect(QRect(0, 0, chart.width(), chart.height() + band), Qt::white);
  painter.setFont(TitleFont(chart));
  painter.setPen(Qt::black);
  painter.drawText(QRect(kTitleMargin, 0, chart.width() - 2 * kTitleMargin, band), Qt::AlignVCenter | Qt::AlignLeft,
                   title);
  // The widget renders itself shifted down by the band.
  chart.render(&painter, QPoint(0, band));
}

}  // namespace

QString ExportTitle(int channel, const QString& name, const QString& unit, const QString& logName) {
  QString title = QStringLiteral("Channel #%1  %2").arg(channel).arg(name.trimmed());
  if (!unit.isEmpty()) title += QStringLiteral(" (%1)").arg(unit);
  if (!logName.isEmpty()) title += QStringLiteral("  \u2014  ") + logName;
  return title;
}

bool SaveTitledPng(QWidget& chart, const QString& title, const QString& path) {
  const qreal ratio = chart.devicePixelRatioF();
  // Sized in device pixels and tagged with the ratio, so a high-density screen gives a sharp image
  // of the same layout; e.g. an 800×400 chart, a 30-pixel band and ratio 2 give 1600×860.
  QImage image((QSizeF(chart.width(), chart.height() + TitleHeight(chart)) * ratio).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  {
    // The painter ends with its scope, so painting is finished before the image is saved.
    QPainter painter(&image);
    Paint(painter, chart, title);
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (!image.save(&file, "PNG")) {
    // Discards the temporary file, so path is never replaced with a partial image.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool SaveTitledSvg(QWidget& chart, const QString& title, const QString& path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QSize size(chart.width(), chart.height() + TitleHeight(chart));
  QSvgGenerator svg;
  svg.setOutputDevice(&file);
  svg.setSize(size);
  // A view box equal to the size makes SVG units match widget pixels.
  svg.setViewBox(QRect(QPoint(0, 0), size));
  svg.setTitle(title);
  {
    // The painter lives in its own scope; ending it finishes the SVG output before commit.
    QPainter painter;
    if (!painter.begin(&svg)) {
      file.cancelWriting();
      return false;
    }
    Paint(painter, chart, title);
  }
  return file.commit();
}

bool WriteChartCsv(const ChartRows& rows, int first, int last, const std::string& column, const QString& path,
                   QString& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  constexpr std::size_t kBlock = 256 * 1024;
  std::string out = "frame,time,satellite_time,";
  AppendCsvField(out, column);
  out += "\r\n";
  // First below 1 becomes 1 and last past the rows becomes Size(); if first then exceeds last,
  // only the header line is written.
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(rows.Size()));
  char number[32];
  bool ok = true;
  for (int n = first; ok && n <= last; ++n) {
    const auto row = static_cast<std::size_t>(n);
    // to_chars writes the frame number without a terminator; the same buffer is reused for the
    // value, whose length WriteValueText returns.
    out.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, n).ptr - number));
    out += ',';
    AppendCsvField(out, CsvTimeText(rows.Label(row)));
    out += ',';
    // An unknown satellite time leaves the field empty between its commas.
    if (const ChartRows::Time t = rows.SatelliteTime(row)) AppendIsoTime(out, *t);
    out += ',';
    out.append(number, static_cast<std::size_t>(WriteValueText(static_cast<float>(rows.Value(row)), number)));
    out += "\r\n";
    // Flushing every 256 KiB bounds memory on a million rows; a short write clears ok and ends the
    // loop.
    if (out.size() >= kBlock) {
      ok = file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size());
      out.clear();
    }
  }
  // Writes the last partial block; once ok is false it is skipped and the file is never committed.
  ok = ok && file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size());
  if (!ok || !file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace korvan::ui
