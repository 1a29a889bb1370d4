#pragma once
// While connected: when the latest frame was received, and how long ago, so a pass that went
// quiet (the satellite set, the antenna cable loose) shows at a glance.

#include <QLabel>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace korvan::ui {

// "Last frame 2026-12-13T01:19:03.020Z, 5 s ago", "No frame received yet" when there is none
// (latestMs < 0), and "just now" for a time not yet past (a clock set back).
QString ReceptionStatusText(std::int64_t latestMs, std::int64_t nowMs);

class ReceptionStatus : public QLabel {
  Q_OBJECT

 public:
  using Clock = std::function<std::int64_t()>;  // ms since 1970 UTC
  explicit ReceptionStatus(QWidget* parent = nullptr);

  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // A session starts (no frame yet) or ends (the label stops ticking).
  void Start();
  void Stop();
  // The latest frame's reception time, ms since 1970 UTC.
  void SetLatest(qint64 milliseconds);

 private:
  void Refresh();

  Clock clock_;
  QTimer tick_;
  std::int64_t latest_ = -1;
};

}  // namespace korvan::ui
