/*
 * Turns the text typed into Go to Frame into a frame number, or into a message saying why no frame
 * fits. FindFrame tries a frame number first, then a dated instant parsed by ParseTypedTime, then
 * a clock time. Frames are read through stampOf for each number from 1 to count. When any frame
 * has a satellite time, typed times are compared with those instants; when none has one, a clock
 * time is compared with each frame's time text. DialogGoToChooser supplies the input dialog that
 * asks for the text.
 */
#include "ui/main_window/go_to_frame.h"

#include <QInputDialog>
#include <QRegularExpression>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "decode/typed_time.h"

namespace korvan::ui {
namespace {

// The frame nearest to instant t by satellite time; 0 when no frame has one.
int NearestFrame(UnixSeconds t, int count, const std::function<FrameStamp(int)>& stampOf) {
  int best = 0;
  std::uint64_t bestDistance = std::numeric_limits<std::uint64_t>::max();
  for (int n = 1; n <= count; ++n) {
    const SatelliteTime s = stampOf(n).satelliteTime;
    if (!s) continue;
    // The larger value minus the smaller, so the unsigned distance never wraps; only a strictly
    // smaller distance replaces the best, so on a tie the lower frame number wins.
    const std::uint64_t distance = *s >= t ? static_cast<std::uint64_t>(*s - t) : static_cast<std::uint64_t>(t - *s);
    if (distance < bestDistance) {
      best = n;
      bestDistance = distance;
    }
  }
  return best;
}

// The earliest frame at or after instant t by satellite time; the nearest when none is.
int FirstFrameFrom(UnixSeconds t, int count, const std::function<FrameStamp(int)>& stampOf) {
  int best = 0;
  UnixSeconds bestTime = 0;
  for (int n = 1; n <= count; ++n) {
    const SatelliteTime s = stampOf(n).satelliteTime;
    // best == 0 means nothing found yet, so bestTime's starting 0 is never compared.
    if (s && *s >= t && (best == 0 || *s < bestTime)) {
      best = n;
      bestTime = *s;
    }
  }
  // If every stamped frame lies before t, the nearest is the latest of them.
  return best > 0 ? best : NearestFrame(t, count, stampOf);
}

SatelliteTime FirstSatelliteTime(int count, const std::function<FrameStamp(int)>& stampOf) {
  for (int n = 1; n <= count; ++n) {
    if (const SatelliteTime s = stampOf(n).satelliteTime) return s;
  }
  return std::nullopt;
}

// Without satellite times: the first frame whose time text is hms, else the first stamped later.
FrameChoice FirstStamped(const QString& hms, int count, const std::function<FrameStamp(int)>& stampOf) {
  const std::string target = hms.toStdString();
  static const QRegularExpression stamp(QStringLiteral("^[0-9]{2}:[0-9]{2}:[0-9]{2}$"));
  int later = 0;
  for (int n = 1; n <= count; ++n) {
    const std::string_view time = stampOf(n).time;
    // Frames are scanned in number order, so this is the lowest-numbered exact match.
    if (time == target) return {n, {}};
    // A string comparison is a time order only for zero-padded hh:mm:ss text, so texts of any
    // other shape are skipped. For example, with target "09:26:45", a frame stamped "09:30:00"
    // counts as later.
    if (later == 0 && time > target &&
        stamp.match(QString::fromLatin1(time.data(), static_cast<qsizetype>(time.size()))).hasMatch()) {
      later = n;
    }
  }
  if (later > 0) return {later, {}};
  return {0, QStringLiteral("No frame is stamped %1 or later.").arg(hms)};
}

}  // namespace

FrameChoice FindFrame(const QString& text, int count, const std::function<FrameStamp(int)>& stampOf) {
  const QString wanted = text.trimmed();
  if (count <= 0) return {0, QStringLiteral("No telemetry frames are shown.")};
  static const QRegularExpression number(QStringLiteral("^#?([0-9]+)$"));
  if (const QRegularExpressionMatch match = number.match(wanted); match.hasMatch()) {
    bool ok = false;
    const qlonglong n = match.captured(1).toLongLong(&ok);
    // toLongLong fails on digit strings too long for it, and those get the "no frame" message.
    if (ok && n >= 1 && n <= count) return {static_cast<int>(n), {}};
    return {0, QStringLiteral("There is no frame #%1: the frames are #1 to #%2.").arg(match.captured(1)).arg(count)};
  }
  const SatelliteTime first = FirstSatelliteTime(count, stampOf);
  // A date, and a time if any: the one grammar of a typed instant.
  static const QRegularExpression dated(QStringLiteral("^[0-9]{4}-"));
  if (dated.match(wanted).hasMatch()) {
    const TypedTime typed = ParseTypedTime(wanted.toStdString());
    if (!typed.instant) {
      QString reason = QString::fromStdString(typed.error);
      // The parser's error text gets a capital first letter and a full stop.
      reason[0] = reason[0].toUpper();
      return {0, reason + QLatin1Char('.')};
    }
    if (!first) {
      // The suggestion is the hh:mm:ss part of the typed instant's ISO text.
      return {0, QStringLiteral("The frames carry no date: go to a time such as %1 instead.")
                     .arg(QString::fromStdString(IsoTime(*typed.instant).substr(11, 8)))};
    }
    // A date alone: that day's first frame.
    if (typed.dateOnly) return {FirstFrameFrom(*typed.instant, count, stampOf), {}};
    return {NearestFrame(*typed.instant, count, stampOf), {}};
  }
  static const QRegularExpression clock(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
  const QRegularExpressionMatch match = clock.match(wanted);
  // The groups are read before the match is checked. On no match they give 0 and the check below
  // rejects the text. A missing seconds group gives 0, so "9:26" becomes 09:26:00.
  const int hour = match.captured(1).toInt(), minute = match.captured(2).toInt(), second = match.captured(3).toInt();
  if (!match.hasMatch() || hour > 23 || minute > 59 || second > 59) {
    return {0, QStringLiteral("\"%1\" is neither a frame number nor a time such as 09:26:45 or 2027-05-14 00:30.")
                   .arg(wanted)};
  }
  const QString hms = QStringLiteral("%1:%2:%3")
                          .arg(hour, 2, 10, QLatin1Char('0'))
                          .arg(minute, 2, 10, QLatin1Char('0'))
                          .arg(second, 2, 10, QLatin1Char('0'));
  if (!first) return FirstStamped(hms, count, stampOf);
  // The first such time of day at or after the first frame's.
  const int secondOfDay = hour * 3600 + minute * 60 + second;
  // For example, if the first frame is at 22:00:00 and 01:30 is typed, 01:30 on that day falls
  // before it, so the next day's 01:30 is the target.
  UnixSeconds target = DayOf(*first) * 86400 + secondOfDay;
  if (target < *first) target += 86400;
  return {NearestFrame(target, count, stampOf), {}};
}

// The prompt states the valid range 1 to count.
GoToChooser DialogGoToChooser() {
  return [](QWidget* parent, int count) {
    return QInputDialog::getText(
        parent, QStringLiteral("Go to Frame"),
        QStringLiteral(
            "Frame number (1 to %1), time (hh:mm:ss) or date and time (yyyy-mm-dd hh:mm, UTC unless +hh:mm follows):")
            .arg(count));
  };
}

}  // namespace korvan::ui
