#include "ui/form1.h"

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
#include <QFrame>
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
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <span>

#include "decode/value_text.h"
#include "report/telemetry_report.h"
#include "ui/archive_action.h"
#include "ui/bulletin_view.h"
#include "ui/file_filter.h"
#include "ui/form2.h"
#include "ui/frame_counter.h"
#include "ui/frame_text.h"
#include "ui/go_to_frame.h"
#include "ui/look.h"
#include "ui/telemetry_chart.h"
#include "ui/twips.h"
#include "ui/window_input.h"

namespace korvan::ui {
namespace {

// Events are let through at most this often: often enough for smooth repaints and
// input, rarely enough that a long log is not slowed down by the event loop.
constexpr qint64 kPumpIntervalMs = 15;
// A live session's view follows the store this often at most.
constexpr int kLiveRefreshMs = 50;
// The chart lays out and draws all its points again for any change, so with many points it
// is brought up to date less often: it waits this many times as long as its last update took.
constexpr qint64 kChartCostFactor = 10;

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

// The stand-in font is a little wider than the one the layout was drawn for: a label
// grows to the right when its text would otherwise be cut off, never narrower than drawn.
void SetLabelText(QLabel* label, const QString& text, int width) {
  label->setText(text);
  label->resize(std::max(width, label->sizeHint().width()), label->height());
}

QLabel* AddLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  SetLabelText(label, text, geometry.width());
  return label;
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

void AddRule(QWidget* parent, const char* name, int x1, int x2, int y) {
  auto* line = new QFrame(parent);
  line->setObjectName(QString::fromLatin1(name));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setGeometry(Twips(x1), Twips(y), Twips(x2 - x1), 1);
}

// The rich-text view counts a line break as one position; frames may end lines with
// CR LF or a lone CR, which become that one break here.
QString BulletinLines(std::string_view bytes) {
  QString text = FrameText(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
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
      state_(state),
      report_(report),
      chooser_(DialogPathChooser([this] { return OpenFolder(); })),
      notifier_(
          [this](const QString& message) { QMessageBox::warning(this, QString::fromLatin1(kWindowTitle), message); }),
      connectChooser_(DialogConnectChooser()),
      connection_(new KissTcpConnection(this)),
      liveRefresh_(new QTimer(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(UiFont());

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(TwipsSize(11520, 11310));
  setCentralWidget(client);

  BuildMenus();
  BuildHeader(client);
  BuildGrid(client);
  BuildLowerPart(client);
  // The client area is fixed; the window around it is as large as it and the menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  liveRefresh_->setSingleShot(true);
  liveRefresh_->setInterval(kLiveRefreshMs);
  connect(liveRefresh_, &QTimer::timeout, this, [this] { RefreshLiveView(false); });
  connect(connection_, &KissTcpConnection::BytesReceived, this, &Form1::OnBytesReceived);
  connect(connection_, &KissTcpConnection::StateChanged, this, &Form1::OnConnectionState);

  setAcceptDrops(true);
  InitChannels();
}

Form1::~Form1() {
  notifier_ = [](const QString&) {};  // no message box on a window being destroyed
  StopLive();                         // the recording and the report are complete however the window goes
  if (waitCursor_) QGuiApplication::restoreOverrideCursor();
}

void Form1::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  openAction_ = file->addAction(QStringLiteral("&Open"), this, &Form1::OnMenuFileOpen);
  openAction_->setObjectName(QStringLiteral("MenuFileOpen"));
  openAction_->setShortcut(QKeySequence::Open);
  connectAction_ = file->addAction(QStringLiteral("&Connect\u2026"), this, &Form1::OnMenuFileConnect);
  connectAction_->setObjectName(QStringLiteral("MenuFileConnect"));
  disconnectAction_ = file->addAction(QStringLiteral("&Disconnect"), this, &Form1::StopLive);
  disconnectAction_->setObjectName(QStringLiteral("MenuFileDisconnect"));
  disconnectAction_->setEnabled(false);
  QAction* archive = file->addAction(QStringLiteral("&Add to Archive\u2026"), this, [this] {
    if (!passRunning_ && !live_) AskAndAddLogToArchive(this, logPath_);
  });
  archive->setObjectName(QStringLiteral("MenuFileAddToArchive"));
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
  reportAction_->setChecked(report_.ReportSwitchOn());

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
  connect(frameScroll_, &QScrollBar::rangeChanged, frameScroll_,
          [this](int min, int max) { frameScroll_->setPageStep(std::max(1, (max - min + 1) / 10)); });
  connect(frameScroll_, &QScrollBar::valueChanged, this, &Form1::OnScroll);

  counter_ = AddTextBox(client, QStringLiteral("Text2"), TwipsRect(10680, 120, 735, 285));
  counter_->setFrame(false);
  SetColours(counter_, grey, palette().color(QPalette::WindowText));

  AddRule(client, "Line1", 0, 11400, 0);
  AddRule(client, "Line2", 240, 11400, 480);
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
  AddRule(client, "Line3", 120, 11520, 5640);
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
  // Read-only for the user, yet the caret can be placed: bulletins go in where it stands.
  bulletins_->setReadOnly(true);
  bulletins_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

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
  korvan::InitChannels(state_.Channels);
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    SetLabelText(nameLabels_[i], FrameText(state_.Channels[i].name), Twips(kNameWidth));
    SetLabelText(unitLabels_[i], FrameText(state_.Channels[i].unit), Twips(kUnitWidth));
  }
  for (int k = 0; k < 4; ++k) valueBoxes_[static_cast<std::size_t>(k)]->clear();
}

void Form1::OnMenuFileOpen() {
  if (passRunning_ || live_) return;
  OpenLog(chooser_(this));
}

void Form1::OpenLog(const QString& path) {
  if (passRunning_ || live_) return;
  logPath_ = path;
  InitChannels();
  pathField_->setText(logPath_);
  if (logPath_.isEmpty()) return;

  passRunning_ = true;
  stopRequested_ = false;  // a window shown again after closing decodes like a new one
  ++storeVersion_;         // the pass starts the store afresh, even when it stores nothing
  otherStationFrames_ = 0;
  UpdateActions();
  sincePump_.invalidate();
  lastResult_ = DecodeLogFile(state_, *this, &report_, QFile::encodeName(logPath_).toStdString());
  passRunning_ = false;
  UpdateActions();
  if (lastResult_.stopped) return;  // the program is ending

  if (!lastResult_.logOpened) {
    // Nothing was read: the window goes on showing the log it showed, under its own name.
    logPath_ = shownLogPath_;
    pathField_->setText(logPath_);
    if (frameScroll_->isEnabled()) ShowFrame(frameScroll_->value());  // value boxes 0-3 again
    QString message = QString::fromLocal8Bit(lastResult_.logError);
    if (!shownLogPath_.isEmpty()) message += QStringLiteral("\n\n%1 stays shown.").arg(shownLogPath_);
    notifier_(message);
  } else {
    shownLogPath_ = logPath_;
    lastLogFolder_ = QFileInfo(logPath_).absolutePath();
  }
  if (lastResult_.logOpened && !lastResult_.logError.empty()) notifier_(QString::fromLocal8Bit(lastResult_.logError));
  if (!lastResult_.reportError.empty()) notifier_(QString::fromLocal8Bit(lastResult_.reportError));
}

void Form1::OnExit() {
  close();
  QCoreApplication::quit();
}

void Form1::closeEvent(QCloseEvent* event) {
  // A running pass notices this between two blocks of the log and returns at once.
  stopRequested_ = true;
  StopLive();
  if (info_) info_->close();
  QMainWindow::closeEvent(event);
}

void Form1::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
  }
  QMainWindow::showEvent(event);
}

void Form1::OnWriteTlmFile() {
  report_.ToggleReportSwitch();
  reportAction_->setChecked(report_.ReportSwitchOn());
}

void Form1::OnInfo() {
  if (!info_) info_ = std::make_unique<Form2>();
  info_->show();
  info_->raise();
  info_->activateWindow();
}

void Form1::ShowCounter(int position) {
  // With no frame stored there is no position to name either.
  korvan::ui::ShowCounter(counter_, UiFont(), position, state_.Frames.FrameCount());
}

void Form1::OnScroll(int position) {
  ShowCounter(position);
  ShowFrame(position);
}

void Form1::EmptyValueBoxes() {
  for (QLineEdit* box : valueBoxes_) box->clear();
}

void Form1::ShowFrame(int n) {
  // Only records of this pass count: older ones beyond FrameCount were not decoded from this log.
  if (n < 1 || n > state_.Frames.FrameCount()) {
    EmptyValueBoxes();
    chart_->SetShownFrame(0);
    return;
  }
  chart_->SetShownFrame(n);
  const TelemetryFrame& record = state_.Frames(n);
  SetHeader(kTimeField, record.time);
  FlushHeader();
  char text[32];
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    valueBoxes_[i]->setText(QString::fromLatin1(text, static_cast<qsizetype>(WriteValueText(record.values[i], text))));
  }
}

void Form1::OnSelector(int k) {
  for (QLineEdit* box : valueBoxes_) SetBackground(box, kWhite);
  SetBackground(valueBoxes_[static_cast<std::size_t>(k)], kPaleYellow);
  PlotChannel(k);
}

void Form1::PlotChannel(int k) {
  const ChannelInfo& channel = state_.Channels[static_cast<std::size_t>(k)];
  QString caption = QStringLiteral(" Channel #%1   ").arg(k) + FrameText(channel.name);
  caption += channel.unit.empty() ? QStringLiteral("   (counts) ")
                                  : QStringLiteral("   Unit: ") + FrameText(channel.unit) + QLatin1Char(' ');
  chartFrame_->setTitle(caption);
  chart_->SetChannel(k, FrameText(channel.name), FrameText(channel.unit));

  // The pass's last step plots the channel its selector has just plotted: draw it once.
  if (plottedChannel_ == k && plottedVersion_ == storeVersion_) return;
  plottedChannel_ = k;
  plottedVersion_ = storeVersion_;
  const int count = state_.Frames.FrameCount();
  QList<QPointF> points(count);
  std::vector<std::string> labels(static_cast<std::size_t>(count));
  for (int n = 1; n <= count; ++n) {
    const TelemetryFrame& record = state_.Frames(n);
    points[n - 1] = QPointF(n, static_cast<double>(record.values[static_cast<std::size_t>(k)]));
    labels[static_cast<std::size_t>(n) - 1] = record.time;
  }
  chart_->SetRows(points, std::move(labels));
}

void Form1::SetHeader(HeaderField field, std::string_view bytes) {
  HeaderText& text = headerTexts_[field];
  if (text.dirty ? bytes == text.pending : bytes == text.shown) return;
  text.pending = bytes;
  text.dirty = true;
  if (!passRunning_ && !live_) FlushHeader();
}

void Form1::FlushHeader() {
  for (std::size_t i = 0; i < headerTexts_.size(); ++i) {
    HeaderText& text = headerTexts_[i];
    if (!text.dirty) continue;
    text.dirty = false;
    if (text.pending == text.shown) continue;
    text.shown.swap(text.pending);
    headerFields_[i]->setText(FrameText(text.shown));
  }
}

void Form1::ShowSource(std::string_view text) {
  if (text != kSatellite) ++otherStationFrames_;
  SetHeader(kSourceField, text);
}
void Form1::ShowDate(std::string_view text) { SetHeader(kDateField, text); }
void Form1::ShowTime(std::string_view text) { SetHeader(kTimeField, text); }
void Form1::ShowLeadText(std::string_view text) { SetHeader(kLeadField, text); }
void Form1::TelemetryStored(int n) {
  ++storeVersion_;
  // A record stored again under a number already charted cannot be appended.
  if (live_ && n <= chart_->RowCount()) liveRowRewritten_ = true;
}

void Form1::AppendBulletinText(std::string_view text, Rgb colour) {
  // During a pass the view inserts its texts together just before events run.
  bulletins_->Append(BulletinLines(text), QColor(colour.red, colour.green, colour.blue));
  if (!passRunning_ && !live_) bulletins_->Flush();
}

void Form1::SetWaitCursor(bool on) {
  if (on == waitCursor_) return;
  waitCursor_ = on;
  if (on) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

void Form1::PumpEvents() {
  // A live pass is fed from the event loop itself: running events inside it would nest.
  if (stopRequested_ || live_) return;
  if (sincePump_.isValid() && sincePump_.elapsed() < kPumpIntervalMs) return;
  FlushHeader();
  bulletins_->Flush();
  QCoreApplication::processEvents();
  sincePump_.start();
}

void Form1::FinishPass() {
  if (live_) {
    liveRefresh_->stop();
    RefreshLiveView(true);  // the chart gets its last rows appended, not redrawn
  }
  FlushHeader();
  bulletins_->Flush();
  const int count = state_.Frames.FrameCount();
  // A pass without telemetry leaves nothing to browse: the bar stays at 1 and off.
  frameScroll_->setEnabled(count > 0);
  SetWaitCursor(false);
  ShowCounter(frameScroll_->value());
  // Lowering the maximum below the position moves the bar, which runs OnScroll.
  frameScroll_->setMaximum(std::max(count, 1));
  ShowFrame(frameScroll_->value());
  chart_->SetEmptyText(count > 0 ? QString() : NoTelemetryText());
  if (!selectors_[0]->isChecked()) {
    selectors_[0]->setChecked(true);
    OnSelector(0);
  }
  PlotChannel(0);
  // Browsing is what comes next; a reader of the bulletins keeps the focus.
  if (count > 0 && !bulletins_->hasFocus()) frameScroll_->setFocus(Qt::OtherFocusReason);
}

QString Form1::NoTelemetryText() const {
  // Thousands set apart by a blank, whatever the locale: "1 234".
  QString others = QString::number(otherStationFrames_);
  for (qsizetype at = others.size() - 3; at > 0; at -= 3) others.insert(at, QLatin1Char(' '));
  return QStringLiteral("No telemetry frames of %1 in %2 (%3 frame%4 from other stations)")
      .arg(QLatin1String(kSatellite.data(), static_cast<qsizetype>(kSatellite.size())), QFileInfo(logPath_).fileName(),
           others, otherStationFrames_ == 1 ? QString() : QStringLiteral("s"));
}

QString Form1::OpenFolder() const { return lastLogFolder_.isEmpty() ? QDir::homePath() : lastLogFolder_; }

void Form1::OnGoToFrame() {
  const int count = state_.Frames.FrameCount();
  if (passRunning_ || count == 0 || !frameScroll_->isEnabled()) return;
  const QString text = goToChooser_(this, count);
  if (text.trimmed().isEmpty()) return;
  const FrameChoice choice = FindFrame(text, count, [this](int n) { return std::string_view(state_.Frames(n).time); });
  if (choice.frame == 0) {
    notifier_(choice.error);
    return;
  }
  frameScroll_->setValue(choice.frame);
  frameScroll_->setFocus(Qt::OtherFocusReason);
}

void Form1::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void Form1::dragMoveEvent(QDragMoveEvent* event) {
  // Refused while a pass runs, like File > Open.
  if (!passRunning_ && !live_ && !DroppedLog(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void Form1::dropEvent(QDropEvent* event) {
  const QString path = DroppedLog(event->mimeData());
  if (passRunning_ || live_ || path.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The drop is finished before the pass starts, so the desktop is not kept waiting.
  QTimer::singleShot(0, this, [this, path] { OpenLog(path); });
}

void Form1::SetReconnectInterval(int milliseconds) { connection_->SetRetryInterval(milliseconds); }

KissTcpConnection::State Form1::ConnectionState() const { return connection_->CurrentState(); }

void Form1::UpdateActions() {
  const bool idle = !passRunning_ && !live_;
  openAction_->setEnabled(idle);
  connectAction_->setEnabled(idle);
  disconnectAction_->setEnabled(live_ != nullptr);
}

void Form1::OnMenuFileConnect() {
  if (passRunning_ || live_) return;
  if (const std::optional<ConnectRequest> request = connectChooser_(this)) StartLive(*request);
}

bool Form1::StartLive(const ConnectRequest& request) {
  if (passRunning_ || live_) return false;
  auto session = std::make_unique<LiveSession>(state_, *this, &report_);
  std::string error;
  if (!session->Start(QFile::encodeName(request.recordingPath).toStdString(), error)) {
    notifier_(QString::fromLocal8Bit(error));
    return false;
  }
  live_ = std::move(session);
  logPath_ = request.recordingPath;
  shownLogPath_ = logPath_;
  otherStationFrames_ = 0;
  InitChannels();
  pathField_->setText(logPath_);
  stopRequested_ = false;
  ++storeVersion_;  // the session starts the store afresh
  recordingFailureTold_ = false;
  reportFailureTold_ = false;
  liveRowRewritten_ = false;
  chartClock_.invalidate();

  // Nothing to browse until the first record arrives; the chart grows from empty.
  frameScroll_->setEnabled(false);
  frameScroll_->setMaximum(1);
  frameScroll_->setValue(1);
  ShowCounter(1);
  EmptyValueBoxes();
  if (const int selected = selectorGroup_->checkedId(); selected >= 0) {
    PlotChannel(selected);
  } else {
    selectors_[0]->setChecked(true);
    OnSelector(0);
  }
  UpdateActions();
  connection_->Open(request.host, request.port);
  TellLiveFailures();
  return live_ != nullptr;
}

void Form1::StopLive() {
  if (!live_) return;
  connection_->Close();  // not one byte more: the recording ends where the pass does
  liveRefresh_->stop();
  live_->Stop();
  const std::string reportError = reportFailureTold_ ? std::string() : live_->Pass().ReportError();
  const HeldOutput& recording = live_->Record();
  const QString unrecorded = recording.BytesHeld() == 0
                                 ? QString()
                                 : QStringLiteral(
                                       "The recording '%1' lacks the last %2 bytes received: they could "
                                       "not be written before the session ended.")
                                       .arg(logPath_)
                                       .arg(static_cast<qulonglong>(recording.BytesHeld()));
  live_.reset();
  UpdateActions();
  if (!unrecorded.isEmpty()) notifier_(unrecorded);
  if (!reportError.empty()) notifier_(QString::fromLocal8Bit(reportError));
}

void Form1::OnBytesReceived(const QByteArray& bytes) {
  if (!live_) return;
  std::string error;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  if (!live_->Receive(std::span(data, static_cast<std::size_t>(bytes.size())), error) && !recordingFailureTold_) {
    recordingFailureTold_ = true;
    recordingError_ = std::move(error);
  }
  if (!liveRefresh_->isActive()) liveRefresh_->start();
  TellLiveFailures();
}

void Form1::TellLiveFailures() {
  // Each failure is told once per session; a message box runs events, so the state is
  // settled before it shows, and the session may have ended when it returns.
  QStringList messages;
  if (!recordingError_.empty()) {
    messages << QString::fromLocal8Bit(recordingError_) + QStringLiteral("\nReception and decoding go on.");
    recordingError_.clear();
  }
  if (live_ && !reportFailureTold_ && !live_->Pass().ReportError().empty()) {
    reportFailureTold_ = true;
    messages << QString::fromLocal8Bit(live_->Pass().ReportError());
  }
  for (const QString& message : messages) notifier_(message);
}

void Form1::OnConnectionState(KissTcpConnection::State state, const QString& detail) {
  if (state == KissTcpConnection::State::Idle) {
    setWindowTitle(QString::fromLatin1(kWindowTitle));
  } else {
    QString title = QStringLiteral("%1 \u2014 %2 %3")
                        .arg(QString::fromLatin1(kWindowTitle), connection_->EndpointText(), StateText(state));
    if (state == KissTcpConnection::State::Reconnecting && !detail.isEmpty())
      title += QStringLiteral(" (%1)").arg(detail);
    setWindowTitle(title);
  }
  UpdateActions();
}

void Form1::RefreshLiveView(bool finalRows) {
  if (!live_) return;
  FlushHeader();
  const int count = state_.Frames.FrameCount();
  if (count > 0) {
    // Standing on the last frame means following the newest one; anywhere else the bar stays.
    const bool follow = frameScroll_->value() == frameScroll_->maximum();
    frameScroll_->setEnabled(true);
    frameScroll_->setMaximum(count);
    if (follow && frameScroll_->value() != count) {
      frameScroll_->setValue(count);  // OnScroll shows it
    } else {
      ShowCounter(frameScroll_->value());
      ShowFrame(frameScroll_->value());
    }
  }

  if (plottedChannel_ < 0 || plottedVersion_ == storeVersion_) return;
  if (!finalRows && chartClock_.isValid() && chartClock_.elapsed() < chartPauseMs_) {
    if (!liveRefresh_->isActive()) liveRefresh_->start();
    return;
  }
  QElapsedTimer cost;
  cost.start();
  UpdateLiveChart(count);
  chartPauseMs_ = kChartCostFactor * cost.elapsed();
  chartClock_.start();
}

void Form1::UpdateLiveChart(int count) {
  const int charted = chart_->RowCount();
  if (liveRowRewritten_ || charted > count) {
    liveRowRewritten_ = false;
    PlotChannel(plottedChannel_);
    return;
  }
  const auto k = static_cast<std::size_t>(plottedChannel_);
  QList<QPointF> points;
  points.reserve(count - charted);
  std::vector<std::string> labels;
  labels.reserve(static_cast<std::size_t>(count - charted));
  for (int n = charted + 1; n <= count; ++n) {
    const TelemetryFrame& record = state_.Frames(n);
    points.append(QPointF(n, static_cast<double>(record.values[k])));
    labels.push_back(record.time);
  }
  chart_->AppendRows(points, std::move(labels));
  plottedVersion_ = storeVersion_;
}

}  // namespace korvan::ui
