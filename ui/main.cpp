// korvan-telemetry [LOG]: the window; LOG, when given, is opened as File > Open would.
// korvan-telemetry --history ARCHIVE: the history window of an archive.

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/store.h"

#include "decode/decode_pass.h"
#include "korvan_version.h"
#include "report/telemetry_report.h"
#include "ui/common/look.h"
#include "ui/history/history_window.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/pass_presenter.h"

namespace {

struct Options {
  QCommandLineOption screenshot;
  QCommandLineOption history;
  QCommandLineOption channels;
};

// The options besides --help and --version; the caller keeps the parser.
Options AddOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(QString::fromLatin1(korvan::ui::kWindowTitle));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("LOG"), QStringLiteral("KISS log to open at start (optional)."));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a picture of the window to FILE once LOG is decoded (with --history: once All is "
                     "drawn), then quit."),
      QStringLiteral("FILE"));
  parser.addOption(screenshot);
  const QCommandLineOption history(
      QStringLiteral("history"),
      QStringLiteral("Open the history window of ARCHIVE (channels over time, from korvan-decode --archive)."),
      QStringLiteral("ARCHIVE"));
  parser.addOption(history);
  const QCommandLineOption channels(
      QStringLiteral("channels"),
      QStringLiteral("With --history: the channels ticked at start, as numbers such as 22,47 (default 0)."),
      QStringLiteral("LIST"));
  parser.addOption(channels);
  return {screenshot, history, channels};
}

// --history ARCHIVE: the history window alone, drawn to picture and ended when one is asked for.
int RunHistory(const QString& archive, const QString& picture, const std::vector<int>& channels) {
  const std::string location = QFile::encodeName(archive).toStdString();
  try {
    korvan::archive::OpenArchive(location, {.mode = korvan::archive::OpenMode::Read});
  } catch (const korvan::archive::ArchiveError& e) {
    std::fprintf(stderr, "korvan-telemetry: %s\n", e.what());
    return 1;
  }
  korvan::ui::HistoryWindow window(location, nullptr, channels);
  window.show();
  if (picture.isEmpty()) return QApplication::exec();
  int status = 0;
  const auto save = [&] {
    QCoreApplication::processEvents();
    if (!window.Notice().isEmpty()) std::fprintf(stderr, "korvan-telemetry: %s\n", qPrintable(window.Notice()));
    if (!window.grab().save(picture)) {
      std::fprintf(stderr, "Cannot save the picture to '%s'\n", qPrintable(picture));
      status = 1;
    }
    QCoreApplication::quit();
  };
  QObject::connect(&window, &korvan::ui::HistoryWindow::BecameIdle, &window, save, Qt::QueuedConnection);
  const int code = QApplication::exec();
  return status != 0 ? status : code;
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

// Where Qt was told to open the window, for the line that says it could not.
std::string DisplayNamed() {
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    if (!qEnvironmentVariableIsEmpty(name)) return std::string(name) + "=" + qgetenv(name).toStdString();
  }
  return "the platform given";
}

// A display that is named but cannot be reached (a server that is gone, a forwarding that
// failed) makes Qt end the program from inside the QApplication's constructor, with advice
// about reinstalling. While it is built, Qt's fatal message becomes our one line and exit 2;
// its other messages are held back and passed on once the window can be shown.
class PlatformStartGuard {
 public:
  PlatformStartGuard() { previous_ = qInstallMessageHandler(&PlatformStartGuard::Handle); }
  ~PlatformStartGuard() {
    qInstallMessageHandler(previous_);
    for (const Held& m : held_) {
      qt_message_output(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.c_str()), m.text);
    }
    held_.clear();
  }
  PlatformStartGuard(const PlatformStartGuard&) = delete;
  PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

 private:
  struct Held {
    QtMsgType type;
    std::string category;
    QString text;
  };
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
      held_.push_back({type, context.category != nullptr ? context.category : "default", text});
      return;
    }
    std::fprintf(stderr,
                 "korvan-telemetry: no display to open the window on (cannot reach %s); korvan-decode LOG decodes "
                 "a log without one\n",
                 DisplayNamed().c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<Held> held_;
};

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

  std::optional<PlatformStartGuard> guard(std::in_place);
  QApplication app(argc, argv);
  guard.reset();
  QApplication::setFont(korvan::ui::UiFont());

  QCommandLineParser parser;
  const Options options = AddOptions(parser);
  const QCommandLineOption& screenshot = options.screenshot;
  parser.process(app);
  const QStringList logs = parser.positionalArguments();
  if (logs.size() > 1) parser.showHelp(2);
  if (parser.isSet(options.history)) {
    if (!logs.isEmpty()) parser.showHelp(2);
    std::vector<int> channels{0};
    if (parser.isSet(options.channels)) {
      channels.clear();
      for (const QString& item : parser.value(options.channels).split(QLatin1Char(','))) {
        bool number = false;
        const int k = item.trimmed().toInt(&number);
        if (!number || k < 0 || k >= korvan::kChannelCount) {
          std::fprintf(stderr, "korvan-telemetry: --channels takes channel numbers 0..58, such as 22,47\n");
          return 2;
        }
        channels.push_back(k);
      }
    }
    return RunHistory(parser.value(options.history), parser.value(screenshot), channels);
  }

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
