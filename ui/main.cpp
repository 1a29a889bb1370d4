// korvan-telemetry [LOG]: the window; LOG, when given, is opened as File > Open would.

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "decode/decode_pass.h"
#include "korvan_version.h"
#include "report/telemetry_report.h"
#include "ui/common/look.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/pass_presenter.h"

namespace {

// The options besides --help and --version; the caller keeps the parser.
QCommandLineOption AddOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(QString::fromLatin1(korvan::ui::kWindowTitle));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("LOG"), QStringLiteral("KISS log to open at start (optional)."));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a picture of the window to FILE once LOG is decoded, then quit."), QStringLiteral("FILE"));
  parser.addOption(screenshot);
  return screenshot;
}

bool AsksForHelpOrVersion(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "--help-all" || arg == "--version" || arg == "-v") {
      return true;
    }
  }
  return false;
}

// Help and version need no display, which the QApplication would: they are answered (and the
// program ended) with a QCoreApplication alone.
void AnswerHelpOrVersion(int argc, char* argv[]) {
  QCoreApplication core(argc, argv);
  QCommandLineParser parser;
  AddOptions(parser);
  parser.parse(QCoreApplication::arguments());  // the window's own Qt options are no error here
  if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
  parser.showHelp(0);
}

// Whether Qt has a display to show the window on. Without one it would abort with advice about
// reinstalling: the X11 and Wayland platforms need their variable, and a platform chosen by
// hand (offscreen, say, or -platform) is the user's business.
bool DisplayReachable(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") || arg.starts_with("--platform="))
      return true;
  }
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("korvan-telemetry"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kKorvanVersion));
  if (AsksForHelpOrVersion(argc, argv)) AnswerHelpOrVersion(argc, argv);
  if (!DisplayReachable(argc, argv)) {
    std::fputs(
        "korvan-telemetry: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
        "korvan-decode LOG decodes a log without one\n",
        stderr);
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setFont(korvan::ui::UiFont());

  QCommandLineParser parser;
  const QCommandLineOption screenshot = AddOptions(parser);
  parser.process(app);
  const QStringList logs = parser.positionalArguments();
  if (logs.size() > 1) parser.showHelp(2);

  korvan::DecoderState state;
  korvan::TelemetryReport report(state.Channels);
  korvan::ui::Form1 window(state, report);
  const QString picture = parser.value(screenshot);
  if (!picture.isEmpty()) {
    // Nobody is there to close a message box: say it on stderr instead.
    window.SetErrorNotifier([](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
  }
  window.show();

  int status = 0;
  const auto takePicture = [&] {
    if (picture.isEmpty()) return;
    // Let the chart finish the layout it has queued, as it would before the next repaint.
    QCoreApplication::processEvents();
    if (!window.grab().save(picture)) {
      std::fprintf(stderr, "Cannot save the picture to '%s'\n", qPrintable(picture));
      status = 1;
    }
    QCoreApplication::quit();
  };
  QObject::connect(&window.Presenter(), &korvan::ui::PassPresenter::LogDone, &window, takePicture);
  // Started from the event loop, so Exit during this pass ends the program like any other.
  QTimer::singleShot(0, &window, [&] {
    if (!logs.isEmpty()) {
      window.OpenLog(logs.front());
    } else {
      takePicture();
    }
  });
  const int code = QApplication::exec();
  return status != 0 ? status : code;
}
