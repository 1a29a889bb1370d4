#pragma once
// One archived telemetry frame, from a click on the history chart: its 59 values in a
// read-only grid (the main window's names, units and value texts), its satellite time,
// reception time and the stations that heard it.

#include <QDialog>

#include "archive/store.h"
#include "decode/channels.h"

class QTableWidget;

namespace korvan::ui {

class FrameDialog : public QDialog {
  Q_OBJECT

 public:
  FrameDialog(const ChannelTable& channels, const archive::FrameValues& frame, QWidget* parent = nullptr);

  // The grid: a row per channel, columns number, name, value, unit.
  QTableWidget* Grid() const { return grid_; }

 private:
  QTableWidget* grid_;
};

// "2027-05-03 09:12:45 UTC" of a frame's place: its clock before it, else "before" its clock after.
QString PlaceText(const archive::Interval& interval);

}  // namespace korvan::ui
