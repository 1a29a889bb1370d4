#include "ui/main_window/go_to_frame.h"

#include <QInputDialog>
#include <QRegularExpression>

namespace korvan::ui {

FrameChoice FindFrame(const QString& text, int count, const std::function<std::string_view(int)>& timeOf) {
  const QString wanted = text.trimmed();
  if (count <= 0) return {0, QStringLiteral("No telemetry frames are shown.")};
  static const QRegularExpression number(QStringLiteral("^#?([0-9]+)$"));
  if (const QRegularExpressionMatch match = number.match(wanted); match.hasMatch()) {
    bool ok = false;
    const qlonglong n = match.captured(1).toLongLong(&ok);
    if (ok && n >= 1 && n <= count) return {static_cast<int>(n), {}};
    return {0, QStringLiteral("There is no frame #%1: the frames are #1 to #%2.").arg(match.captured(1)).arg(count)};
  }
  static const QRegularExpression clock(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
  const QRegularExpressionMatch match = clock.match(wanted);
  if (!match.hasMatch() || match.captured(1).toInt() > 23 || match.captured(2).toInt() > 59 ||
      match.captured(3).toInt() > 59) {
    return {0, QStringLiteral("\"%1\" is neither a frame number nor a time such as 09:26:45.").arg(wanted)};
  }
  const QString hms =
      QStringLiteral("%1:%2:%3")
          .arg(match.captured(1).toInt(), 2, 10, QLatin1Char('0'))
          .arg(match.captured(2), match.captured(3).isEmpty() ? QStringLiteral("00") : match.captured(3));
  const std::string target = hms.toStdString();
  static const QRegularExpression stamp(QStringLiteral("^[0-9]{2}:[0-9]{2}:[0-9]{2}$"));
  int later = 0;
  for (int n = 1; n <= count; ++n) {
    const std::string_view time = timeOf(n);
    if (time == target) return {n, {}};
    if (later == 0 && time > target &&
        stamp.match(QString::fromLatin1(time.data(), static_cast<qsizetype>(time.size()))).hasMatch()) {
      later = n;
    }
  }
  if (later > 0) return {later, {}};
  return {0, QStringLiteral("No frame is stamped %1 or later.").arg(hms)};
}

GoToChooser DialogGoToChooser() {
  return [](QWidget* parent, int count) {
    return QInputDialog::getText(parent, QStringLiteral("Go to Frame"),
                                 QStringLiteral("Frame number (1 to %1) or time (hh:mm:ss):").arg(count));
  };
}

}  // namespace korvan::ui
