#pragma once
// The chart as files: a picture (PNG, SVG) under a title naming the channel, its unit and the
// log, and the rows in view as CSV in the command line's CSV form. The CSV writer is plain
// code over rows it is given, so it can run off the interface thread on a million rows.

#include <QString>
#include <string>

#include "ui/chart/chart_rows.h"

class QWidget;

namespace korvan::ui {

// "Channel #7  Battery 3 (V)  —  pass.kss": what the pictures are titled with; the parts that
// are empty are left out.
QString ExportTitle(int channel, const QString& name, const QString& unit, const QString& logName);

// The widget as drawn, under a band with title, written to path (replaced only when whole).
bool SaveTitledPng(QWidget& chart, const QString& title, const QString& path);
bool SaveTitledSvg(QWidget& chart, const QString& title, const QString& path);

// Rows first..last (clamped to the rows) as "frame,time,satellite_time,<column>" with CR LF line
// ends, written in blocks as they are formatted: the time text as the command line's CSV writes
// it (control characters as "."), quoted where needed. The file at path is replaced only when
// whole; false, and error set, when it could not be written. Touches no Qt object but its own.
bool WriteChartCsv(const ChartRows& rows, int first, int last, const std::string& column, const QString& path,
                   QString& error);

}  // namespace korvan::ui
