#pragma once
// The main window: the value grid, header fields, frame scroll bar, chart and bulletin
// view, and the menus. What they show comes from a PassPresenter; decoding lives in decode/.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "decode/channels.h"
#include "decode/decode_pass.h"
#include "ui/live/connect_dialog.h"
#include "ui/live/kiss_tcp_connection.h"
#include "ui/main_window/go_to_frame.h"
#include "ui/main_window/pass_presenter.h"

class QAction;
class QButtonGroup;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QScrollBar;
class QTextEdit;

namespace korvan {
class TelemetryReport;
}

namespace korvan::ui {

class Form2;
class BulletinView;
class HistoryWindow;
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

class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  // state and report must outlive the window; its presenter is the one to use them.
  Form1(DecoderState& state, TelemetryReport& report, QWidget* parent = nullptr);
  ~Form1() override;

  void SetPathChooser(PathChooser chooser) { chooser_ = std::move(chooser); }
  void SetErrorNotifier(ErrorNotifier notifier) { notifier_ = std::move(notifier); }
  void SetConnectChooser(ConnectChooser chooser) { connectChooser_ = std::move(chooser); }
  void SetGoToChooser(GoToChooser chooser) { goToChooser_ = std::move(chooser); }
  // File > Open after the dialog: remember path, rewrite the labels, show the path and,
  // when it is not empty, start decoding the log (the presenter's LogDone tells when it has
  // ended). Ignored while a pass or a session runs.
  void OpenLog(const QString& path);

  const QString& LogPath() const { return logPath_; }
  // Where the Open dialog starts: the folder of the last log opened in this run, else home.
  QString OpenFolder() const;

  // The display the decode pass reports to, and what it shows of the store: passes, live
  // sessions and the channel charted are started and watched there.
  PassPresenter& Presenter() { return *presenter_; }

  // Channel names and units into the grid, the first value boxes emptied.
  void InitChannels();

  // View > History…: the history window of the archive at path (one at a time; the same
  // archive again raises the open one).
  HistoryWindow* OpenHistory(const QString& archivePath);
  // The archive File > Add to Archive… used in this run, which View > History… shows.
  const QString& ArchivePath() const { return archivePath_; }
  // Where a live session started now archives its frames: the archive of File > Add to
  // Archive… in this run, else that of the history window open; empty: none.
  QString LiveArchivePath() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // A log (.kss or .kiss) dropped on the window opens like File > Open; the drop is a copy.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildHeader(QWidget* client);
  void BuildGrid(QWidget* client);
  void BuildLowerPart(QWidget* client);
  void BuildMenus();
  void ConnectPresenter();

  void OnMenuFileOpen();
  void OnMenuFileConnect();
  // File > Go to Frame… (Ctrl+G): a frame number or a time.
  void OnGoToFrame();
  // What the chart says after a pass without telemetry.
  QString NoTelemetryText() const;
  // The pass could not read the log: the window goes on showing the log it showed.
  void OnOpenFailed(const QString& message);
  void OnPassFinished(int count);
  void OnConnectionState(KissTcpConnection::State state, const QString& detail);
  void UpdateActions();
  void OnExit();
  void OnWriteTlmFile();
  void OnInfo();
  void OnViewHistory();
  void OnSelector(int k);
  void OnChannelSelected(int k);
  void OnLogDone();
  // On a screen smaller than the window, the window takes the room there is and its content scrolls.
  void FitToScreen();
  void OnLiveStarted(const QString& recordingPath);
  void ShowScroll(int maximum, int position, bool enabled);
  void ShowValues(const QStringList& values);
  void InsertBulletin(std::string_view bytes, const QColor& colour);

  PathChooser chooser_;
  ErrorNotifier notifier_;
  ConnectChooser connectChooser_;
  GoToChooser goToChooser_ = DialogGoToChooser();
  QString logPath_;
  QString shownLogPath_;  // the log whose frames the window shows
  QString lastLogFolder_;
  QString archivePath_;
  QPointer<HistoryWindow> history_;  // a window of its own, owned as our child
  bool centred_ = false;
  std::unique_ptr<PassPresenter> presenter_;

  std::array<QLineEdit*, kChannelCount> valueBoxes_{};
  std::array<QLabel*, kChannelCount> nameLabels_{};
  std::array<QLabel*, kChannelCount> unitLabels_{};
  std::array<QRadioButton*, kChannelCount> selectors_{};
  std::array<QLineEdit*, kHeaderFieldCount> headerFields_{};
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
  QAction* archiveAction_ = nullptr;
  QScrollArea* scroller_ = nullptr;  // holds the client area: it scrolls where the screen is too small
  QWidget* client_ = nullptr;
  std::unique_ptr<Form2> info_;  // a window of its own, centred on the screen
};

}  // namespace korvan::ui
