/*
 * Formats and shows how long ago the latest frame arrived; between Start and Stop a one-second
 * timer refreshes the label from a replaceable clock.
 */
#include "ui/live/reception_status.h"

#include "decode/reception_stamp.h"
#include "decode/reception_time.h"

namespace korvan::ui {

QString ReceptionStatusText(std::int64_t latestMs, std::int64_t nowMs) {
  if (latestMs < 0) return QStringLiteral("No frame received yet");
  // Integer division truncates: 4999 ms after the frame gives "4 s ago", and under 1000 ms, or a
  // now earlier than latest, gives "just now".
  const std::int64_t seconds = (nowMs - latestMs) / 1000;
  const QString ago = seconds <= 0 ? QStringLiteral("just now") : QStringLiteral("%1 s ago").arg(seconds);
  return QStringLiteral("Last frame %1, %2").arg(QString::fromStdString(ReceptionTimeText(latestMs)), ago);
}

ReceptionStatus::ReceptionStatus(QWidget* parent) : QLabel(parent), clock_(SystemClockMilliseconds), tick_(this) {
  setObjectName(QStringLiteral("ReceptionStatus"));
  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, &ReceptionStatus::Refresh);
}

void ReceptionStatus::Start() {
  // Forgets any earlier frame, so the label reads "No frame received yet" until SetLatest.
  latest_ = -1;
  tick_.start();
  Refresh();
}

void ReceptionStatus::Stop() { tick_.stop(); }

void ReceptionStatus::SetLatest(qint64 milliseconds) {
  latest_ = milliseconds;
  Refresh();
}

void ReceptionStatus::Refresh() { setText(ReceptionStatusText(latest_, clock_())); }

}  // namespace korvan::ui
