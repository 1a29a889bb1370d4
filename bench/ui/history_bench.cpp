// The history window on a large archive: the generator's ordinary mix (telemetry, time frames,
// a few bulletins per hundred frames, other stations) in passes of 30 telemetry frames 100
// minutes apart, imported as korvan-decode --archive does. Measures opening the window with one
// channel over All, zoom and pan steps, adding a second channel, the longest pause of the
// event loop while the window reads, and peak memory; the floor is a direct read of the same
// channel through the archive's seam in this run, and the ratios compare against it.
//
//   history_bench [--frames=N] [--archive=PATH]
//
// N defaults to 1 000 000. With --archive the archive is made there when missing and reused
// when present, so runs of two builds can be compared on one file.

#include <time.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/import.h"
#include "archive/store.h"
#include "tools/sample_pass.h"
#include "ui/history/history_chart.h"
#include "ui/history/history_window.h"

namespace {

// Peak and current resident memory of this process, in MB.
std::pair<double, double> MemoryMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double peak = 0, now = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
    if (line.rfind("VmRSS:", 0) == 0) now = std::stod(line.substr(6)) / 1024;
  }
  return {peak, now};
}

// Generates the log and imports it; run in a child process, so the import's memory is not
// counted as the window's.
int MakeArchive(const std::string& archive, const std::string& log, int frames) {
  korvan::sample::Options options;
  options.telemetryFrames = frames;
  options.passFrames = 30;
  options.passGapSeconds = 100 * 60 - 30 * 20;
  std::FILE* file = std::fopen(log.c_str(), "wb");
  if (file == nullptr) return 1;
  korvan::sample::Generate(
      options, [file](const korvan::sample::Frame& f) { std::fwrite(f.kiss.data(), 1, f.kiss.size(), file); });
  if (std::fclose(file) != 0) return 1;
  const auto store = korvan::archive::OpenArchive(archive, {.mode = korvan::archive::OpenMode::BulkLoad});
  const korvan::archive::ImportResult result = korvan::archive::ImportLog(*store, log, "ZX1GND");
  store->FinishBulkLoad();
  if (!result.ok) std::fprintf(stderr, "import failed: %s\n", result.error.c_str());
  return result.ok ? 0 : 1;
}

// Runs the event loop until done() holds, and returns the longest time the loop was away:
// a 1 ms timer keeps it waking, so a gap between two turns is time spent in the window's code.
// The window's first paint (fonts, layout of every widget) is not a read: skipFirst leaves it out.
double LongestBlockMs(const std::function<bool()>& done, bool skipFirst = false) {
  QTimer tick;
  tick.start(1);
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed(), longest = 0;
  bool first = skipFirst;
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 now = clock.nsecsElapsed();
    if (!first) longest = std::max(longest, now - last);
    first = false;
    last = now;
  }
  return static_cast<double>(longest) / 1e6;
}

// CPU time of this thread, in ms: beside the wall time, what a piece costs on a busy machine.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 1'000'000;
  QString kept;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--archive=", 10) == 0) kept = QString::fromLocal8Bit(argv[i] + 10);
    if (std::strcmp(argv[i], "--make-archive") == 0 && i + 2 < argc)
      return MakeArchive(argv[i + 1], argv[i + 2], frames);
  }
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const QString archive = kept.isEmpty() ? dir.filePath(QStringLiteral("history.db")) : kept;
  QElapsedTimer clock;
  clock.start();
  if (!QFile::exists(archive)) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--frames=%1").arg(frames), QStringLiteral("--make-archive"), archive,
                 dir.filePath(QStringLiteral("passes.kss"))});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
      std::fprintf(stderr, "history_bench: could not make the archive\n");
      return 1;
    }
  }
  std::printf("history window, %d telemetry frames in passes of 30 (archive ready in %.1f s)\n", frames,
              clock.elapsed() / 1000.0);
  const std::string location = QFile::encodeName(archive).toStdString();

  // The floor: the same channel read straight through the seam, on this thread. Then where an
  // open goes, piece by piece: the readings read, one channel converted from them, and the
  // chart's envelope and paint of that channel. Wall time, and this thread's CPU time.
  double floorMs = 0;
  {
    const auto store = korvan::archive::OpenArchive(location, {.mode = korvan::archive::OpenMode::Read});
    double cpu = ThreadCpuMs();
    clock.restart();
    const auto series = store->ChannelSeries(22, {});
    floorMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("  floor: ChannelSeries of one channel, %zu points    %8.1f ms  (CPU %.1f ms)\n", series.size(),
                floorMs, ThreadCpuMs() - cpu);

    cpu = ThreadCpuMs();
    clock.restart();
    const korvan::archive::Readings readings = store->ReadingsOf({});
    const double readMs = static_cast<double>(clock.nsecsElapsed()) / 1e6, readCpu = ThreadCpuMs() - cpu;
    cpu = ThreadCpuMs();
    clock.restart();
    std::vector<korvan::archive::SeriesPoint> points = korvan::archive::SeriesOf(readings, 22, 0, readings.Size());
    const double convertMs = static_cast<double>(clock.nsecsElapsed()) / 1e6, convertCpu = ThreadCpuMs() - cpu;
    korvan::ui::HistoryChart chart;
    chart.resize(900, 500);
    chart.show();
    QCoreApplication::processEvents();
    const double lo = static_cast<double>(points.front().at), hi = static_cast<double>(points.back().at);
    cpu = ThreadCpuMs();
    clock.restart();
    chart.SetLine(22, QStringLiteral("channel 22"), QString(), std::move(points));
    chart.SetExtent(lo, hi);
    chart.repaint();
    const double drawMs = static_cast<double>(clock.nsecsElapsed()) / 1e6, drawCpu = ThreadCpuMs() - cpu;
    std::printf("  of an open: ReadingsOf All (%zu frames)         %8.1f ms  (CPU %.1f ms; %.2f x the floor)\n",
                readings.Size(), readMs, readCpu, readMs / floorMs);
    std::printf("    one channel converted from them              %8.1f ms  (CPU %.1f ms)\n", convertMs, convertCpu);
    std::printf("    its envelope and paint in a chart            %8.1f ms  (CPU %.1f ms)\n", drawMs, drawCpu);
  }
  // The peak counts from here: the window's, not the pieces' above.
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto before = MemoryMb();

  clock.restart();
  korvan::ui::HistoryWindow window(location, nullptr, {22});
  window.SetFollowInterval(0);
  window.show();
  korvan::ui::HistoryChart* chart = window.Chart();
  // The first turn of the loop lays out and paints the new window.
  QCoreApplication::processEvents();
  const double firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const auto charted = [&] { return chart->Points(22)->size() == static_cast<std::size_t>(frames); };
  double openBlock = LongestBlockMs(charted);
  chart->repaint();
  const double openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  openBlock = std::max(openBlock, LongestBlockMs([&] { return window.Idle(); }));
  const double passesMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  std::printf("  open, channel 22 over All, drawn               %8.1f ms  (%.2f x the floor; target < 1000 ms)\n",
              openMs, openMs / floorMs);
  std::printf("    of which the window's first paint            %8.1f ms\n", firstPaintMs);
  std::printf("    and the passes listed (read after it) at     %8.1f ms\n", passesMs);
  std::printf("  longest event-loop pause while it read         %8.1f ms  (target < 100 ms)\n", openBlock);

  std::vector<double> zoom, pan;
  const double middle = (chart->ViewLow() + chart->ViewHigh()) / 2;
  for (int step = 0; step < 25; ++step) {
    clock.restart();
    chart->ZoomAround(middle, 0.8);
    chart->repaint();
    zoom.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  chart->ResetZoom();
  chart->ZoomAround(middle, 0.5);
  for (int step = 0; step < 25; ++step) {
    const double shift = (chart->ViewHigh() - chart->ViewLow()) * (step < 12 ? 0.05 : -0.05);
    clock.restart();
    chart->SetView(chart->ViewLow() + shift, chart->ViewHigh() + shift);
    chart->repaint();
    pan.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  std::printf("  zoom step (median / worst of 25)           %6.1f / %6.1f ms  (target < 50 ms)\n", Median(zoom),
              *std::max_element(zoom.begin(), zoom.end()));
  std::printf("  pan step at half the span (median / worst) %6.1f / %6.1f ms  (target < 50 ms)\n", Median(pan),
              *std::max_element(pan.begin(), pan.end()));

  chart->ResetZoom();
  clock.restart();
  window.SetChannelTicked(48, true);
  const double addBlock = LongestBlockMs([&] { return window.Idle(); });
  chart->repaint();
  const double addMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  std::printf("  add a second channel (48, right axis)          %8.1f ms  (%.2f x the floor; target < 300 ms)\n", addMs,
              addMs / floorMs);
  std::printf("  longest event-loop pause while it read         %8.1f ms\n", addBlock);
  const auto after = MemoryMb();
  std::printf("  memory: peak %.0f MB (before the window: %.0f MB; target < 200 MB)\n", after.first, before.second);
  if (chart->Points(22)->size() != static_cast<std::size_t>(frames) ||
      chart->Points(48)->size() != chart->Points(22)->size()) {
    std::fprintf(stderr, "history_bench: the window holds %zu points, not %d\n", chart->Points(22)->size(), frames);
    return 1;
  }
  return 0;
}
