/*
 * Builds the window for one archived frame. A form at the top gives its satellite time, its
 * reception time and the stations that heard it. Below that is a table of every channel's number,
 * name, value and unit, which cannot be edited, and then a Close button. The window frees itself
 * when closed. PlaceText, which the form uses, also serves other code through the header.
 */
#include "ui/history/frame_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "decode/calendar.h"
#include "decode/telemetry.h"
#include "decode/value_text.h"
#include "ui/common/frame_text.h"

namespace korvan::ui {
namespace {

// Splits the ISO text at fixed places: the first ten characters are the date and the eight from
// index 11 are the time, so the character between them is dropped. For example,
// "2027-05-03T09:12:45…" becomes "2027-05-03 09:12:45 UTC".
QString UtcText(archive::Instant t) {
  const std::string iso = IsoTime(t);
  return QString::fromStdString(iso.substr(0, 10) + " " + iso.substr(11, 8)) + QStringLiteral(" UTC");
}

QTableWidgetItem* Cell(const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* item = new QTableWidgetItem(text);
  // Leaving out ItemIsEditable makes each cell selectable for copying but never editable.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setTextAlignment(alignment);
  return item;
}

}  // namespace

// The `after` bound is shown plainly when known. Otherwise the `before` bound is shown with
// "before " in front, and with neither bound the text is "unknown".
QString PlaceText(const archive::Interval& interval) {
  if (interval.after) return UtcText(*interval.after);
  if (interval.before) return QStringLiteral("before ") + UtcText(*interval.before);
  return QStringLiteral("unknown");
}

FrameDialog::FrameDialog(const ChannelTable& channels, const archive::FrameValues& frame, QWidget* parent)
    : QDialog(parent), grid_(new QTableWidget(kChannelCount, 4, this)) {
  setWindowTitle(QStringLiteral("Frame %1").arg(frame.id));
  // Qt deletes the dialog once it is closed, so a caller must not use its pointer after that.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* facts = new QFormLayout;
  facts->addRow(QStringLiteral("Satellite time:"), new QLabel(PlaceText(frame.interval), this));
  facts->addRow(
      QStringLiteral("Received:"),
      new QLabel(frame.reception ? UtcText(*frame.reception) : QStringLiteral("not known (imported log)"), this));
  QStringList stations;
  for (const std::string& station : frame.stations) stations << QString::fromStdString(station);
  auto* heard = new QLabel(stations.join(QStringLiteral(", ")), this);
  heard->setWordWrap(true);
  facts->addRow(QStringLiteral("Heard by:"), heard);
  layout->addLayout(facts);

  grid_->setObjectName(QStringLiteral("frameValues"));
  grid_->setHorizontalHeaderLabels(
      {QStringLiteral("#"), QStringLiteral("Channel"), QStringLiteral("Value"), QStringLiteral("Unit")});
  grid_->verticalHeader()->hide();
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const ConversionTable& table = Conversions();
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // The text the main window's value box shows for the same reading.
    char text[32];
    const QString value =
        QString::fromLatin1(text, static_cast<qsizetype>(WriteValueText(table.Value(k, frame.raw[i]), text)));
    grid_->setItem(k, 0, Cell(QString::number(k), Qt::AlignRight | Qt::AlignVCenter));
    // Names are trimmed, as the history chart also does. Units are shown exactly as stored.
    grid_->setItem(k, 1, Cell(FrameText(channels[i].name).trimmed()));
    grid_->setItem(k, 2, Cell(value, Qt::AlignRight | Qt::AlignVCenter));
    grid_->setItem(k, 3, Cell(FrameText(channels[i].unit)));
  }
  // Columns are sized to their contents first, and then the last one, the unit, takes whatever
  // width is left.
  grid_->resizeColumnsToContents();
  grid_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(grid_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // A starting size that fits the four columns and many rows; the user can still resize it.
  resize(420, 640);
}

}  // namespace korvan::ui
