#include "ui/main_window/pass_presenter.h"

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "decode/value_text.h"
#include "report/telemetry_report.h"
#include "ui/common/frame_text.h"

namespace korvan::ui {
namespace {

// A file pass decodes for about this long, then lets the event loop run: often enough for
// smooth repaints and input, rarely enough that a long log is not slowed down by the loop.
constexpr qint64 kSliceMs = 15;
// Within a slice the log is decoded this much at a time (LogPass reads it in larger blocks),
// the clock read after each: a few hundred frames, a millisecond or two even with the report on.
constexpr std::size_t kStepBytes = 16 * 1024;
// The header texts and held-back bulletins of a file pass reach the screen at most this often:
// each showing lays out text and repaints, and at every pump it costs more than the decoding
// between two pumps. Ten times a second is faster than anyone reads them.
constexpr qint64 kShowIntervalMs = 100;
// A live session's view follows the store this often at most.
constexpr int kLiveRefreshMs = 50;
// The chart lays out and draws all its points again for any change, so with many points it
// is brought up to date less often: it waits this many times as long as its last update took.
constexpr qint64 kChartCostFactor = 10;

// The channel a file pass charts when it ends.
constexpr int kChannelChartedAtTheEnd = 0;

QColor QColorOf(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

void AddRow(ChartRows& rows, const TelemetryFrame& record, std::size_t k) {
  rows.Add(static_cast<double>(record.values[k]), record.time, record.satelliteTime);
}

}  // namespace

PassPresenter::PassPresenter(DecoderState& state, TelemetryReport& report, QObject* parent)
    : QObject(parent),
      state_(state),
      report_(report),
      passSlice_(new QTimer(this)),
      connection_(new KissTcpConnection(this)),
      liveRefresh_(new QTimer(this)) {
  // A zero timer runs once the events waiting have run: input and repaints come first.
  passSlice_->setSingleShot(true);
  passSlice_->setInterval(0);
  connect(passSlice_, &QTimer::timeout, this, &PassPresenter::RunSlice);
  liveRefresh_->setSingleShot(true);
  liveRefresh_->setInterval(kLiveRefreshMs);
  connect(liveRefresh_, &QTimer::timeout, this, [this] { RefreshLiveView(false); });
  // Clients are taken in and caught up also while no bytes come.
  serveTimer_ = new QTimer(this);
  serveTimer_->setInterval(100);
  connect(serveTimer_, &QTimer::timeout, this, [this] { ServeBytes({}); });
  connect(connection_, &KissTcpConnection::BytesReceived, this, &PassPresenter::OnBytesReceived);
  connect(connection_, &KissTcpConnection::StateChanged, this, &PassPresenter::ConnectionStateChanged);
}

PassPresenter::~PassPresenter() {
  StopLive();  // the recording and the report are complete however the window goes
  if (waitCursor_) QGuiApplication::restoreOverrideCursor();
}

void PassPresenter::DecodeLog(const QString& path) {
  if (Busy()) return;
  stopRequested_ = false;  // a window shown again after closing decodes like a new one
  auto pass = std::make_unique<LogPass>(state_, *this, &report_, QFile::encodeName(path).toStdString());
  if (!pass->Opened()) {
    lastResult_ = pass->Finish();
    emit OpenFailed(QString::fromLocal8Bit(lastResult_.logError));
    emit LogDone();
    return;
  }
  filePass_ = std::move(pass);
  ForgetDates();
  passRunning_ = true;
  ++storeVersion_;  // the pass starts the store afresh, even when it stores nothing
  otherStationFrames_ = 0;
  passChannel_ = kChannelChartedAtTheEnd;
  sinceShown_.invalidate();
  passRows_ = ChartRows();
  passRowsWhole_ = true;
  ReserveRowsFor(path);
  emit BusyChanged();
  passSlice_->start();
}

void PassPresenter::RunSlice() {
  if (!filePass_) return;
  QElapsedTimer slice;
  slice.start();
  bool more = true;
  while (!stopRequested_ && (more = filePass_->Step(kStepBytes)) && slice.elapsed() < kSliceMs) {
  }
  if (stopRequested_) {
    EndFilePass(true);
    return;
  }
  HandOnBulletins();  // input may reach the view now: it holds every bulletin so far
  if (!sinceShown_.isValid() || sinceShown_.elapsed() >= kShowIntervalMs) {
    FlushHeader();
    emit BulletinsDue();
    sinceShown_.start();
  }
  if (more) {
    passSlice_->start();
  } else {
    EndFilePass(false);
  }
}

void PassPresenter::EndFilePass(bool stopped) {
  lastResult_ = filePass_->Finish(stopped);
  filePass_.reset();
  // A pass that ended early leaves its rows unused.
  passRows_ = ChartRows();
  passRowsWhole_ = false;
  passRunning_ = false;
  emit BusyChanged();
  if (stopped) return;  // the program is ending
  if (!lastResult_.logError.empty()) emit Failure(QString::fromLocal8Bit(lastResult_.logError));
  if (!lastResult_.reportError.empty()) emit Failure(QString::fromLocal8Bit(lastResult_.reportError));
  emit LogDone();
}

void PassPresenter::ReserveRowsFor(const QString& path) {
  // Rows that grew as they came would move to fresh memory again and again, some twenty times
  // for a million of them; memory reserved but never written costs only address space. A
  // telemetry frame takes more than kLogBytesPerRow bytes of a log (its readings alone are 59),
  // so this is room for all of them; rows beyond it, or rows that cannot be reserved, grow as
  // they come.
  constexpr qint64 kLogBytesPerRow = 64;
  const qint64 rows = std::min<qint64>(QFileInfo(path).size() / kLogBytesPerRow, std::numeric_limits<int>::max());
  try {
    passRows_.Reserve(static_cast<std::size_t>(rows));
  } catch (const std::bad_alloc&) {
    passRows_ = ChartRows();
  }
}

void PassPresenter::ShowCounter(int position) {
  const int count = state_.Frames.FrameCount();
  // With no frame stored there is no position to name either.
  emit CounterChanged(count == 0 ? QStringLiteral("#0 / 0") : QStringLiteral("#%1 / %2").arg(position).arg(count));
  emit CounterNumbersChanged(position, count);
}

void PassPresenter::SetScroll(int maximum, int position, bool enabled) {
  maximum_ = maximum;
  position_ = position;
  emit ScrollChanged(maximum, position, enabled);
}

void PassPresenter::SelectFrame(int n) {
  position_ = n;
  ShowCounter(n);
  ShowFrame(n);
}

void PassPresenter::ShowFrame(int n) {
  // Only records of this pass count: older ones beyond FrameCount were not decoded from this log.
  if (n < 1 || n > state_.Frames.FrameCount()) {
    emit ValuesChanged({});
    emit ShownFrameChanged(0);
    return;
  }
  emit ShownFrameChanged(n);
  const TelemetryFrame& record = state_.Frames(n);
  SetHeader(kTimeField, record.time);
  // The date of the frame shown where its satellite time is known. A frame before the log's
  // first clock has no date: the latest time frame's would name a day it may not belong to. A
  // clock that named no real date leaves the field as the time frames set it.
  if (record.satelliteTime) {
    if (const auto date = dateTexts_.find(DayOf(*record.satelliteTime)); date != dateTexts_.end()) {
      SetHeader(kDateField, date->second);
    }
  } else if (record.time.empty()) {
    SetHeader(kDateField, {});
  }
  FlushHeader();
  QStringList values;
  values.reserve(kChannelCount);
  char text[32];
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    values << QString::fromLatin1(text, static_cast<qsizetype>(WriteValueText(record.values[i], text)));
  }
  emit ValuesChanged(values);
}

const ChannelTable& PassPresenter::InitChannels() {
  korvan::InitChannels(state_.Channels);
  return state_.Channels;
}

FrameChoice PassPresenter::FindFrame(const QString& text) const {
  return korvan::ui::FindFrame(text, state_.Frames.FrameCount(), [this](int n) {
    const TelemetryFrame& record = state_.Frames(n);
    return FrameStamp{std::string_view(record.time), record.satelliteTime};
  });
}

bool PassPresenter::ReportSwitchOn() const { return report_.ReportSwitchOn(); }
void PassPresenter::ToggleReportSwitch() { report_.ToggleReportSwitch(); }

void PassPresenter::SelectChannel(int k) {
  if (passRunning_) passChannel_ = k;
  ShowChannel(k);
}

void PassPresenter::ShowChannel(int k) {
  emit ChannelSelected(k);
  PlotChannel(k);
}

void PassPresenter::PlotChannel(int k) {
  const ChannelInfo& channel = state_.Channels[static_cast<std::size_t>(k)];
  QString caption = QStringLiteral(" Channel #%1   ").arg(k) + FrameText(channel.name);
  caption += channel.unit.empty() ? QStringLiteral("   (counts) ")
                                  : QStringLiteral("   Unit: ") + FrameText(channel.unit) + QLatin1Char(' ');
  emit ChartCaptionChanged(caption);
  emit ChartChannelChanged(k, FrameText(channel.name), FrameText(channel.unit));

  plottedChannel_ = k;
  plottedVersion_ = storeVersion_;
  const int count = state_.Frames.FrameCount();
  ChartRows rows;
  if (k == kChannelChartedAtTheEnd && passRowsWhole_ && passRows_.Size() == static_cast<std::size_t>(count)) {
    rows = std::move(passRows_);
    passRowsWhole_ = false;
  } else {
    rows.Reserve(static_cast<std::size_t>(count));
    for (int n = 1; n <= count; ++n) AddRow(rows, state_.Frames(n), static_cast<std::size_t>(k));
  }
  chartRows_ = count;
  replacementRows_ = std::move(rows);
  emit ChartRowsReplaced();
  replacementRows_ = ChartRows();  // not taken: nobody charts them
}

ChartRows PassPresenter::TakeChartRows() { return std::move(replacementRows_); }

void PassPresenter::SetHeader(HeaderField field, std::string_view bytes) {
  HeaderText& text = headerTexts_[static_cast<std::size_t>(field)];
  if (text.dirty ? bytes == text.pending : bytes == text.shown) return;
  text.pending = bytes;
  text.dirty = true;
  if (!Busy()) FlushHeader();
}

void PassPresenter::FlushHeader() {
  for (std::size_t i = 0; i < headerTexts_.size(); ++i) {
    HeaderText& text = headerTexts_[i];
    if (!text.dirty) continue;
    text.dirty = false;
    if (text.pending == text.shown) continue;
    text.shown.swap(text.pending);
    emit HeaderChanged(static_cast<int>(i), FrameText(text.shown));
  }
}

void PassPresenter::ShowSource(std::string_view text) {
  if (text != kSatellite) ++otherStationFrames_;
  SetHeader(kSourceField, text);
}
void PassPresenter::ShowDate(std::string_view text) {
  SetHeader(kDateField, text);
  if (text == lastDateText_) return;
  lastDateText_ = text;
  dateTextNew_ = true;
}

void PassPresenter::ForgetDates() {
  dateTexts_.clear();
  lastDateText_.clear();
  dateTextNew_ = false;
}

void PassPresenter::ClockTextReceived(std::string_view clockText) {
  // Parsed only when the date text changed: once a day of satellite time, not once a frame.
  if (!dateTextNew_) return;
  dateTextNew_ = false;
  if (const SatelliteTime t = ParseSatelliteTime(clockText)) dateTexts_.try_emplace(DayOf(*t), lastDateText_);
}
void PassPresenter::ShowTime(std::string_view text) { SetHeader(kTimeField, text); }
void PassPresenter::ShowLeadText(std::string_view text) { SetHeader(kLeadField, text); }
void PassPresenter::TelemetryStored(int n) {
  ++storeVersion_;
  // The row is added while the record is still in the cache: walking a million stored
  // records again at the end costs more than this.
  if (passRunning_ && passRowsWhole_) {
    passRowsWhole_ = n == static_cast<int>(passRows_.Size()) + 1;
    if (passRowsWhole_) AddRow(passRows_, state_.Frames(n), kChannelChartedAtTheEnd);
  }
  // A record stored again under a number already charted cannot be appended.
  if (live_ && n <= chartRows_) liveRowRewritten_ = true;
}

void PassPresenter::AppendBulletinText(std::string_view text, Rgb colour) {
  // A file pass gathers its bulletins and hands them on in one text before events run: the
  // same bytes, one signal instead of thousands.
  if (passRunning_) {
    // A CR ending one text and an LF starting the next are two line ends, not one CR LF.
    const bool splitLineEnd =
        !heldBulletins_.empty() && heldBulletins_.back() == '\r' && !text.empty() && text.front() == '\n';
    if (colour != heldColour_ || splitLineEnd) HandOnBulletins();
    heldColour_ = colour;
    heldBulletins_ += text;
    return;
  }
  emit BulletinInserted(text, QColorOf(colour));
  // Outside any pass a bulletin is shown at once; a live session's go in at the next turn of
  // the event loop, together with those that came with them.
  if (!live_) emit BulletinsDue();
}

void PassPresenter::HandOnBulletins() {
  if (heldBulletins_.empty()) return;
  emit BulletinInserted(heldBulletins_, QColorOf(heldColour_));
  heldBulletins_.clear();
}

void PassPresenter::SetWaitCursor(bool on) {
  if (on == waitCursor_) return;
  waitCursor_ = on;
  if (on) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

// A file pass is fed from the event loop a slice at a time and a live pass as bytes arrive:
// events run between the two, never inside a pass.
void PassPresenter::PumpEvents() {}

void PassPresenter::FinishPass() {
  if (live_) {
    liveRefresh_->stop();
    RefreshLiveView(true);  // the chart gets its last rows appended, not redrawn
  }
  FlushHeader();
  HandOnBulletins();
  emit BulletinsDue();
  const int count = state_.Frames.FrameCount();
  SetWaitCursor(false);
  // A pass without telemetry leaves nothing to browse: the bar stays at 1 and off. A
  // position beyond the new last frame comes down to it.
  const int maximum = std::max(count, 1);
  SetScroll(maximum, std::min(position_, maximum), count > 0);
  ShowCounter(position_);
  ShowFrame(position_);
  // The channel the user picked during the pass stays; a chart already up to date is not drawn again.
  const int k = live_ ? std::max(plottedChannel_, 0) : passChannel_;
  if (k == plottedChannel_ && plottedVersion_ == storeVersion_) {
    emit ChannelSelected(k);
  } else {
    ShowChannel(k);
  }
  emit PassFinished(count);
}

void PassPresenter::SetReconnectInterval(int milliseconds) { connection_->SetRetryInterval(milliseconds); }

void PassPresenter::ServeBytes(std::span<const std::uint8_t> bytes) {
  if (!server_) return;
  server_->Broadcast(bytes);
  for (const std::string& news : server_->TakeNews()) emit ServeNews(QString::fromStdString(news));
}

bool PassPresenter::StartLive(const ConnectRequest& request) {
  if (Busy()) return false;
  std::string error;
  // A port that cannot be served on stops the session before anything is written.
  auto server = request.servePort == 0 ? nullptr : std::make_unique<KissServer>();
  if (server && !server->Listen({"127.0.0.1", request.servePort}, error)) {
    emit Failure(QString::fromLocal8Bit(error));
    return false;
  }
  // An archive that cannot be opened leaves the session unarchived, not unreceived.
  // A server away at the start only delays it: frames wait, as when it goes away later.
  std::unique_ptr<archive::LiveArchive> archived;
  if (!liveArchiveLocation_.isEmpty()) {
    const std::string location = QFile::encodeName(liveArchiveLocation_).toStdString();
    const std::string recording = QFile::encodeName(request.recordingPath).toStdString();
    try {
      archived = std::make_unique<archive::LiveArchive>(
          archive::OpenArchive(location, archive::LiveArchive::kStoreOptions), recording, std::string());
    } catch (const archive::ArchiveUnreachable& e) {
      archived = std::make_unique<archive::LiveArchive>(location, archive::LiveArchive::kStoreOptions, e.what(),
                                                        recording, std::string(), archive::LiveArchive::Limits{});
    } catch (const archive::ArchiveError& e) {
      emit Failure(QString::fromLocal8Bit(e.what()) + QStringLiteral("\nThis session is not archived."));
    }
  }
  auto display = archived ? std::make_unique<archive::ArchiveDisplay>(*this, state_.Frames, *archived,
                                                                      archive::SystemReceptionClock)
                          : nullptr;
  auto session = std::make_unique<LiveSession>(state_, display ? static_cast<Display&>(*display) : *this, &report_);
  if (!session->Start(QFile::encodeName(request.recordingPath).toStdString(), error)) {
    emit Failure(QString::fromLocal8Bit(error));
    return false;
  }
  liveArchive_ = std::move(archived);
  archiveDisplay_ = std::move(display);
  if (liveArchive_) liveArchive_->Begin();
  live_ = std::move(session);
  ForgetDates();
  server_ = std::move(server);
  if (server_) {
    serveTimer_->start();
    emit ServeNews(QStringLiteral("Serving KISS on %1").arg(QString::fromStdString(server_->Name())));
  }
  shownReception_ = -1;
  recordingPath_ = request.recordingPath;
  otherStationFrames_ = 0;
  emit LiveStarted(request.recordingPath);
  stopRequested_ = false;
  ++storeVersion_;  // the session starts the store afresh
  recordingFailureTold_ = recordingLossTold_ = false;
  reportFailureTold_ = false;
  liveRowRewritten_ = false;
  chartClock_.invalidate();

  // Nothing to browse until the first record arrives; the chart grows from empty.
  SetScroll(1, 1, false);
  ShowCounter(1);
  emit ValuesChanged({});
  ShowChannel(std::max(plottedChannel_, 0));
  emit BusyChanged();
  if (request.serialDevice.isEmpty()) {
    connection_->Open(request.host, request.port);
  } else {
    connection_->OpenSerial(request.serialDevice, request.baud);
  }
  TellLiveFailures();
  return live_ != nullptr;
}

void PassPresenter::StopLive() {
  if (!live_) return;
  connection_->Close();  // not one byte more: the recording ends where the pass does
  liveRefresh_->stop();
  serveTimer_->stop();
  if (server_) server_->Drain([deadline = QDeadlineTimer(400)] { return deadline.hasExpired(); });
  server_.reset();
  live_->Stop();
  const std::string reportError = reportFailureTold_ ? std::string() : live_->Pass().ReportError();
  const HeldOutput& recording = live_->Record();
  QString notArchived;
  if (liveArchive_) {
    // What waits gets a second of its own, as in the command line's live mode.
    const QDeadlineTimer deadline(1000);
    const bool complete = !live_->RecordingLost() && recording.BytesHeld() == 0;
    std::string error;
    if (!liveArchive_->Finish([&deadline] { return deadline.hasExpired(); }, complete, error))
      notArchived = QString::fromLocal8Bit(error);
    TellArchiveNews();
  }
  const QString unrecorded = recording.BytesHeld() == 0
                                 ? QString()
                                 : QStringLiteral(
                                       "The recording '%1' lacks the last %2 bytes received: they could "
                                       "not be written before the session ended.")
                                       .arg(recordingPath_)
                                       .arg(static_cast<qulonglong>(recording.BytesHeld()));
  live_.reset();
  archiveDisplay_.reset();
  liveArchive_.reset();
  emit BusyChanged();
  if (!notArchived.isEmpty()) emit Failure(notArchived);
  if (!unrecorded.isEmpty()) emit Failure(unrecorded);
  if (!reportError.empty()) emit Failure(QString::fromLocal8Bit(reportError));
}

void PassPresenter::OnBytesReceived(const QByteArray& bytes) {
  if (!live_) return;
  std::string error;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  ServeBytes(std::span(data, static_cast<std::size_t>(bytes.size())));
  // Trouble is told once; the recording being given up is told too, however late it comes,
  // since from then on bytes go unrecorded.
  const bool written = live_->Receive(std::span(data, static_cast<std::size_t>(bytes.size())), error);
  const bool lost = live_->RecordingLost();
  if (!written && (lost ? !recordingLossTold_ : !recordingFailureTold_)) {
    recordingFailureTold_ = true;
    recordingLossTold_ = lost;
    recordingError_ = std::move(error);
  }
  if (!liveRefresh_->isActive()) liveRefresh_->start();
  TellLiveFailures();
}

void PassPresenter::TellLiveFailures() {
  // Each failure is told once per session; a message box runs events, so the state is
  // settled before it shows, and the session may have ended when it returns.
  QStringList messages;
  if (!recordingError_.empty()) {
    messages << QString::fromLocal8Bit(recordingError_) +
                    (recordingLossTold_ ? QStringLiteral("\nReception and decoding go on; nothing more is recorded.")
                                        : QStringLiteral("\nReception and decoding go on."));
    recordingError_.clear();
  }
  if (live_ && !reportFailureTold_ && !live_->Pass().ReportError().empty()) {
    reportFailureTold_ = true;
    messages << QString::fromLocal8Bit(live_->Pass().ReportError());
  }
  for (const QString& message : messages) emit Failure(message);
}

void PassPresenter::TellArchiveNews() {
  if (!liveArchive_) return;
  const QString news = QString::fromLocal8Bit(liveArchive_->TakeNews()).trimmed();
  if (!news.isEmpty()) emit ArchiveNews(QStringLiteral("Archive: ") + news);
}

void PassPresenter::RefreshLiveView(bool finalRows) {
  if (!live_) return;
  TellArchiveNews();
  FlushHeader();
  const int count = state_.Frames.FrameCount();
  if (count > 0) {
    // Standing on the last frame means following the newest one; anywhere else the bar stays.
    const bool follow = position_ == maximum_;
    SetScroll(count, follow ? count : std::min(position_, count), true);
    ShowCounter(position_);
    ShowFrame(position_);
    if (const std::int64_t received = state_.Frames(count).receptionTime; received != shownReception_) {
      shownReception_ = received;
      emit LatestReceptionChanged(received);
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

void PassPresenter::UpdateLiveChart(int count) {
  if (liveRowRewritten_ || chartRows_ > count) {
    liveRowRewritten_ = false;
    PlotChannel(plottedChannel_);
    return;
  }
  const auto k = static_cast<std::size_t>(plottedChannel_);
  ChartRows rows;
  rows.Reserve(static_cast<std::size_t>(count - chartRows_));
  for (int n = chartRows_ + 1; n <= count; ++n) AddRow(rows, state_.Frames(n), k);
  chartRows_ = count;
  emit ChartRowsAppended(rows);
  plottedVersion_ = storeVersion_;
}

}  // namespace korvan::ui
