// Live reception in the window against the File > Open pass over the same bytes.
//
// A sender on 127.0.0.1 pushes a generated log as fast as the socket takes it into a
// window that is connected to it (File > Connect…). Timed: from the connection until
// every byte is recorded and decoded (the sender then closes). In the same run the same
// window code opens the recording with File > Open, and the core decodes it without any
// window. While each pass runs, a 10 ms timer on the window's event loop notes how long
// the loop was held up between two of its ticks.
//
//   live_bench [--frames=N] [--runs=N]     (N telemetry frames, default 100000; runs, default 3)
//
// The sender is a thread of this program with a blocking socket: it stands for the modem
// or TNC, which is another process, and must not share the window's event loop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "decode/decode_pass.h"
#include "report/telemetry_report.h"
#include "tools/sample_pass.h"
#include "ui/main_window/form1.h"

namespace {

constexpr int kTickMs = 10;
constexpr int kLiveTimeoutMs = 300000;  // a pass that takes longer than this has failed

// Gaps between ticks of a 10 ms timer while something runs on the event loop.
class TickWatch {
 public:
  TickWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      gaps_.push_back(clock_.nsecsElapsed() / 1e6);
      clock_.restart();
    });
  }
  void Start() {
    gaps_.clear();
    clock_.start();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double Max() const { return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end()); }
  double Percentile(double p) const {
    if (gaps_.empty()) return 0;
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
  }
  std::size_t Ticks() const { return gaps_.size(); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  std::vector<double> gaps_;
};

struct Figures {
  double seconds = -1;
  int records = 0;
  double maxGapMs = 0, p99GapMs = 0;
  std::size_t ticks = 0;

  // Records stored by the pass and the event loop's pauses while it ran.
  void TakeFrom(const korvan::DecoderState& state, const TickWatch& watch) {
    records = state.Frames.FrameCount();
    maxGapMs = watch.Max();
    p99GapMs = watch.Percentile(0.99);
    ticks = watch.Ticks();
  }
};

// Listens on 127.0.0.1, takes one connection, sends everything, closes. Returns the port
// through ready (0 when it cannot listen); stops by itself.
void Sender(const std::string* bytes, std::promise<int> ready) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    ready.set_value(0);
    return;
  }
  ready.set_value(ntohs(address.sin_port));
  const int peer = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  if (peer < 0) return;
  const char* p = bytes->data();
  std::size_t left = bytes->size();
  while (left > 0) {
    const ssize_t sent = ::send(peer, p, left, MSG_NOSIGNAL);
    if (sent <= 0) break;
    p += sent;
    left -= static_cast<std::size_t>(sent);
  }
  ::shutdown(peer, SHUT_WR);
  ::close(peer);
}

Figures LivePass(const std::string& bytes, const QString& recording, bool report) {
  Figures figures;
  std::promise<int> ready;
  std::future<int> port = ready.get_future();
  std::thread sender(Sender, &bytes, std::move(ready));
  const int senderPort = port.get();

  korvan::DecoderState state;
  korvan::TelemetryReport reportWriter(state.Channels);
  reportWriter.SetReportSwitch(report);
  korvan::ui::Form1 window(state, reportWriter);
  window.SetErrorNotifier([](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
  window.Presenter().SetReconnectInterval(kLiveTimeoutMs);  // the sender's close ends the pass, not a retry
  window.show();
  QCoreApplication::processEvents();

  TickWatch watch;
  QElapsedTimer clock;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The sender closes after its last byte; the window hands every byte on before it says so.
  QObject::connect(&window, &QWidget::windowTitleChanged, &loop, [&](const QString& title) {
    if (title.contains(QStringLiteral("reconnecting"))) loop.quit();
  });
  watch.Start();
  clock.start();
  if (senderPort != 0 &&
      window.Presenter().StartLive({QStringLiteral("127.0.0.1"), static_cast<quint16>(senderPort), recording})) {
    deadline.start(kLiveTimeoutMs);
    loop.exec();
    if (deadline.isActive()) {
      window.Presenter().StopLive();  // the last steps of the pass belong to it
      figures.seconds = clock.nsecsElapsed() / 1e9;
    }
  }
  watch.Stop();
  window.Presenter().StopLive();
  sender.join();
  figures.TakeFrom(state, watch);
  return figures;
}

Figures WindowFilePass(const QString& log, bool report) {
  Figures figures;
  korvan::DecoderState state;
  korvan::TelemetryReport reportWriter(state.Channels);
  reportWriter.SetReportSwitch(report);
  korvan::ui::Form1 window(state, reportWriter);
  window.SetErrorNotifier([](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
  window.show();
  QCoreApplication::processEvents();
  TickWatch watch;
  QElapsedTimer clock;
  watch.Start();
  clock.start();
  window.OpenLog(log);
  figures.seconds = clock.nsecsElapsed() / 1e9;
  QCoreApplication::processEvents();  // the last tick after the pass
  watch.Stop();
  figures.TakeFrom(state, watch);
  return figures;
}

using korvan::QuietDisplay;

Figures CoreFilePass(const QString& log, bool report) {
  Figures figures;
  korvan::DecoderState state;
  korvan::TelemetryReport reportWriter(state.Channels);
  reportWriter.SetReportSwitch(report);
  QuietDisplay display;
  QElapsedTimer clock;
  clock.start();
  const korvan::PassResult result =
      korvan::DecodeLogFile(state, display, &reportWriter, QFile::encodeName(log).toStdString());
  if (result.logError.empty()) figures.seconds = clock.nsecsElapsed() / 1e9;
  figures.records = state.Frames.FrameCount();
  return figures;
}

// The run with the median time, so one slow or lucky run does not decide.
Figures Median(std::vector<Figures> runs) {
  std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

void PrintRow(const char* report, const char* pass, const Figures& f, int expected) {
  if (f.seconds < 0 || f.records != expected) {
    std::printf("%-7s %-22s FAILED (%d of %d records)\n", report, pass, f.records, expected);
    return;
  }
  std::printf("%-7s %-22s %8.3f %12.0f", report, pass, f.seconds, f.records / f.seconds);
  if (f.ticks > 0) {
    std::printf(" %10.1f %9.1f %7zu", f.maxGapMs, f.p99GapMs, f.ticks);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A window needs a display; without one it is drawn offscreen, which still paints every widget.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int frames = 100000, runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
  }
  QApplication app(argc, argv);

  korvan::sample::Options options;
  options.telemetryFrames = frames;
  std::string bytes;
  const korvan::sample::Totals totals =
      korvan::sample::Generate(options, [&bytes](const korvan::sample::Frame& frame) { bytes += frame.kiss; });
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  std::printf("log: %d telemetry frames among %d frames, %.1f MB; median of %d runs\n\n", totals.telemetry,
              totals.frames, static_cast<double>(bytes.size()) / 1e6, runs);
  std::printf("%-7s %-22s %8s %12s %10s %9s %7s\n", "report", "pass", "seconds", "records/s", "max gap ms", "p99 gap",
              "ticks");

  int serial = 0;
  bool allRecorded = true;
  for (const bool report : {true, false}) {
    std::vector<Figures> live, window, core;
    QString lastRecording;
    for (int run = 0; run < runs; ++run) {
      lastRecording = dir.filePath(QStringLiteral("live-%1.kiss").arg(++serial));
      live.push_back(LivePass(bytes, lastRecording, report));
      QFile recorded(lastRecording);
      allRecorded =
          allRecorded && recorded.open(QIODevice::ReadOnly) && recorded.readAll() == QByteArray::fromStdString(bytes);
      window.push_back(WindowFilePass(lastRecording, report));
      core.push_back(CoreFilePass(lastRecording, report));
    }
    const char* label = report ? "on" : "off";
    const Figures l = Median(live), w = Median(window), c = Median(core);
    PrintRow(label, "live (TCP, window)", l, totals.telemetry);
    PrintRow(label, "File > Open (window)", w, totals.telemetry);
    PrintRow(label, "file pass (core only)", c, totals.telemetry);
    if (l.seconds > 0 && w.seconds > 0) {
      std::printf("%-7s live takes %.2f x the File > Open pass over its recording (goal: at most 2)\n\n", label,
                  l.seconds / w.seconds);
    }
  }
  std::printf("recordings equal the bytes sent: %s\n", allRecorded ? "yes" : "NO");
  return allRecorded ? 0 : 1;
}
