#pragma once
// What the window shows of a pass, without the window: the display the decode pass reports
// to, a live session with its connection, and the rationing of what reaches the screen.
// The window builds the controls and puts on them what the signals below say.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "archive/import.h"
#include "decode/decode_pass.h"
#include "decode/display.h"
#include "decode/kiss_server.h"
#include "decode/live_session.h"
#include "ui/chart/chart_rows.h"
#include "ui/live/connect_dialog.h"
#include "ui/live/kiss_tcp_connection.h"
#include "ui/main_window/go_to_frame.h"

class QColor;
class QTimer;

namespace korvan {
class TelemetryReport;
}

namespace korvan::ui {

// The header fields, in the order of the window's Text3 boxes.
enum HeaderField : int { kDateField, kTimeField, kLeadField, kSourceField, kHeaderFieldCount };

class PassPresenter : public QObject, public Display {
  Q_OBJECT

 public:
  // state and report must outlive the presenter.
  PassPresenter(DecoderState& state, TelemetryReport& report, QObject* parent = nullptr);
  ~PassPresenter() override;

  // Starts one file pass over the log at path, fed to the decoder a slice at a time from the
  // event loop; LogDone when it has ended or the log could not be opened. Ignored while a pass
  // or a session runs.
  void DecodeLog(const QString& path);
  bool PassRunning() const { return passRunning_; }
  const PassResult& LastPassResult() const { return lastResult_; }
  // Frames from stations other than the satellite in the pass running or last run.
  int OtherStationFrames() const { return otherStationFrames_; }

  // Opens the recording and starts one live pass over everything the connection delivers,
  // across reconnects, until StopLive(). False (and Failure told) when the recording cannot
  // be opened; ignored during any pass.
  bool StartLive(const ConnectRequest& request);
  // Where the next live sessions archive their frames (as korvan-decode --archive does in
  // live mode, on a thread of its own); empty: nowhere.
  void SetLiveArchive(const QString& location) { liveArchiveLocation_ = location; }
  // The archive the session running writes to, or empty.
  QString LiveArchiveLocation() const { return liveArchive_ ? liveArchiveLocation_ : QString(); }
  // The connection closed, the pass finished like a file pass.
  void StopLive();
  bool LiveRunning() const { return live_ != nullptr; }
  bool Busy() const { return passRunning_ || live_ != nullptr; }
  const KissTcpConnection& Connection() const { return *connection_; }
  // How long a refused or lost connection waits before the next try.
  void SetReconnectInterval(int milliseconds);
  // The program is ending: a running file pass ends after its current slice, told to nobody.
  void RequestStop() { stopRequested_ = true; }

  // The channel table rewritten (names and units), as File > Open does before a pass.
  const ChannelTable& InitChannels();
  const ChannelTable& Channels() const { return state_.Channels; }
  int FrameCount() const { return state_.Frames.FrameCount(); }
  // Go to Frame: the stored frame text names (a number, or a date and time), or why none.
  FrameChoice FindFrame(const QString& text) const;
  bool ReportSwitchOn() const;
  void ToggleReportSwitch();

  // The frame scroll bar moved to n: counter and frame n shown.
  void SelectFrame(int n);
  // Time field and values of stored frame n; no values for a frame this pass did not store.
  void ShowFrame(int n);
  // The user picked channel k: its selector on, caption and rows of channel k charted. A pick
  // during a pass stays the chart's channel when the pass ends.
  void SelectChannel(int k);
  // Chart caption and rows of channel k over all stored frames.
  void PlotChannel(int k);
  // The rows ChartRowsReplaced announced, handed over (moved out): a million of them are not copied.
  ChartRows TakeChartRows();

  // Display of the decode pass.
  void ShowSource(std::string_view text) override;
  void AppendBulletinText(std::string_view text, Rgb colour) override;
  void ShowDate(std::string_view text) override;
  void ShowTime(std::string_view text) override;
  void ShowLeadText(std::string_view text) override;
  void SetWaitCursor(bool on) override;
  void PumpEvents() override;
  void FinishPass() override;
  void TelemetryStored(int n) override;
  void ClockTextReceived(std::string_view clockText) override;
  bool StopRequested() const override { return stopRequested_; }

 signals:
  void HeaderChanged(int field, const QString& text);
  void CounterChanged(const QString& text);
  // The same counter as numbers, for a box that fits its text to its width (count 0: none stored).
  void CounterNumbersChanged(int position, int count);
  // Range and position of the frame scroll bar, set without selecting a frame: the counter
  // and the frame shown follow from the presenter.
  void ScrollChanged(int maximum, int position, bool enabled);
  // The 59 value texts of the frame shown, or none: the value boxes are emptied.
  void ValuesChanged(const QStringList& values);
  void ChartCaptionChanged(const QString& caption);
  // The chart's rows are replaced: TakeChartRows() has them, row n being frame n.
  void ChartRowsReplaced();
  // Rows to add after the chart's last one: row n of rows is the frame n after it.
  void ChartRowsAppended(const korvan::ui::ChartRows& rows);
  // Frame bytes to insert at the bulletin view's caret, in colour: one bulletin, or during a file
  // pass all those since events last ran. The bytes live only during the call: the view copies
  // them. During a pass the view may hold them back until BulletinsDue.
  void BulletinInserted(std::string_view bytes, const QColor& colour);
  // Held-back bulletin text goes on screen now: the pass shows its progress (a few times a
  // second), or it ends.
  void BulletinsDue();
  // Frame n is shown (0: none).
  void ShownFrameChanged(int n);
  // The chart plots channel k, named name and measured in unit.
  void ChartChannelChanged(int k, const QString& name, const QString& unit);
  // A pass ended, with count frames stored.
  void PassFinished(int count);
  // A log given to DecodeLog was decoded to its end, or could not be opened (then OpenFailed
  // came first). Not sent for a pass the program stopped.
  void LogDone();
  // The log could not be read at all (nothing was decoded); message says why.
  void OpenFailed(const QString& message);
  // Channel k's selector is on and its value box marked; the chart follows from the presenter.
  void ChannelSelected(int k);
  void LiveStarted(const QString& recordingPath);
  // A pass or a session started or ended: what the menus offer changes.
  void BusyChanged();
  void ConnectionStateChanged(korvan::ui::KissTcpConnection::State state, const QString& detail);
  // Live: the newest telemetry frame's reception time changed (ms since 1970 UTC).
  void LatestReceptionChanged(qint64 milliseconds);
  // Live, with the stream served: where, and clients coming, going and dropped.
  void ServeNews(const QString& text);
  // Live, archiving: writing failed, works again, or frames were given up.
  void ArchiveNews(const QString& text);
  void Failure(const QString& message);

 private:
  // Room in passRows_ for every telemetry frame the log at path can hold.
  void ReserveRowsFor(const QString& path);
  // Decodes the file pass's next slice, shows its progress, and either asks for the next
  // slice or ends the pass.
  void RunSlice();
  void EndFilePass(bool stopped);
  // Channel k's selector on and k charted.
  void ShowChannel(int k);
  void OnBytesReceived(const QByteArray& bytes);
  // Brings the scroll bar, counter, shown frame and header up to the store, and the chart
  // too when its pause is over or finalRows asks for every row now.
  void RefreshLiveView(bool finalRows);
  // Appends the records the chart lacks, or redraws it when a charted record changed.
  void UpdateLiveChart(int count);
  void TellLiveFailures();
  // What the session's archive writer has to tell, on the status bar.
  void TellArchiveNews();
  void ShowCounter(int position);
  void SetScroll(int maximum, int position, bool enabled);

  // During a pass the header texts are collected and put on screen just before events
  // run, when they can be seen: a long log sets them far more often than anyone could read them.
  struct HeaderText {
    std::string shown;    // raw bytes on screen
    std::string pending;  // raw bytes to show at the next flush
    bool dirty = false;
  };
  void SetHeader(HeaderField field, std::string_view bytes);
  // A new pass: no day's date text known.
  void ForgetDates();
  void FlushHeader();
  // The bulletins a file pass gathered since events last ran, to the view in one text.
  void HandOnBulletins();

  DecoderState& state_;
  TelemetryReport& report_;
  PassResult lastResult_;
  bool passRunning_ = false;
  std::unique_ptr<LogPass> filePass_;  // the file pass running, fed by passSlice_
  QTimer* passSlice_ = nullptr;
  int passChannel_ = 0;  // what the running pass charts at its end: channel 0 or the user's pick
  bool stopRequested_ = false;
  bool waitCursor_ = false;
  int otherStationFrames_ = 0;
  QElapsedTimer sinceShown_;  // since the header and bulletins of a file pass were last shown
  std::array<HeaderText, kHeaderFieldCount> headerTexts_{};
  std::string heldBulletins_;  // raw bytes, all in heldColour_
  // The date field's text for each day the pass's time frames named (days since 1970), so a
  // frame shown later gets its own date in the form its time frames gave it.
  std::map<std::int64_t, std::string> dateTexts_;
  std::string lastDateText_;  // as the latest time frame gave it
  bool dateTextNew_ = false;  // ... and not yet tied to its day
  Rgb heldColour_ = kBlack;

  // The frame scroll bar as last set or moved; standing on the last frame means following the newest.
  int position_ = 1;
  int maximum_ = 1;

  // Changes whenever the frame store does; with the channel it tells whether the chart is current.
  std::uint64_t storeVersion_ = 0;
  int plottedChannel_ = -1;
  std::uint64_t plottedVersion_ = 0;
  int chartRows_ = 0;
  // The rows a file pass's end charts, gathered as it stores each record; whole while they
  // hold exactly the records stored so far.
  ChartRows passRows_;
  bool passRowsWhole_ = false;
  ChartRows replacementRows_;  // for TakeChartRows while ChartRowsReplaced is sent

  // The session's archive writer and the display that feeds it, declared before live_ so
  // that they outlive the session that reports to them.
  QString liveArchiveLocation_;
  std::unique_ptr<archive::LiveArchive> liveArchive_;
  std::unique_ptr<archive::ArchiveDisplay> archiveDisplay_;
  // The live session, while one runs. Its view is brought up to date at most once per
  // refresh interval: frames can arrive far faster than anyone reads them.
  std::unique_ptr<LiveSession> live_;
  QString recordingPath_;
  KissTcpConnection* connection_ = nullptr;
  QTimer* liveRefresh_ = nullptr;
  bool recordingFailureTold_ = false;  // the first trouble writing it
  bool recordingLossTold_ = false;     // that it was given up: later bytes are not recorded
  std::string recordingError_;         // to be told
  bool reportFailureTold_ = false;
  bool liveRowRewritten_ = false;     // a record already charted was stored again
  std::int64_t shownReception_ = -1;  // the latest reception time told
  // The received stream served to KISS TCP clients, while a session runs with it.
  std::unique_ptr<KissServer> server_;
  QTimer* serveTimer_ = nullptr;
  void ServeBytes(std::span<const std::uint8_t> bytes);
  QElapsedTimer chartClock_;  // since the chart's last live update
  qint64 chartPauseMs_ = 0;   // how long the chart rests after that update
};

}  // namespace korvan::ui
