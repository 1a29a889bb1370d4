// The whole File > Open pass in the window (offscreen, repainting as it goes) against the
// command-line decoder and the bare core on the same long log, and the chart of one channel.
//
//   window_bench [--frames=N] [benchmark options]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decode/decode_pass.h"
#include "report/telemetry_report.h"
#include "tools/ax25_encoder.h"
#include "ui/form1.h"

namespace {

int gFrames = 100000;
QString gLog;  // the generated log; its report is written next to it

// Telemetry with slowly moving readings, a time frame every ten frames, now and then a bulletin.
std::string LongLog(int frames) {
  namespace enc = korvan::encoder;
  std::string log;
  log.reserve(static_cast<std::size_t>(frames) * 150);
  std::array<std::uint8_t, 59> raw{};
  for (int n = 0; n < frames; ++n) {
    if (n % 10 == 0) {
      char time[9];
      std::snprintf(time, sizeof time, "%02d:%02d:%02d", n / 36000 % 24, n / 600 % 60, n / 10 % 60);
      log += enc::TimeFrame(enc::ClockText("Uptime " + std::to_string(n) + " s. ", "Mon May 03", time, "2027"));
    }
    if (n % 5000 == 0) log += enc::BulletinFrame("LSTAT", "Bulletin at frame " + std::to_string(n));
    for (int k = 0; k < 59; ++k)
      raw[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(90 + (n / 7 + 5 * k) % 120);
    log += enc::TelemetryFrame(raw);
  }
  return log;
}

using korvan::QuietDisplay;

void CheckStored(benchmark::State& state, int stored) {
  if (stored != gFrames) state.SkipWithError("not every telemetry frame was stored");
}

void BM_WindowOpenPass(benchmark::State& state) {
  korvan::DecoderState decoder;
  korvan::TelemetryReport report(decoder.Channels);
  report.SetReportSwitch(state.range(0) != 0);
  korvan::ui::Form1 window(decoder, report);
  window.SetErrorNotifier([&state](const QString& message) { state.SkipWithError(qPrintable(message)); });
  window.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    window.OpenLog(gLog);
    CheckStored(state, decoder.Frames.FrameCount());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(gFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CommandLinePass(benchmark::State& state) {
#ifdef KORVAN_DECODE_PROGRAM
  QStringList arguments{QStringLiteral("--quiet"), gLog};
  if (state.range(0) == 0) arguments.prepend(QStringLiteral("--no-report"));
  for (auto _ : state) {
    QProcess program;
    program.start(QStringLiteral(KORVAN_DECODE_PROGRAM), arguments);
    if (!program.waitForFinished(-1) || program.exitCode() != 0) state.SkipWithError("korvan-decode failed");
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(gFrames), benchmark::Counter::kIsIterationInvariantRate);
#else
  state.SkipWithError("korvan-decode is not built");
#endif
}

void BM_CorePass(benchmark::State& state) {
  korvan::DecoderState decoder;
  korvan::TelemetryReport report(decoder.Channels);
  report.SetReportSwitch(state.range(0) != 0);
  QuietDisplay display;
  const std::string path = QFile::encodeName(gLog).toStdString();
  for (auto _ : state) {
    const korvan::PassResult result = korvan::DecodeLogFile(decoder, display, &report, path);
    if (!result.logError.empty() || !result.reportError.empty()) state.SkipWithError("pass failed");
    CheckStored(state, decoder.Frames.FrameCount());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(gFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// The window shown, with the benchmark log opened (report off).
struct OpenedWindow {
  korvan::DecoderState decoder;
  korvan::TelemetryReport report{decoder.Channels};
  korvan::ui::Form1 window{decoder, report};
  OpenedWindow() {
    report.SetReportSwitch(false);
    window.show();
    window.OpenLog(gLog);
  }
};

void BM_PlotChannel(benchmark::State& state) {
  OpenedWindow opened;
  korvan::ui::Form1& window = opened.window;
  CheckStored(state, opened.decoder.Frames.FrameCount());
  int k = 1;  // the pass has just plotted channel 0
  for (auto _ : state) {
    window.PlotChannel(k);
    QCoreApplication::processEvents();  // the chart's queued layout is part of the cost
    k = (k + 1) % korvan::kChannelCount;
  }
}

// What a repaint of the window costs once the chart holds every frame.
void BM_RepaintWithFullChart(benchmark::State& state) {
  OpenedWindow opened;
  for (auto _ : state) benchmark::DoNotOptimize(opened.window.grab());
}

BENCHMARK(BM_WindowOpenPass)
    ->ArgName("report")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_CommandLinePass)
    ->ArgName("report")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_CorePass)->ArgName("report")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlotChannel)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_RepaintWithFullChart)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A window needs a display; without one it is drawn offscreen, which still paints every widget.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) gFrames = std::atoi(argv[i] + 9);
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  QTemporaryDir dir;
  gLog = dir.filePath(QStringLiteral("long-pass.kss"));
  const std::string bytes = LongLog(gFrames);
  QFile file(gLog);
  if (!dir.isValid() || !file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    std::fprintf(stderr, "cannot write the generated log\n");
    return 1;
  }
  file.close();
  std::fprintf(stderr, "log: %d telemetry frames, %zu bytes\n", gFrames, bytes.size());

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
