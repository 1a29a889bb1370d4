#include "ui/main_window/form1.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "report/telemetry_report.h"
#include "ui/chart/telemetry_chart.h"
#include "ui/common/archive_location_dialog.h"
#include "ui/common/frame_text.h"
#include "ui/common/look.h"
#include "ui/common/twips.h"
#include "ui/common/window_parts.h"
#include "ui/history/history_window.h"
#include "ui/live/reception_status.h"
#include "ui/main_window/archive_action.h"
#include "ui/main_window/bulletin_view.h"
#include "ui/main_window/file_filter.h"
#include "ui/main_window/form2.h"
#include "ui/main_window/frame_counter.h"
#include "ui/main_window/go_to_frame.h"
#include "ui/main_window/window_input.h"

namespace korvan::ui {
namespace {

// Grid columns: channels 0–19, 20–39, 40–58, with the left edge of each control.
struct GridColumn {
  int selector, name, value, unit;
};
constexpr GridColumn kGridColumns[] = {{120, 360, 2400, 3240}, {3960, 4200, 6240, 7080}, {7800, 8040, 10080, 10920}};
constexpr int kRowsPerColumn = 20;
constexpr int kGridTop = 600;
constexpr int kRowPitch = 240;
constexpr int kNameWidth = 1935;
constexpr int kUnitWidth = 375;
constexpr int kFirstFailedSensor = 57;
// Opening a log empties only the first value boxes; the others keep the last frame shown.
constexpr int kBoxesEmptiedOnOpen = 4;

QString Name(const char* base, int index) { return QStringLiteral("%1_%2").arg(QLatin1String(base)).arg(index); }

void SetColours(QWidget* widget, const QColor& background, const QColor& text) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, background);
  palette.setColor(QPalette::Text, text);
  widget->setPalette(palette);
}

void SetBackground(QWidget* widget, const QColor& background) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, background);
  widget->setPalette(palette);
}

void SetTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

QLineEdit* AddTextBox(QWidget* parent, const QString& name, const QRect& geometry) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setGeometry(geometry);
  box->setReadOnly(true);
  // Tab walks the controls that act; a read-only box is reached by a click, to copy from it.
  box->setFocusPolicy(Qt::ClickFocus);
  return box;
}

QString StateText(KissTcpConnection::State state) {
  switch (state) {
    case KissTcpConnection::State::Connecting:
      return QStringLiteral("connecting\u2026");
    case KissTcpConnection::State::Connected:
      return QStringLiteral("connected");
    case KissTcpConnection::State::Reconnecting:
      return QStringLiteral("reconnecting\u2026");
    case KissTcpConnection::State::Idle:
      break;
  }
  return {};
}

// The path field's tooltip says how the log's bytes were read: its texts stay as they are.
QString ReadingModeText(KissMode mode) {
  const std::string_view name = KissModeName(mode);
  return QStringLiteral("Read as ") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

PathChooser DialogPathChooser(std::function<QString()> startFolder) {
  return [startFolder = std::move(startFolder)](QWidget* parent) {
    const QStringList filters = QtFileFilters(QString::fromLatin1(kLogFileFilter));
    QFileDialog dialog(parent, QStringLiteral("Open"), startFolder ? startFolder() : QDir::homePath(),
                       filters.join(QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.selectNameFilter(filters.value(0));
    ReadableFileColumns(dialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
  };
}

void ReadableFileColumns(QFileDialog& dialog) {
  // Qt's own dialog (where the desktop has none) inherits the window's small font and
  // squeezes Size and Date Modified behind a wide Name column.
  dialog.setFont(QApplication::font());
  dialog.resize(std::max(dialog.width(), 760), std::max(dialog.height(), 460));
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
}

Form1::Form1(DecoderState& state, TelemetryReport& report, QWidget* parent)
    : QMainWindow(parent),
      chooser_(DialogPathChooser([this] { return OpenFolder(); })),
      notifier_(
          [this](const QString& message) { QMessageBox::warning(this, QString::fromLatin1(kWindowTitle), message); }),
      connectChooser_(DialogConnectChooser()),
      presenter_(std::make_unique<PassPresenter>(state, report)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(UiFont());

  // The client area keeps the layout's fixed size and positions; the window shows all of it,
  // or scrolls it where the screen is smaller.
  scroller_ = new QScrollArea(this);
  scroller_->setObjectName(QStringLiteral("clientScroller"));
  scroller_->setFrameShape(QFrame::NoFrame);
  auto* client = new QWidget;
  client_ = client;
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(TwipsSize(11520, 11310));
  scroller_->setWidget(client);  // owned by the scroll area from here on
  setCentralWidget(scroller_);

  BuildMenus();
  BuildHeader(client);
  BuildGrid(client);
  BuildLowerPart(client);
  FitToScreen();

  ConnectPresenter();
  setAcceptDrops(true);
  InitChannels();
}

Form1::~Form1() {
  notifier_ = [](const QString&) {};  // no message box on a window being destroyed
  presenter_->StopLive();             // the recording and the report are complete however the window goes
  presenter_->disconnect();           // nothing more reaches a window being taken apart
}

void Form1::ConnectPresenter() {
  PassPresenter* p = presenter_.get();
  connect(p, &PassPresenter::HeaderChanged, this,
          [this](int field, const QString& text) { headerFields_[static_cast<std::size_t>(field)]->setText(text); });
  connect(p, &PassPresenter::CounterNumbersChanged, this,
          [this](int position, int count) { ShowCounter(counter_, UiFont(), position, count); });
  connect(p, &PassPresenter::ScrollChanged, this, &Form1::ShowScroll);
  connect(p, &PassPresenter::ValuesChanged, this, &Form1::ShowValues);
  connect(p, &PassPresenter::ChartCaptionChanged, chartFrame_, &QGroupBox::setTitle);
  connect(p, &PassPresenter::ChartChannelChanged, chart_, &TelemetryChart::SetChannel);
  connect(p, &PassPresenter::ShownFrameChanged, chart_, &TelemetryChart::SetShownFrame);
  connect(p, &PassPresenter::ChartRowsReplaced, this, [this] { chart_->SetRows(presenter_->TakeChartRows()); });
  connect(p, &PassPresenter::ChartRowsAppended, chart_, &TelemetryChart::AppendRows);
  connect(p, &PassPresenter::BulletinInserted, this, &Form1::InsertBulletin);
  connect(p, &PassPresenter::BulletinsDue, bulletins_, &BulletinView::Flush);
  connect(p, &PassPresenter::PassFinished, this, &Form1::OnPassFinished);
  connect(p, &PassPresenter::LogDone, this, &Form1::OnLogDone);
  connect(p, &PassPresenter::OpenFailed, this, &Form1::OnOpenFailed);
  connect(p, &PassPresenter::ChannelSelected, this, &Form1::OnChannelSelected);
  connect(p, &PassPresenter::LiveStarted, this, &Form1::OnLiveStarted);
  connect(p, &PassPresenter::BusyChanged, this, &Form1::UpdateActions);
  // A file pass says when its bulletins are shown; a live session shows them as they come.
  connect(p, &PassPresenter::BusyChanged, this, [this] { bulletins_->SetHoldBack(presenter_->PassRunning()); });
  connect(p, &PassPresenter::ConnectionStateChanged, this, &Form1::OnConnectionState);
  connect(p, &PassPresenter::Failure, this, [this](const QString& message) { notifier_(message); });

  // While a session runs, the status bar tells when the latest frame came.
  auto* reception = new ReceptionStatus(this);
  statusBar()->addPermanentWidget(reception, 1);
  statusBar()->setSizeGripEnabled(false);
  statusBar()->hide();
  connect(p, &PassPresenter::LatestReceptionChanged, reception, &ReceptionStatus::SetLatest);
  connect(p, &PassPresenter::ServeNews, this, [this](const QString& text) { statusBar()->showMessage(text); });
  connect(p, &PassPresenter::ArchiveNews, this, [this](const QString& text) { statusBar()->showMessage(text); });
  connect(p, &PassPresenter::LiveStarted, this, [this, reception] {
    reception->Start();
    statusBar()->show();
    FitToScreen();  // the bar takes its height below the client area, not from it
  });
  connect(p, &PassPresenter::ConnectionStateChanged, this, [this, reception](KissTcpConnection::State state) {
    if (state != KissTcpConnection::State::Idle) return;
    reception->Stop();
    statusBar()->hide();
    FitToScreen();
  });
}

void Form1::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  openAction_ = file->addAction(QStringLiteral("&Open"), this, &Form1::OnMenuFileOpen);
  openAction_->setObjectName(QStringLiteral("MenuFileOpen"));
  openAction_->setShortcut(QKeySequence::Open);
  connectAction_ = file->addAction(QStringLiteral("&Connect\u2026"), this, &Form1::OnMenuFileConnect);
  connectAction_->setObjectName(QStringLiteral("MenuFileConnect"));
  disconnectAction_ = file->addAction(QStringLiteral("&Disconnect"), presenter_.get(), &PassPresenter::StopLive);
  disconnectAction_->setObjectName(QStringLiteral("MenuFileDisconnect"));
  disconnectAction_->setEnabled(false);
  // Disabled while a pass or a session runs: the log is not whole yet.
  archiveAction_ = file->addAction(QStringLiteral("&Add to Archive\u2026"), this, [this] {
    if (!archiveAction_->isEnabled()) return;
    if (const QString path = AskAndAddLogToArchive(this, logPath_); !path.isEmpty()) archivePath_ = path;
  });
  archiveAction_->setObjectName(QStringLiteral("MenuFileAddToArchive"));
  file->addSeparator();
  goToAction_ = file->addAction(QStringLiteral("&Go to Frame\u2026"), this, &Form1::OnGoToFrame);
  goToAction_->setObjectName(QStringLiteral("MenuGoToFrame"));
  goToAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  file->addSeparator();
  QAction* exit = file->addAction(QStringLiteral("E&xit"), this, &Form1::OnExit);
  exit->setObjectName(QStringLiteral("MenuFileExit"));
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
  settings->setObjectName(QStringLiteral("MnuSettings"));
  reportAction_ = settings->addAction(QStringLiteral("&Write TLM File"), this, &Form1::OnWriteTlmFile);
  reportAction_->setObjectName(QStringLiteral("WriteTLMFile"));
  reportAction_->setCheckable(true);
  reportAction_->setChecked(presenter_->ReportSwitchOn());

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("MnuView"));
  QAction* history = view->addAction(QStringLiteral("&History\u2026"), this, &Form1::OnViewHistory);
  history->setObjectName(QStringLiteral("MenuViewHistory"));

  QAction* info = menuBar()->addAction(QStringLiteral("&Info"), this, &Form1::OnInfo);
  info->setObjectName(QStringLiteral("MnuInfo"));
}

void Form1::BuildHeader(QWidget* client) {
  const QColor grey = ScrollBarGrey(palette());
  AddLabel(client, QStringLiteral("Label4_0"), QStringLiteral("Date:"), TwipsRect(120, 120, 495, 255));
  AddLabel(client, QStringLiteral("time_1"), QStringLiteral("Time:"), TwipsRect(2520, 120, 495, 255));
  constexpr int kHeader[4][2] = {{600, 1815}, {3000, 855}, {4200, 3015}, {7560, 1695}};  // left, width
  for (int i = 0; i < 4; ++i) {
    QLineEdit* field = AddTextBox(client, Name("Text3", i), TwipsRect(kHeader[i][0], 120, kHeader[i][1], 285));
    field->setFont(BoldFont());
    SetColours(field, grey, i == 3 ? kDarkBlue : palette().color(QPalette::Text));
    headerFields_[static_cast<std::size_t>(i)] = field;
  }

  frameScroll_ = new QScrollBar(Qt::Horizontal, client);
  frameScroll_->setObjectName(QStringLiteral("HScroll1"));
  frameScroll_->setGeometry(TwipsRect(9480, 120, 975, 255));
  frameScroll_->setRange(1, 1);
  frameScroll_->setValue(1);
  frameScroll_->setEnabled(false);
  // The keys reach every frame of a long log, where the short bar's thumb cannot.
  frameScroll_->setFocusPolicy(Qt::StrongFocus);
  BrowseWithKeys(frameScroll_);
  connect(frameScroll_, &QScrollBar::valueChanged, this, [this](int position) { presenter_->SelectFrame(position); });

  counter_ = AddTextBox(client, QStringLiteral("Text2"), TwipsRect(10680, 120, 735, 285));
  counter_->setFrame(false);
  SetColours(counter_, grey, palette().color(QPalette::WindowText));

  AddRule(client, QStringLiteral("Line1"), 0, 11400, 0);
  AddRule(client, QStringLiteral("Line2"), 240, 11400, 480);
}

void Form1::BuildGrid(QWidget* client) {
  selectorGroup_ = new QButtonGroup(this);
  selectorGroup_->setExclusive(true);
  for (int k = 0; k < kChannelCount; ++k) {
    const GridColumn& column = kGridColumns[k / kRowsPerColumn];
    const int top = kGridTop + kRowPitch * (k % kRowsPerColumn);
    const auto i = static_cast<std::size_t>(k);

    auto* selector = new QRadioButton(client);
    selector->setObjectName(Name("Option1", k));
    selector->setGeometry(TwipsRect(column.selector, top, 255, 255));
    selectorGroup_->addButton(selector, k);
    selectors_[i] = selector;

    nameLabels_[i] = AddLabel(client, Name("Label1", k), QString(), TwipsRect(column.name, top, kNameWidth, 255));
    valueBoxes_[i] = AddTextBox(client, Name("Text1", k), TwipsRect(column.value, top, 735, 285));
    SetBackground(valueBoxes_[i], kWhite);
    unitLabels_[i] = AddLabel(client, Name("Label2", k), QString(), TwipsRect(column.unit, top, kUnitWidth, 255));
    if (k >= kFirstFailedSensor) SetTextColour(nameLabels_[i], GreyText(palette()));
  }
  connect(selectorGroup_, &QButtonGroup::idClicked, this, &Form1::OnSelector);
  SelectWithArrowKeys(selectorGroup_, kRowsPerColumn);

  QLabel* failed =
      AddLabel(client, QStringLiteral("Label3"), QStringLiteral("(sensors failed)"), TwipsRect(8040, 5160, 1095, 255));
  SetTextColour(failed, GreyText(palette()));
  AddRule(client, QStringLiteral("Line3"), 120, 11520, 5640);
}

void Form1::BuildLowerPart(QWidget* client) {
  chartFrame_ = new QGroupBox(client);
  chartFrame_->setObjectName(QStringLiteral("Frame1"));
  chartFrame_->setGeometry(TwipsRect(120, 5760, 11295, 4215));
  chartFrame_->setFont(BoldFont(kCaptionPointSize));

  chart_ = new TelemetryChart(chartFrame_);
  chart_->setObjectName(QStringLiteral("MSChart1"));
  chart_->setGeometry(TwipsRect(120, 240, 11055, 3855));
  chart_->setFont(UiFont());
  chart_->setToolTip(QStringLiteral("graphical value"));
  connect(chart_, &TelemetryChart::FrameClicked, this, [this](int n) {
    if (frameScroll_->isEnabled()) frameScroll_->setValue(n);
  });
  connect(chart_, &TelemetryChart::GoToFrameRequested, this, &Form1::OnGoToFrame);

  bulletins_ = new BulletinView(client);
  bulletins_->setObjectName(QStringLiteral("RichTextBox1"));
  bulletins_->setGeometry(TwipsRect(120, 10080, 9375, 735));
  // Read-only for the user, yet the caret can be placed (bulletins go in where it stands) and
  // text selected and copied. A scroll bar that came and went with the text would narrow the
  // view and wrap its lines anew.
  bulletins_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  pathField_ = AddTextBox(client, QStringLiteral("Text4"), TwipsRect(120, 10920, 8295, 285));
  pathField_->setFrame(false);
  SetBackground(pathField_, ScrollBarGrey(palette()));

  auto* exit = new QPushButton(QStringLiteral("Exit"), client);
  exit->setObjectName(QStringLiteral("CommandExit"));
  exit->setGeometry(TwipsRect(10440, 10800, 975, 375));
  exit->setFont(BoldFont());
  connect(exit, &QPushButton::clicked, this, &Form1::OnExit);
}

void Form1::InitChannels() {
  const ChannelTable& channels = presenter_->InitChannels();
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    SetLabelText(nameLabels_[i], FrameText(channels[i].name), Twips(kNameWidth));
    SetLabelText(unitLabels_[i], FrameText(channels[i].unit), Twips(kUnitWidth));
  }
  for (int k = 0; k < kBoxesEmptiedOnOpen; ++k) valueBoxes_[static_cast<std::size_t>(k)]->clear();
}

void Form1::OnMenuFileOpen() {
  if (presenter_->Busy()) return;
  OpenLog(chooser_(this));
}

void Form1::OpenLog(const QString& path) {
  if (presenter_->Busy()) return;
  logPath_ = path;
  InitChannels();
  pathField_->setText(logPath_);
  pathField_->setToolTip(QString());
  if (logPath_.isEmpty()) return;
  pathField_->setToolTip(ReadingModeText(KissModeForPath(QFile::encodeName(logPath_).toStdString())));
  presenter_->DecodeLog(logPath_);
}

void Form1::OnLogDone() {
  if (!presenter_->LastPassResult().logOpened) return;  // told by OnOpenFailed
  shownLogPath_ = logPath_;
  lastLogFolder_ = QFileInfo(logPath_).absolutePath();
}

void Form1::OnExit() {
  close();
  QCoreApplication::quit();
}

void Form1::closeEvent(QCloseEvent* event) {
  // A running pass notices this between two blocks of the log and returns at once.
  presenter_->RequestStop();
  presenter_->StopLive();
  if (info_) info_->close();
  QMainWindow::closeEvent(event);
}

void Form1::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    FitToScreen();
    CentreOnScreen(this);
  }
  QMainWindow::showEvent(event);
}

void Form1::OnWriteTlmFile() {
  presenter_->ToggleReportSwitch();
  reportAction_->setChecked(presenter_->ReportSwitchOn());
}

void Form1::OnInfo() {
  if (!info_) info_ = std::make_unique<Form2>();
  info_->show();
  info_->raise();
  info_->activateWindow();
}

void Form1::ShowScroll(int maximum, int position, bool enabled) {
  // The presenter shows the frame it puts the bar on; the bar must not ask for it again.
  const QSignalBlocker quiet(frameScroll_);
  frameScroll_->setEnabled(enabled);
  frameScroll_->setMaximum(maximum);
  // PageUp and PageDown move by a tenth of the frames (the blocker hides rangeChanged).
  frameScroll_->setPageStep(std::max(1, maximum / 10));
  frameScroll_->setValue(position);
}

void Form1::ShowValues(const QStringList& values) {
  for (int k = 0; k < kChannelCount; ++k) valueBoxes_[static_cast<std::size_t>(k)]->setText(values.value(k));
}

void Form1::OnSelector(int k) { presenter_->SelectChannel(k); }

void Form1::OnChannelSelected(int k) {
  selectors_[static_cast<std::size_t>(k)]->setChecked(true);
  for (QLineEdit* box : valueBoxes_) SetBackground(box, kWhite);
  SetBackground(valueBoxes_[static_cast<std::size_t>(k)], kPaleYellow);
}

void Form1::InsertBulletin(std::string_view bytes, const QColor& colour) {
  // During a file pass the view inserts its texts together when the pass shows its progress.
  bulletins_->Append(bytes, colour);
}

void Form1::OnOpenFailed(const QString& message) {
  // Nothing was read: the window goes on showing the log it showed, under its own name.
  logPath_ = shownLogPath_;
  pathField_->setText(logPath_);
  if (frameScroll_->isEnabled()) presenter_->ShowFrame(frameScroll_->value());  // value boxes 0-3 again
  QString text = message;
  if (!shownLogPath_.isEmpty()) text += QStringLiteral("\n\n%1 stays shown.").arg(shownLogPath_);
  notifier_(text);
}

void Form1::OnPassFinished(int count) {
  chart_->SetSourceName(QFileInfo(logPath_).fileName());
  chart_->SetEmptyText(count > 0 ? QString() : NoTelemetryText());
  // Browsing is what comes next; a reader of the bulletins keeps the focus.
  if (count > 0 && !bulletins_->hasFocus()) frameScroll_->setFocus(Qt::OtherFocusReason);
}

QString Form1::NoTelemetryText() const {
  // Thousands set apart by a blank, whatever the locale: "1 234".
  const int otherStationFrames = presenter_->OtherStationFrames();
  QString others = QString::number(otherStationFrames);
  for (qsizetype at = others.size() - 3; at > 0; at -= 3) others.insert(at, QLatin1Char(' '));
  return QStringLiteral("No telemetry frames of %1 in %2 (%3 frame%4 from other stations)")
      .arg(QLatin1String(kSatellite.data(), static_cast<qsizetype>(kSatellite.size())), QFileInfo(logPath_).fileName(),
           others, otherStationFrames == 1 ? QString() : QStringLiteral("s"));
}

QString Form1::OpenFolder() const { return lastLogFolder_.isEmpty() ? QDir::homePath() : lastLogFolder_; }

void Form1::OnGoToFrame() {
  const int count = presenter_->FrameCount();
  if (!goToAction_->isEnabled() || count == 0 || !frameScroll_->isEnabled()) return;
  const QString text = goToChooser_(this, count);
  if (text.trimmed().isEmpty()) return;
  const FrameChoice choice = presenter_->FindFrame(text);
  if (choice.frame == 0) {
    notifier_(choice.error);
    return;
  }
  frameScroll_->setValue(choice.frame);
  frameScroll_->setFocus(Qt::OtherFocusReason);
}

void Form1::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void Form1::dragMoveEvent(QDragMoveEvent* event) {
  // Only ever a copy: a source that honoured a move would delete the log. Refused while a
  // pass or a live session runs, like File > Open.
  if (openAction_->isEnabled() && (event->possibleActions() & Qt::CopyAction) &&
      !DroppedLog(event->mimeData()).isEmpty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void Form1::dropEvent(QDropEvent* event) {
  const QString path = DroppedLog(event->mimeData());
  if (!openAction_->isEnabled() || !(event->possibleActions() & Qt::CopyAction) || path.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // The drop is finished before the pass starts, so the desktop is not kept waiting.
  QTimer::singleShot(0, this, [this, path] { OpenLog(path); });
}

void Form1::UpdateActions() {
  const bool busy = presenter_->Busy();
  openAction_->setEnabled(!busy);
  connectAction_->setEnabled(!busy);
  disconnectAction_->setEnabled(presenter_->LiveRunning());
  archiveAction_->setEnabled(!busy);
  // Live frames can be browsed as they come; a file pass's only once it has ended.
  goToAction_->setEnabled(!presenter_->PassRunning());
}

void Form1::OnMenuFileConnect() {
  if (presenter_->Busy()) return;
  if (const std::optional<ConnectRequest> request = connectChooser_(this)) {
    // The archive known in this run takes the session's frames, and an open history window
    // of it follows them.
    presenter_->SetLiveArchive(LiveArchivePath());
    if (presenter_->StartLive(*request) && !presenter_->LiveArchiveLocation().isEmpty())
      statusBar()->showMessage(QStringLiteral("Archiving to %1").arg(presenter_->LiveArchiveLocation()));
  }
}

void Form1::FitToScreen() {
  // The layout is drawn in fixed positions, so the window does not grow or shrink by hand; on
  // a screen that cannot hold it, it takes the room there is and scrolls its content.
  const int statusBarHeight = statusBar()->isHidden() ? 0 : statusBar()->sizeHint().height();
  const QSize whole = client_->size() + QSize(0, menuBar()->sizeHint().height() + statusBarHeight);
  QSize room = whole;
  if (screen() != nullptr) {
    const QSize available = ClientRoom(this);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
    bool vertical = whole.height() > available.height();
    const bool horizontal = whole.width() + (vertical ? bar : 0) > available.width();
    vertical = vertical || whole.height() + (horizontal ? bar : 0) > available.height();
    room = QSize(whole.width() + (vertical ? bar : 0), whole.height() + (horizontal ? bar : 0)).boundedTo(available);
    scroller_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  }
  setFixedSize(room);
  if (centred_) KeepOnScreen(this);
}

void Form1::OnLiveStarted(const QString& recordingPath) {
  logPath_ = recordingPath;
  shownLogPath_ = logPath_;
  InitChannels();
  pathField_->setText(logPath_);
  pathField_->setToolTip(ReadingModeText(KissMode::RawKiss));  // live input is always raw KISS
  chart_->SetSourceName(QFileInfo(logPath_).fileName());
}

void Form1::OnConnectionState(KissTcpConnection::State state, const QString& detail) {
  if (state == KissTcpConnection::State::Idle) {
    setWindowTitle(QString::fromLatin1(kWindowTitle));
  } else {
    QString title =
        QStringLiteral("%1 \u2014 %2 %3")
            .arg(QString::fromLatin1(kWindowTitle), presenter_->Connection().EndpointText(), StateText(state));
    if (state == KissTcpConnection::State::Reconnecting && !detail.isEmpty())
      title += QStringLiteral(" (%1)").arg(detail);
    setWindowTitle(title);
  }
  UpdateActions();
}

void Form1::OnViewHistory() {
  QString path = archivePath_;
  if (path.isEmpty()) {
    path = ArchiveLocationDialog::Ask(this, QStringLiteral("History of an Archive"), QString(), false);
  }
  if (!path.isEmpty()) OpenHistory(path);
}

QString Form1::LiveArchivePath() const {
  if (!archivePath_.isEmpty()) return archivePath_;
  return history_ != nullptr ? QFile::decodeName(QByteArray::fromStdString(history_->Location())) : QString();
}

HistoryWindow* Form1::OpenHistory(const QString& archivePath) {
  const std::string location = QFile::encodeName(archivePath).toStdString();
  if (history_ == nullptr || history_->Location() != location) {
    if (history_ != nullptr) history_->close();  // deletes itself
    history_ = new HistoryWindow(location, this);
    history_->setAttribute(Qt::WA_DeleteOnClose);
  }
  history_->show();
  history_->raise();
  history_->activateWindow();
  return history_;
}

}  // namespace korvan::ui
