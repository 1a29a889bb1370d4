// The whole File > Open pass in the window (offscreen, repainting as it goes) against the
// command-line decoder and the bare core on the same long log from the sample generator's
// ordinary mix (telemetry, time frames, a few bulletins per hundred frames, other stations),
// and the chart of one channel. Ends with the window/command-line ratios of this run.
// Each pass runs several times, the window's and the command line's in random order, and the
// ratios compare medians: on a machine others share, a single run can be off by half.
//
//   window_bench [--frames=N] [benchmark options]

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decode/decode_pass.h"
#include "report/telemetry_report.h"
#include "tools/sample_pass.h"
#include "ui/main_window/form1.h"

namespace {

int gFrames = 100000;
int gRepetitions = 5;
QString gLog;  // the generated log; its report is written next to it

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

// CPU seconds (user and system) of the finished child processes so far.
double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_CommandLinePass(benchmark::State& state) {
#ifdef KORVAN_DECODE_PROGRAM
  QStringList arguments{QStringLiteral("--quiet"), gLog};
  if (state.range(0) == 0) arguments.prepend(QStringLiteral("--no-report"));
  const double cpuBefore = ChildCpuSeconds();
  for (auto _ : state) {
    QProcess program;
    program.start(QStringLiteral(KORVAN_DECODE_PROGRAM), arguments);
    if (!program.waitForFinished(-1) || program.exitCode() != 0) state.SkipWithError("korvan-decode failed");
  }
  // The benchmark's own CPU time is this process's; the decoder's is the child's.
  state.counters["child_cpu_ms"] = benchmark::Counter((ChildCpuSeconds() - cpuBefore) * 1e3 / state.iterations());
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
    window.Presenter().PlotChannel(k);
    QCoreApplication::processEvents();        // the chart's queued layout is part of the cost
    benchmark::DoNotOptimize(window.grab());  // and so is drawing it once
    k = (k + 1) % korvan::kChannelCount;
  }
}

// What a repaint of the window costs once the chart holds every frame.
void BM_RepaintWithFullChart(benchmark::State& state) {
  OpenedWindow opened;
  for (auto _ : state) benchmark::DoNotOptimize(opened.window.grab());
}

// Prints as usual and keeps every pass's median real time (its only time without repetitions),
// for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!run.error_occurred && (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))) {
        const std::string& args = run.run_name.args;
        const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
        seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto child = run.counters.find("child_cpu_ms");
        cpuSeconds_[name] = child != run.counters.end()
                                ? child->second.value * 1e-3
                                : run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Seconds(const std::string& name) const { return Find(seconds_, name); }
  // The CPU time of the process doing the decoding: on a busy machine less noisy than real time.
  double CpuSeconds(const std::string& name) const { return Find(cpuSeconds_, name); }

 private:
  static double Find(const std::map<std::string, double>& map, const std::string& name) {
    const auto it = map.find(name);
    return it == map.end() ? 0 : it->second;
  }
  std::map<std::string, double> seconds_;
  std::map<std::string, double> cpuSeconds_;
};

void PrintRatio(const RatioReporter& reporter, const char* what, const std::string& window,
                const std::string& commandLine, double goal) {
  const double w = reporter.Seconds(window);
  const double c = reporter.Seconds(commandLine);
  if (w <= 0 || c <= 0) {
    std::printf("%-40s not measured\n", what);
    return;
  }
  const double wc = reporter.CpuSeconds(window);
  const double cc = reporter.CpuSeconds(commandLine);
  std::printf("%-40s real %6.0f / %6.0f ms = %5.2fx   cpu %6.0f / %6.0f ms = %5.2fx   (goal <= %.1fx)\n", what, w * 1e3,
              c * 1e3, w / c, wc * 1e3, cc * 1e3, cc > 0 ? wc / cc : 0.0, goal);
}

void Register() {
  const auto passes = [](const char* name, void (*function)(benchmark::State&)) {
    // One pass per run, as the command line makes: each run starts with a fresh window and
    // store. Passes without the report are short and vary most from run to run: more of them.
    for (const int report : {1, 0}) {
      benchmark::RegisterBenchmark(name, function)
          ->ArgName("report")
          ->Arg(report)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(report != 0 ? gRepetitions : 3 * gRepetitions)
          ->UseRealTime();
    }
  };
  passes("BM_WindowOpenPass", BM_WindowOpenPass);
  passes("BM_CommandLinePass", BM_CommandLinePass);
  passes("BM_CorePass", BM_CorePass);
  benchmark::RegisterBenchmark("BM_PlotChannel", BM_PlotChannel)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_RepaintWithFullChart", BM_RepaintWithFullChart)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  // A window needs a display; without one it is drawn offscreen, which still paints every widget.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) gFrames = std::atoi(argv[i] + 9);
  }
  // A million frames take seconds per pass with the report on, and it is gigabytes: fewer runs.
  if (gFrames > 300000) gRepetitions = 3;
  QApplication app(argc, argv);
  // The runs of different passes alternate, so a busy moment of the machine does not fall
  // on one of them only (a command-line option still overrides this).
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int argumentCount = static_cast<int>(arguments.size());
  benchmark::Initialize(&argumentCount, arguments.data());

  QTemporaryDir dir;
  gLog = dir.filePath(QStringLiteral("long-pass.kss"));
  QFile file(gLog);
  if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "cannot write the generated log\n");
    return 1;
  }
  korvan::sample::Options options;
  options.telemetryFrames = gFrames;
  bool written = true;
  const korvan::sample::Totals totals = korvan::sample::Generate(options, [&](const korvan::sample::Frame& frame) {
    const auto size = static_cast<qint64>(frame.kiss.size());
    written = written && file.write(frame.kiss.data(), size) == size;
  });
  file.close();
  if (!written) {
    std::fprintf(stderr, "cannot write the generated log\n");
    return 1;
  }
  // The generator gives at least the frames asked for; the checks want the exact count.
  gFrames = totals.telemetry;
  std::fprintf(stderr, "log: %d telemetry, %d time, %d bulletins, %d other frames, %llu bytes\n", totals.telemetry,
               totals.time, totals.bulletins, totals.other, static_cast<unsigned long long>(totals.bytes));

  Register();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%d telemetry frames of the sample generator's mix:\n", gFrames);
  PrintRatio(reporter, "window / command line, report off:", "BM_WindowOpenPass/report:0",
             "BM_CommandLinePass/report:0", 2.0);
  PrintRatio(reporter, "window / command line, report on:", "BM_WindowOpenPass/report:1", "BM_CommandLinePass/report:1",
             1.2);
  if (const double plot = reporter.Seconds("BM_PlotChannel"); plot > 0)
    std::printf("%-44s %7.1f ms\n", "PlotChannel:", plot * 1e3);
  return 0;
}
