/*
 * Runs the history window: a channel list on the left, and on the right a range bar, the chart, a
 * notice line and two tables (statistics and passes). All archive reads go through Ask on one of
 * two HistoryReader threads, so the reads never block the interface. Ask counts jobs in pending_,
 * and BecameIdle fires when the count returns to zero. ApplyRange raises generation_ so that
 * answers for an older range are dropped, then loads series and passes in that order; UpdateExtent
 * fills in an open side of the range from the data. While the range has no end, a follow timer
 * appends what the archive gains, and table refreshes are coalesced through a zero-delay
 * single-shot timer.
 */
#include "ui/history/history_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "decode/calendar.h"
#include "decode/typed_time.h"
#include "decode/value_text.h"
#include "report/csv_export.h"
#include "ui/common/frame_text.h"
#include "ui/common/window_parts.h"
#include "ui/history/frame_dialog.h"
#include "ui/history/history_chart.h"
#include "ui/history/history_reader.h"
#include "ui/history/readings_cache.h"

namespace korvan::ui {
namespace {

// Default period of followTimer_. SetFollowInterval can change it, and FollowNow skips a tick
// while any read is still pending.
constexpr int kFollowMs = 2000;
// The pass list shows the latest passes in view, at most this many.
constexpr int kMaxPassRows = 200;
// Passed to SaveAs as a plain int. Only kCsv is written on the reader thread; PNG and SVG are
// drawn at once on the interface thread.
enum SaveKind { kPng, kSvg, kCsv };

// Cuts IsoTime's text into a date and a time joined by a space: characters 0..9 are the date, and
// from index 11 it takes hh:mm:ss (8 characters) or hh:mm (5 characters). For an IsoTime of
// 2027-05-09T06:10:00Z this gives "2027-05-09 06:10:00", or "2027-05-09 06:10" without seconds.
QString UtcText(archive::Instant t, bool seconds = true) {
  const std::string iso = IsoTime(t);
  return QString::fromStdString(iso.substr(0, 10) + " " + iso.substr(11, seconds ? 8 : 5));
}

// An instant as the range fields show it, "2027-05-09 06:10:00" (UTC): a text they read back.
QString FieldText(archive::Instant t) {
  // Index 10 becomes a space and the trailing character is dropped. No zone is left in the text,
  // so ParseTypedTime reads it back as UTC, as the range fields expect.
  std::string text = IsoTime(t);
  text[10] = ' ';
  text.pop_back();
  return QString::fromStdString(text);
}

// Items are selectable but carry no editable flag, so the tables stay read-only. Numeric columns
// are right-aligned so their digits line up.
QTableWidgetItem* Cell(const QString& text, bool number = false) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setTextAlignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  return item;
}

// Creates the table with zero rows; UpdateTables sets the row count on each refresh. Row height
// follows the font so the text fits at any font size.
QTableWidget* SmallTable(const QStringList& headers, QWidget* parent) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setMinimumHeight(90);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  return table;
}

}  // namespace

// Two readers mean two threads, each with its own opening of the archive: a frame asked for on
// metaReader_ is not queued behind series, pass or CSV jobs on reader_. The default saveChooser_
// opens a save dialog in the home directory with the suggested file name.
HistoryWindow::HistoryWindow(std::string location, QWidget* parent, const std::vector<int>& channels)
    : QMainWindow(parent),
      location_(std::move(location)),
      reader_(std::make_unique<HistoryReader>(location_)),
      metaReader_(std::make_unique<HistoryReader>(location_)),
      cache_(std::make_unique<ReadingsCache>()),
      saveChooser_([](QWidget* parent, const QString& caption, const QString& filter, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, caption, QDir::home().filePath(suggested), filter);
      }) {
  InitChannels(channels_);
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(QStringLiteral("History \u2014 %1").arg(QFileInfo(QString::fromStdString(location_)).fileName()));
  // A failed job never reaches the Reply in Ask, so it is counted as answered here. Without this,
  // pending_ would never return to zero, BecameIdle would never fire, and FollowNow would stop for
  // good.
  for (HistoryReader* reader : {reader_.get(), metaReader_.get()}) {
    connect(reader, &HistoryReader::Failed, this, [this](const QString& message) {
      SetNotice(message);
      Answered();
    });
  }

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  auto* left = new QWidget(splitter);
  BuildChannelList(left);
  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(4, 4, 4, 4);
  rightLayout->addWidget(BuildRangeBar(right));
  chart_ = new HistoryChart(right);
  chart_->setObjectName(QStringLiteral("historyChart"));
  rightLayout->addWidget(chart_, 1);
  notice_ = new QLabel(right);
  notice_->setObjectName(QStringLiteral("notice"));
  notice_->setWordWrap(true);
  rightLayout->addWidget(notice_);
  auto* tables = new QHBoxLayout;
  stats_ = SmallTable({QStringLiteral("#"), QStringLiteral("Channel"), QStringLiteral("Unit"), QStringLiteral("Min"),
                       QStringLiteral("Max"), QStringLiteral("Mean"), QStringLiteral("Frames")},
                      right);
  stats_->setObjectName(QStringLiteral("statistics"));
  passList_ = SmallTable(
      {QStringLiteral("Pass start (UTC)"), QStringLiteral("End"), QStringLiteral("Frames"), QStringLiteral("Stations")},
      right);
  passList_->setObjectName(QStringLiteral("passes"));
  tables->addWidget(stats_, 3);
  tables->addWidget(passList_, 2);
  rightLayout->addLayout(tables);
  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 900});
  setCentralWidget(splitter);
  BuildMenus();

  // Zero interval and single shot: ScheduleTables restarts the timer, so several calls before the
  // event loop runs lead to one UpdateTables.
  tablesTimer_ = new QTimer(this);
  tablesTimer_->setSingleShot(true);
  tablesTimer_->setInterval(0);
  connect(tablesTimer_, &QTimer::timeout, this, &HistoryWindow::UpdateTables);
  // Runs from construction on; FollowNow's own guards decide whether a tick does anything.
  followTimer_ = new QTimer(this);
  followTimer_->setInterval(kFollowMs);
  connect(followTimer_, &QTimer::timeout, this, &HistoryWindow::FollowNow);
  followTimer_->start();

  connect(chart_, &HistoryChart::ViewChanged, this, [this](double lo, double hi) {
    // The fields show what is in view, ready to be narrowed by hand; but what is being typed
    // and not yet shown stays (a followed range moves the view every few seconds).
    if (!fromEdit_->isModified() && !toEdit_->isModified()) {
      // lo is rounded up and hi down, so the whole seconds shown lie inside the view. Both fields
      // are only rewritten when neither has been edited.
      fromEdit_->setText(FieldText(static_cast<archive::Instant>(std::ceil(lo))));
      toEdit_->setText(FieldText(static_cast<archive::Instant>(std::floor(hi))));
      rangeError_->clear();
    }
    ScheduleTables();
  });
  // New or appended points change the statistics without the view moving, so the tables are
  // refreshed here too.
  connect(chart_, &HistoryChart::LinesChanged, this, &HistoryWindow::ScheduleTables);
  connect(chart_, &HistoryChart::FrameClicked, this, &HistoryWindow::ShowFrame);
  resize(1200, 760);

  // The lines first, then All reads them and the passes (the archive's, which tell where the
  // Last ranges start), in that order.
  for (const int k : channels) SetChannelTicked(k, true);
  // Set only after the initial channels are ticked, so SetChannelTicked does not start one read
  // per channel. ApplyRange({}) then reads all ticked channels in one job over the unbounded
  // range, matching the All button checked in BuildRangeBar.
  started_ = true;
  ApplyRange({});
}

void HistoryWindow::showEvent(QShowEvent* event) {
  // placed_ limits the sizing and placement to the first show, so hiding and showing the window
  // again keeps where the user put it.
  if (!placed_) {
    // The screen is known from here on: the window takes at most the room there is, over the
    // main window where there is one.
    placed_ = true;
    resize(size().boundedTo(ClientRoom(this)));
    const QWidget* owner = parentWidget();
    PlaceOnScreen(
        this, owner != nullptr ? owner->window()->frameGeometry().center() : screen()->availableGeometry().center());
  }
  QMainWindow::showEvent(event);
}

HistoryWindow::~HistoryWindow() {
  // The readers' threads end before the window does: no answer is posted to it half gone.
  reader_.reset();
  metaReader_.reset();
}

void HistoryWindow::BuildChannelList(QWidget* parent) {
  auto* layout = new QVBoxLayout(parent);
  layout->setContentsMargins(4, 4, 4, 4);
  filter_ = new QLineEdit(parent);
  filter_->setObjectName(QStringLiteral("channelFilter"));
  filter_->setPlaceholderText(QStringLiteral("Filter channels"));
  filter_->setClearButtonEnabled(true);
  layout->addWidget(filter_);
  channelList_ = new QTreeWidget(parent);
  channelList_->setObjectName(QStringLiteral("channels"));
  channelList_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Channel"), QStringLiteral("Unit")});
  channelList_->setRootIsDecorated(false);
  channelList_->setUniformRowHeights(true);
  // Row k holds channel k. SetChannelTicked relies on this through topLevelItem(k), and filtering
  // only hides rows, so the indices never shift. UserRole also carries k, for OnItemChanged.
  for (int k = 0; k < kChannelCount; ++k) {
    const ChannelInfo& channel = channels_[static_cast<std::size_t>(k)];
    auto* item = new QTreeWidgetItem(channelList_,
                                     {QString::number(k), FrameText(channel.name).trimmed(), FrameText(channel.unit)});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, Qt::UserRole, k);
  }
  for (int c = 0; c < 3; ++c) channelList_->resizeColumnToContents(c);
  layout->addWidget(channelList_, 1);
  // Only column 0 has the check box. SetChannelTicked sets check states under a QSignalBlocker, so
  // its own changes do not come back through this handler.
  connect(channelList_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (column == 0) OnItemChanged(item);
  });
  connect(filter_, &QLineEdit::textChanged, this, &HistoryWindow::OnFilter);
}

QWidget* HistoryWindow::BuildRangeBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  presets_ = new QButtonGroup(bar);
  presets_->setExclusive(true);
  // Each button's id in the group is its Preset value as an int, which lets idClicked cast it
  // straight back.
  const std::pair<Preset, QString> buttons[] = {{Preset::LastPass, QStringLiteral("Last pass")},
                                                {Preset::Last24Hours, QStringLiteral("Last 24 h")},
                                                {Preset::Last7Days, QStringLiteral("Last 7 days")},
                                                {Preset::All, QStringLiteral("All")}};
  for (const auto& [preset, text] : buttons) {
    auto* button = new QPushButton(text, bar);
    button->setCheckable(true);
    presets_->addButton(button, static_cast<int>(preset));
    layout->addWidget(button);
  }
  // Matches the constructor's first ApplyRange({}), which is the All range.
  presets_->button(static_cast<int>(Preset::All))->setChecked(true);
  connect(presets_, &QButtonGroup::idClicked, this, [this](int id) { ShowPreset(static_cast<Preset>(id)); });
  layout->addSpacing(12);
  // Plain text fields: a typed time means what it says, in the one grammar of typed instants
  // (UTC unless a zone follows it).
  const auto edit = [bar](const QString& name) {
    auto* field = new QLineEdit(bar);
    field->setObjectName(name);
    field->setPlaceholderText(QStringLiteral("yyyy-mm-dd hh:mm:ss"));
    field->setToolTip(
        QStringLiteral("2027-05-03, 2027-05-03 09:20, 2027-05-03T09:20:00Z or 2027-05-03 11:20+02:00; "
                       "UTC unless a zone follows"));
    // Wide enough for the longest accepted form, a full time with a zone offset.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00+00:00")));
    return field;
  };
  fromEdit_ = edit(QStringLiteral("from"));
  toEdit_ = edit(QStringLiteral("to"));
  layout->addWidget(new QLabel(QStringLiteral("From"), bar));
  layout->addWidget(fromEdit_);
  layout->addWidget(new QLabel(QStringLiteral("to"), bar));
  layout->addWidget(toEdit_);
  layout->addWidget(new QLabel(QStringLiteral("UTC"), bar));
  auto* show = new QPushButton(QStringLiteral("Show"), bar);
  show->setObjectName(QStringLiteral("showRange"));
  connect(show, &QPushButton::clicked, this, &HistoryWindow::ShowTypedRange);
  // Pressing Enter in either field does the same as the Show button.
  connect(fromEdit_, &QLineEdit::returnPressed, this, &HistoryWindow::ShowTypedRange);
  connect(toEdit_, &QLineEdit::returnPressed, this, &HistoryWindow::ShowTypedRange);
  layout->addWidget(show);
  rangeError_ = new QLabel(bar);
  rangeError_->setObjectName(QStringLiteral("rangeError"));
  layout->addWidget(rangeError_);
  layout->addStretch(1);
  return bar;
}

void HistoryWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  // The kind argument picks the writer in SaveAs; the caption, filter and suffix feed the file
  // dialog and the suggested name.
  file->addAction(QStringLiteral("Save Chart as &PNG\u2026"), this, [this] {
    SaveAs(QStringLiteral("Save Chart as PNG"), QStringLiteral("PNG Images (*.png)"), QStringLiteral("png"), kPng);
  });
  file->addAction(QStringLiteral("Save Chart as &SVG\u2026"), this, [this] {
    SaveAs(QStringLiteral("Save Chart as SVG"), QStringLiteral("SVG Images (*.svg)"), QStringLiteral("svg"), kSvg);
  });
  file->addAction(QStringLiteral("Save &Data as CSV\u2026"), this, [this] {
    SaveAs(QStringLiteral("Save Data as CSV"), QStringLiteral("CSV Files (*.csv)"), QStringLiteral("csv"), kCsv);
  });
  // The standard Copy shortcut puts a rendered image of the chart on the clipboard.
  file->addAction(QStringLiteral("&Copy Chart"), QKeySequence::Copy, this, &HistoryWindow::CopyChart);
  file->addSeparator();
  file->addAction(QStringLiteral("C&lose"), QKeySequence::Close, this, &QWidget::close);
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->addAction(QStringLiteral("&Reset Zoom"), this, [this] { chart_->ResetZoom(); });
}

// job runs on the reader's thread and returns a closure; Reply runs that closure on the interface
// thread, followed by Answered. pending_ goes up before the job is posted, so FollowNow sees the
// read as in flight at once. std::function needs copyable callables, which is why callers hand
// results over in shared_ptrs rather than moving vectors into the closure.
void HistoryWindow::Ask(HistoryReader& reader, std::function<std::function<void()>(archive::Store&)> job) {
  ++pending_;
  reader.Run([this, job = std::move(job)](archive::Store& store) {
    std::function<void()> answer = job(store);
    // Runs on the interface thread; the window outlives its readers' threads.
    HistoryReader::Reply(this, [this, answer = std::move(answer)] {
      answer();
      Answered();
    });
  });
}

void HistoryWindow::Answered() {
  // The zero guard keeps the count from going negative, and BecameIdle fires only on the step down
  // to zero.
  if (pending_ > 0 && --pending_ == 0) emit BecameIdle();
}

std::optional<archive::Instant> HistoryWindow::Latest() const {
  // allPasses_ is set only by a read of the unbounded range. Until then, or when the archive has
  // no passes, there is no latest instant.
  if (!allPasses_ || allPasses_->empty()) return std::nullopt;
  return allPasses_->back().end;
}

// preset_ is stored even when the method returns early below, so LoadPasses can call it again once
// allPasses_ arrives. Example: if the latest pass ends at 1,000,000, Last 24 h gives from =
// 913,600 with no end, so the range stays open and is followed.
void HistoryWindow::ShowPreset(Preset preset) {
  preset_ = preset;
  if (QAbstractButton* button = presets_->button(static_cast<int>(preset))) button->setChecked(true);
  archive::TimeRange range;
  switch (preset) {
    case Preset::LastPass:
      if (allPasses_ && !allPasses_->empty()) range.from = allPasses_->back().start;
      break;
    case Preset::Last24Hours:
      if (const auto latest = Latest()) range.from = *latest - 86400;
      break;
    case Preset::Last7Days:
      if (const auto latest = Latest()) range.from = *latest - 7 * 86400;
      break;
    case Preset::All:
    case Preset::Custom:
      break;
  }
  // Until the archive's passes are known a Last range waits; All needs nothing.
  if (preset != Preset::All && !allPasses_) return;
  ApplyRange(range);
}

void HistoryWindow::ShowTypedRange() {
  archive::Instant bounds[2] = {};
  // Each field is parsed and range-checked in turn, and the first error stops the method with
  // focus on that field. A date alone in To means its last second: 2027-05-03 becomes that day's
  // midnight plus 86,399 seconds.
  for (int i = 0; i < 2; ++i) {
    QLineEdit* field = i == 0 ? fromEdit_ : toEdit_;
    const QString text = field->text();
    const TypedTime typed = ParseTypedTime(text.toStdString());
    std::string error = typed.error;
    if (typed.instant && (*typed.instant < archive::kEarliestInstant || *typed.instant > archive::kLatestInstant)) {
      error = "'" + text.toStdString() + "' lies outside the instants an archive holds (" +
              IsoDate(archive::kEarliestInstant) + " to " + IsoDate(archive::kLatestInstant) + ")";
    }
    if (!error.empty()) {
      rangeError_->setText((i == 0 ? QStringLiteral("From: ") : QStringLiteral("To: ")) +
                           QString::fromStdString(error));
      field->setFocus();
      return;
    }
    // A date alone as the end: the whole of that day.
    bounds[i] = *typed.instant + (i == 1 && typed.dateOnly ? 86400 - 1 : 0);
  }
  rangeError_->clear();
  ShowRange(bounds[0], bounds[1]);
}

void HistoryWindow::ShowRange(archive::Instant from, archive::Instant to) {
  preset_ = Preset::Custom;
  // An exclusive QButtonGroup does not let its checked button be unchecked, so exclusivity is
  // turned off for the moment of unchecking, leaving no preset shown.
  if (QAbstractButton* checked = presets_->checkedButton()) {
    presets_->setExclusive(false);
    checked->setChecked(false);
    presets_->setExclusive(true);
  }
  // Bounds typed the wrong way round are swapped, so "to" earlier than "from" still shows that
  // span.
  if (to < from) std::swap(from, to);
  ApplyRange({from, to});
}

// The fields lose their modified flag so that ViewChanged rewrites them to the new view.
void HistoryWindow::ApplyRange(const archive::TimeRange& range) {
  // A range chosen: the fields show it, whatever was typed.
  fromEdit_->setModified(false);
  toEdit_->setModified(false);
  range_ = range;
  // The new generation makes answers still in flight for the old range do nothing when they
  // arrive.
  ++generation_;
  extentKnown_ = false;
  passes_.clear();
  // Only a range closed on both sides fixes the extent now. An open side waits for UpdateExtent,
  // which is called once series or passes arrive.
  if (range.from && range.to) {
    chart_->SetExtent(static_cast<double>(*range.from), static_cast<double>(*range.to));
    extentKnown_ = true;
  }
  // Both reads go to reader_, so the series answer always comes before the pass answer.
  LoadSeries(chart_->Channels());
  LoadPasses();
}

void HistoryWindow::LoadSeries(const std::vector<int>& channels) {
  // Nothing is asked for an empty list, so pending_ is not raised and no BecameIdle is owed.
  if (channels.empty()) return;
  const archive::TimeRange range = range_;
  const std::uint64_t generation = generation_;
  // The range's readings are read once; each channel, now or ticked later, is converted from them.
  Ask(*reader_,
      [this, channels, range, generation, cache = cache_.get()](archive::Store& store) -> std::function<void()> {
        // The result has one series per entry of channels, in the same order, which the answer
        // indexes with i.
        auto series = std::make_shared<ReadingsCache::Series>(cache->Read(store, channels, range));
        return [this, channels, generation, series] {
          // Changing the range or preset in the meantime discards the answer. A channel unticked
          // in the meantime is skipped by the HasLine check.
          if (generation != generation_) return;
          for (std::size_t i = 0; i < channels.size(); ++i) {
            const int k = channels[i];
            if (!chart_->HasLine(k)) continue;
            const ChannelInfo& channel = channels_[static_cast<std::size_t>(k)];
            chart_->SetLine(k, FrameText(channel.name).trimmed(), FrameText(channel.unit), std::move((*series)[i]));
          }
          UpdateExtent();
        };
      });
}

void HistoryWindow::LoadPasses() {
  const archive::TimeRange range = range_;
  const std::uint64_t generation = generation_;
  // After the series asked before it, on the same thread: on a busy machine two reads side by
  // side would both take longer, and the chart is what the user waits for.
  Ask(*reader_, [this, range, generation](archive::Store& store) -> std::function<void()> {
    // The passes depend on the range only, so the job captures a copy of it and of the generation.
    auto passes = std::make_shared<std::vector<archive::Pass>>(store.Passes(range));
    return [this, range, generation, passes] {
      // The archive's passes (from a read with no bounds) are kept even when this answer is stale.
      // A Last preset clicked before they were known, and left waiting in ShowPreset, is applied
      // now. That raises generation_, so the check below then drops this answer.
      if (!range.Bounded()) {
        allPasses_ = *passes;
        if (preset_ != Preset::All && preset_ != Preset::Custom) ShowPreset(preset_);
      }
      if (generation != generation_) return;
      passes_ = std::move(*passes);
      UpdateExtent();
      ScheduleTables();
    };
  });
}

// Example: a range from 1000 with no end, passes ending at 5000 and a last point at 5200 give an
// extent of 1000..5200. With neither passes nor points, first stays above last and the extent
// waits for the next answer.
void HistoryWindow::UpdateExtent() {
  if (extentKnown_) return;
  // An open side of the range ends where the frames do.
  std::optional<double> lo, hi;
  if (range_.from) lo = static_cast<double>(*range_.from);
  if (range_.to) hi = static_cast<double>(*range_.to);
  double first = HUGE_VAL, last = -HUGE_VAL;
  for (const archive::Pass& pass : passes_) {
    first = std::min(first, static_cast<double>(pass.start));
    last = std::max(last, static_cast<double>(pass.end));
  }
  for (const int k : chart_->Channels()) {
    const auto* points = chart_->Points(k);
    if (points == nullptr || points->empty()) continue;
    first = std::min(first, static_cast<double>(points->front().at));
    last = std::max(last, static_cast<double>(points->back().at));
  }
  if (first > last) return;  // nothing known yet
  chart_->SetExtent(lo.value_or(first), hi.value_or(last));
  extentKnown_ = true;
}

// Returns false for a channel number out of range or for a unit the chart refuses. On refusal the
// tick is taken back silently and the chart's notice says why.
bool HistoryWindow::SetChannelTicked(int k, bool ticked) {
  if (k < 0 || k >= kChannelCount) return false;
  QTreeWidgetItem* item = channelList_->topLevelItem(k);
  const ChannelInfo& channel = channels_[static_cast<std::size_t>(k)];
  if (ticked && !chart_->HasLine(k)) {
    const QString unit = FrameText(channel.unit);
    if (const std::optional<QString> refusal = chart_->Refusal(unit)) {
      SetNotice(*refusal);
      const QSignalBlocker blocker(channelList_);
      item->setCheckState(0, Qt::Unchecked);
      return false;
    }
    // The line holds its axis at once, while its points are read.
    chart_->SetLine(k, FrameText(channel.name).trimmed(), unit, {});
    SetNotice(QString());
    // Before started_ is set, the constructor's ApplyRange loads every ticked channel in one read.
    if (started_) LoadSeries({k});
  } else if (!ticked) {
    // A load already in flight for this channel finds no line on arrival and skips it.
    chart_->RemoveLine(k);
  }
  const QSignalBlocker blocker(channelList_);
  item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
  return true;
}

void HistoryWindow::OnItemChanged(QTreeWidgetItem* item) {
  SetChannelTicked(item->data(0, Qt::UserRole).toInt(), item->checkState(0) == Qt::Checked);
}

void HistoryWindow::OnFilter(const QString& text) {
  // A row matches on its exact channel number, on part of its name, or on its whole unit, with
  // case ignored for name and unit. For example, "12" shows channel 12 and any channel whose name
  // contains 12; "v" shows unit V but not mV. Empty text shows every row.
  const QString wanted = text.trimmed();
  for (int k = 0; k < channelList_->topLevelItemCount(); ++k) {
    QTreeWidgetItem* item = channelList_->topLevelItem(k);
    const bool match = wanted.isEmpty() || item->text(0) == wanted ||
                       item->text(1).contains(wanted, Qt::CaseInsensitive) ||
                       item->text(2).compare(wanted, Qt::CaseInsensitive) == 0;
    item->setHidden(!match);
  }
}

QString HistoryWindow::Notice() const { return notice_->text(); }

void HistoryWindow::SetNotice(const QString& text) { notice_->setText(text); }

void HistoryWindow::ScheduleTables() { tablesTimer_->start(); }

// Statistics cover only the points inside the view. Min, max and mean stay blank when no frame
// lies there, while the frame count shows 0.
void HistoryWindow::UpdateTables() {
  const double lo = chart_->ViewLow(), hi = chart_->ViewHigh();
  const std::vector<int> channels = chart_->Channels();
  stats_->setRowCount(static_cast<int>(channels.size()));
  int row = 0;
  for (const int k : channels) {
    const SeriesStats stats = StatsInView(*chart_->Points(k), lo, hi);
    const ChannelInfo& channel = channels_[static_cast<std::size_t>(k)];
    // Min and max are shown through ValueText as floats; the mean is shown with three fixed
    // decimals.
    const auto text = [](double v) { return QString::fromStdString(ValueText(static_cast<float>(v))); };
    auto* number = Cell(QString::number(k), true);
    number->setForeground(chart_->Colour(k));
    stats_->setItem(row, 0, number);
    stats_->setItem(row, 1, Cell(FrameText(channel.name).trimmed()));
    stats_->setItem(row, 2, Cell(FrameText(channel.unit)));
    const bool any = stats.frames > 0;
    stats_->setItem(row, 3, Cell(any ? text(stats.min) : QString(), true));
    stats_->setItem(row, 4, Cell(any ? text(stats.max) : QString(), true));
    stats_->setItem(row, 5, Cell(any ? QString::number(stats.mean, 'f', 3) : QString(), true));
    stats_->setItem(row, 6, Cell(QString::number(stats.frames), true));
    ++row;
  }
  stats_->resizeColumnsToContents();

  // The latest passes that reach into the view, newest first.
  std::vector<const archive::Pass*> inView;
  // Walks from the newest pass backwards and stops at kMaxPassRows. A pass is kept when it
  // overlaps the view at all: with a view of 100..200, a pass from 50 to 120 is listed.
  for (auto pass = passes_.rbegin(); pass != passes_.rend() && static_cast<int>(inView.size()) < kMaxPassRows; ++pass) {
    if (static_cast<double>(pass->start) <= hi && static_cast<double>(pass->end) >= lo) inView.push_back(&*pass);
  }
  passList_->setRowCount(static_cast<int>(inView.size()));
  row = 0;
  for (const archive::Pass* pass : inView) {
    QStringList stations;
    for (const std::string& station : pass->stations) stations << QString::fromStdString(station);
    passList_->setItem(row, 0, Cell(UtcText(pass->start)));
    passList_->setItem(row, 1, Cell(UtcText(pass->end)));
    passList_->setItem(row, 2, Cell(QString::number(pass->frames), true));
    passList_->setItem(row, 3, Cell(stations.join(QStringLiteral(", "))));
    ++row;
  }
  passList_->resizeColumnsToContents();
}

// Runs on metaReader_ and checks no generation, so the dialog opens even if the range changed
// during the read. A frame the archive no longer has opens nothing, but it still counts as
// answered.
void HistoryWindow::ShowFrame(std::int64_t frame) {
  Ask(*metaReader_, [this, frame](archive::Store& store) -> std::function<void()> {
    auto values = std::make_shared<std::optional<archive::FrameValues>>(store.Frame(frame));
    return [this, frame, values] {
      if (!*values) return;
      auto* dialog = new FrameDialog(channels_, **values, this);
      dialog->show();
      emit FrameShown(frame);
    };
  });
}

// The first line lists the channels with their units, the second gives the view's span in whole
// seconds (rounded inward, as in the fields) and the archive's file name.
QString HistoryWindow::Title() const {
  QStringList lines;
  for (const int k : chart_->Channels()) {
    const ChannelInfo& channel = channels_[static_cast<std::size_t>(k)];
    QString text = QStringLiteral("%1 %2").arg(k).arg(FrameText(channel.name).trimmed());
    if (!channel.unit.empty()) text += QStringLiteral(" (%1)").arg(FrameText(channel.unit));
    lines << text;
  }
  const auto lo = static_cast<archive::Instant>(std::ceil(chart_->ViewLow()));
  const auto hi = static_cast<archive::Instant>(std::floor(chart_->ViewHigh()));
  return QStringLiteral("%1\n%2 \u2013 %3 UTC \u2014 %4")
      .arg(lines.join(QStringLiteral(", ")), UtcText(lo), UtcText(hi),
           QFileInfo(QString::fromStdString(location_)).fileName());
}

// The painter is ended by its scope before the image is saved. QSaveFile replaces the target only
// on commit, so a failed write leaves any earlier file untouched. The title is also stored as a
// text entry in the PNG.
bool HistoryWindow::SavePng(const QString& path) const {
  QImage image(chart_->size(), QImage::Format_RGB32);
  const QString title = Title();
  {
    QPainter painter(&image);
    chart_->Render(painter, image.size(), title);
  }
  image.setText(QStringLiteral("Title"), title);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG")) return false;
  return file.commit();
}

bool HistoryWindow::SaveSvg(const QString& path) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QSvgGenerator svg;
  svg.setOutputDevice(&file);
  svg.setSize(chart_->size());
  svg.setViewBox(QRect(QPoint(0, 0), chart_->size()));
  svg.setTitle(Title());
  {
    QPainter painter;
    // If the painter cannot begin, cancelWriting discards the output, so no partial SVG replaces
    // the target.
    if (!painter.begin(&svg)) {
      file.cancelWriting();
      return false;
    }
    chart_->Render(painter, chart_->size(), Title());
  }
  return file.commit();
}

void HistoryWindow::CopyChart() const {
  QImage image(chart_->size(), QImage::Format_RGB32);
  {
    QPainter painter(&image);
    chart_->Render(painter, image.size(), Title());
  }
  QGuiApplication::clipboard()->setImage(image);
}

// Columns follow ascending channel numbers. The rows are the frames of the view, with its edges
// rounded inward. The channel table is copied so the job on the reader thread does not read the
// window's members.
void HistoryWindow::SaveCsv(const QString& path) {
  std::vector<int> wanted = chart_->Channels();
  std::sort(wanted.begin(), wanted.end());
  const archive::TimeRange range{static_cast<archive::Instant>(std::ceil(chart_->ViewLow())),
                                 static_cast<archive::Instant>(std::floor(chart_->ViewHigh()))};
  const ChannelTable channels = channels_;
  Ask(*reader_, [this, path, wanted, range, channels](archive::Store& store) -> std::function<void()> {
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    std::int64_t rows = 0;
    if (ok) {
      std::string text = ArchiveCsvHeader(channels, wanted);
      // Text is written out every 256 KiB, so a long range is never held in memory whole. After
      // the first failed write, ok stays false and later writes are skipped, while rows keeps
      // counting.
      constexpr std::size_t kFlushAt = 256 * 1024;
      store.ForEachFrame(range, [&](const archive::ArchivedFrame& frame) {
        ++rows;
        AppendArchiveCsvRow(text, frame.interval.after, frame.reception, frame.raw, wanted);
        if (text.size() >= kFlushAt) {
          ok = ok && file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
          text.clear();
        }
      });
      ok = ok && file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
      ok = ok && file.commit();
    }
    // Without a commit, QSaveFile discards what was written, so on failure the earlier file stays
    // as it was.
    const QString message = ok ? QStringLiteral("Saved %1 frames to %2").arg(rows).arg(path)
                               : QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return [this, ok, message] {
      SetNotice(message);
      emit CsvSaved(ok, message);
    };
  });
}

// The suggested name lists the channels shown: channels 3 and 7 give history-3-7.png, no channel
// gives history-none.csv. An empty path means the dialog was cancelled.
void HistoryWindow::SaveAs(const QString& caption, const QString& filter, const QString& suffix, int kind) {
  QStringList numbers;
  for (const int k : chart_->Channels()) numbers << QString::number(k);
  const QString base = QStringLiteral("history-%1").arg(numbers.isEmpty() ? QStringLiteral("none") : numbers.join('-'));
  const QString path = saveChooser_(this, caption, filter, base + QLatin1Char('.') + suffix);
  if (path.isEmpty()) return;
  if (kind == kCsv) {
    SaveCsv(path);
    return;
  }
  const bool saved = kind == kPng ? SavePng(path) : SaveSvg(path);
  if (!saved) QMessageBox::warning(this, caption, QStringLiteral("Cannot write %1").arg(path));
}

void HistoryWindow::SetFollowInterval(int milliseconds) {
  // Zero or less stops following; a positive value restarts the timer with the new period.
  if (milliseconds <= 0) {
    followTimer_->stop();
  } else {
    followTimer_->start(milliseconds);
  }
}

void HistoryWindow::FollowNow() {
  // A range with an end, or one still loading, has nothing to follow.
  if (range_.to || following_ || pending_ > 0 || !extentKnown_) return;
  const std::vector<int> channels = chart_->Channels();
  // The passes are read again from the latest one's start only: it may have grown, and new
  // ones may follow. The archive's (for the Last buttons) and the range's, when they differ.
  const auto tailOf = [](const std::vector<archive::Pass>& passes, std::optional<archive::Instant> from) {
    return archive::TimeRange{passes.empty() ? from : std::optional(passes.back().start), std::nullopt};
  };
  const archive::TimeRange rangeTail = tailOf(passes_, range_.from);
  const std::optional<archive::TimeRange> allTail =
      allPasses_ ? std::optional(tailOf(*allPasses_, std::nullopt)) : std::nullopt;
  following_ = true;
  const std::uint64_t generation = generation_;
  const archive::TimeRange range = range_;
  Ask(*reader_,
      [this, channels, range, rangeTail, allTail, generation,
       cache = cache_.get()](archive::Store& store) -> std::function<void()> {
        // The frames the archive gained, with the readings held for later channels.
        auto added = std::make_shared<ReadingsCache::Followed>(cache->Follow(store, channels, range));
        // Frames placed among those shown (a pass uploaded late) may make or grow a pass anywhere:
        // the passes are then read whole, else from the latest one's start.
        const bool whole = added->whole;
        // The tail reads only from the latest pass's start; a frame placed among those already
        // shown makes the whole range be read instead.
        const archive::TimeRange passRange = whole ? range : rangeTail;
        auto rangePasses = std::make_shared<std::vector<archive::Pass>>(store.Passes(passRange));
        auto allPasses = std::make_shared<std::optional<std::vector<archive::Pass>>>();
        if (allTail) {
          const archive::TimeRange allRange = whole ? archive::TimeRange{} : *allTail;
          *allPasses =
              allRange.from == passRange.from && !allRange.to && !passRange.to ? *rangePasses : store.Passes(allRange);
        }
        // following_ is cleared first, and allPasses_ is merged before the generation check, so
        // the next follow runs and the archive's passes stay current even when the rest of the
        // answer is stale.
        return [this, channels, added, rangePasses, allPasses, generation, whole] {
          following_ = false;
          const auto merge = [whole](std::vector<archive::Pass>& into, std::vector<archive::Pass>& tail) {
            if (whole) {
              into = std::move(tail);
              return;
            }
            // The tail begins with the latest pass known, as it is now.
            if (!into.empty() && !tail.empty()) into.pop_back();
            into.insert(into.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
          };
          std::optional<archive::Instant> lastStart;
          // The start of the latest pass is taken before merging, so the check below can tell when
          // a new pass has begun.
          if (allPasses_ && !allPasses_->empty()) lastStart = allPasses_->back().start;
          if (allPasses_ && *allPasses) merge(*allPasses_, **allPasses);
          if (generation != generation_) return;
          // Last pass shows the latest pass: when a new one begins, it moves there.
          if (preset_ == Preset::LastPass && lastStart && !allPasses_->empty() &&
              allPasses_->back().start != *lastStart) {
            ShowPreset(Preset::LastPass);
            return;
          }
          merge(passes_, *rangePasses);
          if (whole) {
            ShowFollowedWhole(channels, added->series);
            return;
          }
          // Only the new points are appended. The extent grows to the newest of them, and
          // GrowExtent moves the view along when it showed the whole extent.
          double last = -HUGE_VAL;
          for (std::size_t i = 0; i < channels.size(); ++i) {
            const auto& points = added->series[i];
            if (points.empty() || !chart_->HasLine(channels[i])) continue;
            last = std::max(last, static_cast<double>(points.back().at));
            chart_->AppendPoints(channels[i], points);
          }
          if (last > chart_->ExtentHigh()) chart_->GrowExtent(last);
          ScheduleTables();
        };
      });
}

// Each line is replaced whole, since the new frames may fall anywhere among the old ones.
// SetExtent resets the view, so a zoomed view is restored afterwards; SetView keeps it within the
// new extent.
void HistoryWindow::ShowFollowedWhole(const std::vector<int>& channels,
                                      std::vector<std::vector<archive::SeriesPoint>>& series) {
  const bool zoomed = chart_->Zoomed();
  const double lo = chart_->ViewLow(), hi = chart_->ViewHigh();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const int k = channels[i];
    if (!chart_->HasLine(k)) continue;
    const ChannelInfo& channel = channels_[static_cast<std::size_t>(k)];
    chart_->SetLine(k, FrameText(channel.name).trimmed(), FrameText(channel.unit), std::move(series[i]));
  }
  // The frames may now begin earlier: the extent is where they are, the view where the user left it.
  extentKnown_ = false;
  UpdateExtent();
  if (zoomed) chart_->SetView(lo, hi);
  ScheduleTables();
}

}  // namespace korvan::ui
