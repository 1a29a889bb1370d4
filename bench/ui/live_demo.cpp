// A live session to look at: a KISS server on 127.0.0.1 inside this program plays a
// generated pass frame by frame, and the window is connected to it as File > Connect…
// would do. With --screenshot the picture is taken while the session is connected and
// the chart is growing, then the program disconnects and ends.
//
//   live_demo [--screenshot FILE] [--frames N] [--interval MS]
//
// On an X display the picture is cut from the whole screen, so the title bar that the
// window manager draws (with the connection state in the title) is in it.

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <string>

#include "decode/decode_pass.h"
#include "report/telemetry_report.h"
#include "tools/sample_pass.h"
#include "ui/main_window/form1.h"

namespace {

// Plays frames to one client, a few at a time, as a modem passes them on during a pass.
class PassPlayer : public QObject {
 public:
  struct Frame {
    bool telemetry;
    std::string kiss;
  };

  PassPlayer(std::deque<Frame> frames, int intervalMs) : frames_(std::move(frames)) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &PassPlayer::Next);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      peer_ = server_.nextPendingConnection();
      timer_.start();
    });
  }
  bool Listen() { return server_.listen(QHostAddress::LocalHost, 0); }
  quint16 Port() const { return server_.serverPort(); }

 private:
  void Next() {
    if (peer_ == nullptr || frames_.empty()) return;
    // The satellite's telemetry comes between its clock and other stations' traffic:
    // send up to the next telemetry frame, so the chart grows by one point per tick.
    std::string chunk;
    while (!frames_.empty()) {
      const bool telemetry = frames_.front().telemetry;
      chunk += frames_.front().kiss;
      frames_.pop_front();
      if (telemetry) break;
    }
    peer_->write(chunk.data(), static_cast<qint64>(chunk.size()));
  }

  QTcpServer server_;
  QTcpSocket* peer_ = nullptr;
  QTimer timer_;
  std::deque<Frame> frames_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a picture to FILE, then quit."), QStringLiteral("FILE"));
  const QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Telemetry frames before the picture."),
                                  QStringLiteral("N"), QStringLiteral("60"));
  const QCommandLineOption interval(QStringLiteral("interval"), QStringLiteral("Pause between frames sent."),
                                    QStringLiteral("MS"), QStringLiteral("40"));
  parser.addOptions({screenshot, frames, interval});
  parser.process(app);
  const int wanted = parser.value(frames).toInt();

  korvan::sample::Options options;
  options.telemetryFrames = wanted + 40;
  std::deque<PassPlayer::Frame> pass;
  korvan::sample::Generate(options, [&pass](const korvan::sample::Frame& frame) {
    pass.push_back({frame.kind == korvan::sample::FrameKind::Telemetry, frame.kiss});
  });
  PassPlayer player(std::move(pass), parser.value(interval).toInt());
  QTemporaryDir dir;
  if (!dir.isValid() || !player.Listen()) {
    std::fprintf(stderr, "cannot set up the demo server\n");
    return 1;
  }

  korvan::DecoderState state;
  korvan::TelemetryReport report(state.Channels);
  korvan::ui::Form1 window(state, report);
  window.SetErrorNotifier([](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
  window.show();
  const QString recording = dir.filePath(QStringLiteral("korvan-demo.kiss"));
  if (!window.Presenter().StartLive({QStringLiteral("127.0.0.1"), player.Port(), recording})) return 1;

  const QString picture = parser.value(screenshot);
  if (picture.isEmpty()) return QApplication::exec();

  int status = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &window, [&] {
    if (state.Frames.FrameCount() < wanted) return;
    watch.stop();
    // One more refresh of the view and the chart, and its paint, before the picture.
    QTimer::singleShot(600, &window, [&] {
      QScreen* screen = window.screen();
      const bool onX = QGuiApplication::platformName() == QLatin1String("xcb");
      const QPixmap image = onX ? screen->grabWindow(0).copy(window.frameGeometry()) : window.grab();
      std::fprintf(stderr, "title: %s\nframes: %d\n", qPrintable(window.windowTitle()), state.Frames.FrameCount());
      if (!image.save(picture)) {
        std::fprintf(stderr, "cannot save the picture to '%s'\n", qPrintable(picture));
        status = 1;
      }
      window.Presenter().StopLive();
      QCoreApplication::quit();
    });
  });
  watch.start(20);
  const int code = QApplication::exec();
  return status != 0 ? status : code;
}
