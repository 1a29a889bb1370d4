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
#include <memory>
#include <string>

#include "decode/decode_pass.h"
#include "decode/display.h"
#include "decode/kiss_server.h"
#include "decode/live_session.h"
#include "ui/chart_rows.h"
#include "ui/connect_dialog.h"
#include "ui/kiss_tcp_connection.h"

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

  // One file pass over the log at path; ignored while a pass or a session runs.
  void DecodeLog(const QString& path);
  bool PassRunning() const { return passRunning_; }
  const PassResult& LastPassResult() const { return lastResult_; }
  // Frames from stations other than the satellite in the pass running or last run.
  int OtherStationFrames() const { return otherStationFrames_; }

  // Opens the recording and starts one live pass over everything the connection delivers,
  // across reconnects, until StopLive(). False (and Failure told) when the recording cannot
  // be opened; ignored during any pass.
  bool StartLive(const ConnectRequest& request);
  // The connection closed, the pass finished like a file pass.
  void StopLive();
  bool LiveRunning() const { return live_ != nullptr; }
  bool Busy() const { return passRunning_ || live_ != nullptr; }
  const KissTcpConnection& Connection() const { return *connection_; }
  // How long a refused or lost connection waits before the next try.
  void SetReconnectInterval(int milliseconds);
  // The program is ending: a running pass returns after the current block of the log.
  void RequestStop() { stopRequested_ = true; }

  // The frame scroll bar moved to n: counter and frame n shown.
  void SelectFrame(int n);
  // Time field and values of stored frame n; no values for a frame this pass did not store.
  void ShowFrame(int n);
  // Chart caption and rows of channel k over all stored frames.
  void PlotChannel(int k);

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
  // Row n is frame n (or, appended, the frame n after the last row). A receiver of a replacement
  // may take the rows (move them away) instead of copying a million of them; it must then be the
  // only one that needs them.
  void ChartRowsReplaced(korvan::ui::ChartRows& rows);
  void ChartRowsAppended(const korvan::ui::ChartRows& rows);
  // Text to insert at the bulletin view's caret, in colour: one bulletin, or during a file pass
  // all those since events last ran. During a pass the view may hold it back until BulletinsDue.
  void BulletinInserted(const QString& text, const QColor& colour);
  // Held-back bulletin text goes on screen now: the pass shows its progress (a few times a
  // second), or it ends.
  void BulletinsDue();
  // Frame n is shown (0: none).
  void ShownFrameChanged(int n);
  // The chart plots channel k, named name and measured in unit.
  void ChartChannelChanged(int k, const QString& name, const QString& unit);
  // A pass ended, with count frames stored.
  void PassFinished(int count);
  // The log could not be read at all (nothing was decoded); message says why.
  void OpenFailed(const QString& message);
  // Channel k's selector is to be on, as if clicked when it was not.
  void ChannelSelected(int k);
  void LiveStarted(const QString& recordingPath);
  // A pass or a session started or ended: what the menus offer changes.
  void BusyChanged();
  void ConnectionStateChanged(korvan::ui::KissTcpConnection::State state, const QString& detail);
  // Live: the newest telemetry frame's reception time changed (ms since 1970 UTC).
  void LatestReceptionChanged(qint64 milliseconds);
  // Live, with the stream served: where, and clients coming, going and dropped.
  void ServeNews(const QString& text);
  void Failure(const QString& message);

 private:
  // Room in passRows_ for every telemetry frame the log at path can hold.
  void ReserveRowsFor(const QString& path);
  void OnBytesReceived(const QByteArray& bytes);
  // Brings the scroll bar, counter, shown frame and header up to the store, and the chart
  // too when its pause is over or finalRows asks for every row now.
  void RefreshLiveView(bool finalRows);
  // Appends the records the chart lacks, or redraws it when a charted record changed.
  void UpdateLiveChart(int count);
  void TellLiveFailures();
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
  void FlushHeader();
  // The bulletins a file pass gathered since events last ran, to the view in one text.
  void HandOnBulletins();

  DecoderState& state_;
  TelemetryReport& report_;
  PassResult lastResult_;
  bool passRunning_ = false;
  bool stopRequested_ = false;
  bool waitCursor_ = false;
  int otherStationFrames_ = 0;
  QElapsedTimer sincePump_;
  int framesSinceClockRead_ = 0;
  QElapsedTimer sinceShown_;  // since the header and bulletins of a file pass were last shown
  std::array<HeaderText, kHeaderFieldCount> headerTexts_{};
  std::string heldBulletins_;  // raw bytes, all in heldColour_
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
