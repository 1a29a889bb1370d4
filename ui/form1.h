#pragma once
// The main window: the value grid, header fields, frame scroll bar, chart and bulletin
// view, and the display the decode pass reports to. Decoding itself lives in decode/.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decode/channels.h"
#include "decode/decode_pass.h"
#include "decode/display.h"
#include "decode/live_session.h"
#include "ui/connect_dialog.h"
#include "ui/go_to_frame.h"
#include "ui/kiss_tcp_connection.h"

class QAction;
class QButtonGroup;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTextEdit;
class QTimer;

namespace korvan {
class TelemetryReport;
}

namespace korvan::ui {

class Form2;
class BulletinView;
class TelemetryChart;

inline constexpr char kWindowTitle[] = "KORVAN Telemetry Decoder";

// Shows the Open dialog and returns the chosen path, or an empty text on cancel.
using PathChooser = std::function<QString(QWidget* parent)>;
// Tells the user about a failure (a message box unless replaced).
using ErrorNotifier = std::function<void(const QString& message)>;

// The Open dialog, starting in the folder startFolder gives (the home folder without one).
PathChooser DialogPathChooser(std::function<QString()> startFolder = {});
// Widens Qt's own file dialog so its Size and Date columns can be read.
void ReadableFileColumns(QFileDialog& dialog);

class Form1 : public QMainWindow, public Display {
  Q_OBJECT

 public:
  // state and report must outlive the window.
  Form1(DecoderState& state, TelemetryReport& report, QWidget* parent = nullptr);
  ~Form1() override;

  void SetPathChooser(PathChooser chooser) { chooser_ = std::move(chooser); }
  void SetErrorNotifier(ErrorNotifier notifier) { notifier_ = std::move(notifier); }
  void SetConnectChooser(ConnectChooser chooser) { connectChooser_ = std::move(chooser); }
  void SetGoToChooser(GoToChooser chooser) { goToChooser_ = std::move(chooser); }
  // How long a refused or lost connection waits before the next try.
  void SetReconnectInterval(int milliseconds);

  // File > Open after the dialog: remember path, rewrite the labels, show the path and,
  // when it is not empty, decode the log. Ignored while a pass is running.
  void OpenLog(const QString& path);

  const QString& LogPath() const { return logPath_; }
  // Where the Open dialog starts: the folder of the last log opened in this run, else home.
  QString OpenFolder() const;
  bool PassRunning() const { return passRunning_; }
  const PassResult& LastPassResult() const { return lastResult_; }

  // File > Connect… after the dialog: opens the recording and starts one live pass over
  // everything the connection delivers, across reconnects, until StopLive(). False (and
  // the user told why) when the recording cannot be opened; ignored during any pass.
  bool StartLive(const ConnectRequest& request);
  // File > Disconnect: the connection closed, the pass finished like a file pass.
  void StopLive();
  bool LiveRunning() const { return live_ != nullptr; }
  KissTcpConnection::State ConnectionState() const;

  // Channel names and units into the grid, value boxes 0..3 emptied.
  void InitChannels();
  // Time field and value boxes from stored frame n; nothing for a frame never stored.
  void ShowFrame(int n);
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

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // A .kss file dropped on the window opens like File > Open.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildHeader(QWidget* client);
  void BuildGrid(QWidget* client);
  void BuildLowerPart(QWidget* client);
  void BuildMenus();

  void OnMenuFileOpen();
  void OnMenuFileConnect();
  // File > Go to Frame… (Ctrl+G): a frame number or a time.
  void OnGoToFrame();
  // What the chart says after a pass without telemetry.
  QString NoTelemetryText() const;
  void OnBytesReceived(const QByteArray& bytes);
  void OnConnectionState(KissTcpConnection::State state, const QString& detail);
  // Brings the scroll bar, counter, shown frame and header up to the store, and the chart
  // too when its pause is over or finalRows asks for every row now.
  void RefreshLiveView(bool finalRows);
  // Appends the records the chart lacks, or redraws it when a charted record changed.
  void UpdateLiveChart(int count);
  void TellLiveFailures();
  void UpdateActions();
  void OnExit();
  void OnWriteTlmFile();
  void OnInfo();
  void OnScroll(int position);
  void OnSelector(int k);
  void ShowCounter(int position);
  void EmptyValueBoxes();

  DecoderState& state_;
  TelemetryReport& report_;
  PathChooser chooser_;
  ErrorNotifier notifier_;
  ConnectChooser connectChooser_;
  GoToChooser goToChooser_ = DialogGoToChooser();
  QString logPath_;
  QString shownLogPath_;  // the log whose frames the window shows
  QString lastLogFolder_;
  int otherStationFrames_ = 0;  // of the pass running or last run
  PassResult lastResult_;
  bool passRunning_ = false;
  bool stopRequested_ = false;
  bool waitCursor_ = false;
  bool centred_ = false;
  QElapsedTimer sincePump_;
  // Changes whenever the frame store does; with the channel it tells whether the chart is current.
  std::uint64_t storeVersion_ = 0;
  int plottedChannel_ = -1;
  std::uint64_t plottedVersion_ = 0;

  // The live session, while one runs. Its view is brought up to date at most once per
  // refresh interval: frames can arrive far faster than anyone reads them.
  std::unique_ptr<LiveSession> live_;
  KissTcpConnection* connection_ = nullptr;
  QTimer* liveRefresh_ = nullptr;
  bool recordingFailureTold_ = false;
  std::string recordingError_;  // to be told
  bool reportFailureTold_ = false;
  bool liveRowRewritten_ = false;  // a record already charted was stored again
  QElapsedTimer chartClock_;       // since the chart's last live update
  qint64 chartPauseMs_ = 0;        // how long the chart rests after that update

  std::array<QLineEdit*, kChannelCount> valueBoxes_{};
  std::array<QLabel*, kChannelCount> nameLabels_{};
  std::array<QLabel*, kChannelCount> unitLabels_{};
  std::array<QRadioButton*, kChannelCount> selectors_{};
  // The header fields: date, time, leading text, source. During a pass their texts are
  // collected and put on screen just before events run, when they can be seen: a long
  // log sets them far more often than anyone could read them.
  enum HeaderField : std::size_t { kDateField, kTimeField, kLeadField, kSourceField };
  struct HeaderText {
    std::string shown;    // raw bytes on screen
    std::string pending;  // raw bytes to show at the next flush
    bool dirty = false;
  };
  void SetHeader(HeaderField field, std::string_view bytes);
  void FlushHeader();
  std::array<QLineEdit*, 4> headerFields_{};
  std::array<HeaderText, 4> headerTexts_{};
  QButtonGroup* selectorGroup_ = nullptr;
  QScrollBar* frameScroll_ = nullptr;
  QLineEdit* counter_ = nullptr;
  QGroupBox* chartFrame_ = nullptr;
  TelemetryChart* chart_ = nullptr;
  BulletinView* bulletins_ = nullptr;
  QLineEdit* pathField_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* connectAction_ = nullptr;
  QAction* disconnectAction_ = nullptr;
  QAction* reportAction_ = nullptr;
  QAction* goToAction_ = nullptr;
  std::unique_ptr<Form2> info_;  // a window of its own, centred on the screen
};

}  // namespace korvan::ui
