// Throughput of korvan-decode against the floor of merely reading the log.
//
// Generates large mixed logs in a temporary folder, reads each once to warm the page
// cache, then times (best of several runs, all on the same file):
//   (a) a plain loop that reads the file in blocks and counts FENDs,
//   (b) korvan-decode --no-report --quiet,
//   (c) korvan-decode --no-report --quiet --csv /dev/null,
//   (d) korvan-decode --quiet (the report on, reopened for every block).
// Two logs: a busy channel (the satellite among much other traffic) and the sample's
// own mix, where almost half the frames are telemetry and the records' memory dominates.
// With --baseline, another korvan-decode binary (an older build) runs (b) too, its runs taken
// in turn with this build's, so both ratios come from the same minutes of a shared machine.
// usage: korvan-bench-decode [--size-mb N] [--telemetry N] [--runs N] [--baseline BINARY] [--keep]

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "decode/frame_store.h"
#include "tools/sample_pass.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The floor: every byte looked at once, nothing else. Same block size as the decoder.
double FloorSeconds(const std::string& path, std::uint64_t& fends) {
  std::vector<unsigned char> block(256 * 1024);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) count += block[static_cast<std::size_t>(i)] == 0xC0;
  }
  ::close(fd);
  fends = count;
  return Seconds(start);
}

// Wall time of one run of the decoder; negative when it did not exit with 0.
double RunSeconds(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

template <typename Fn>
double Best(int runs, Fn fn) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const double s = fn();
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

struct Settings {
  std::uint64_t sizeMb = 64;
  int telemetry = 100001;
  int runs = 5;
  std::string baseline;  // another korvan-decode to time beside this one; empty: none
};

// Keeps the shortest of several runs; a failed run (negative) spoils the lot.
struct BestOf {
  double seconds = 0;
  bool failed = false;
  void Add(double s) {
    if (s < 0) failed = true;
    if (seconds == 0 || s < seconds) seconds = s;
  }
  double Get() const { return failed ? -1 : seconds; }
};

// Generates one log, measures (a)-(d) on it and prints them; false when a run failed.
bool Measure(const Settings& settings, const std::string& dir, const char* name, int extraTraffic) {
  const std::string log = dir + "/" + name + ".kss";
  korvan::sample::Options options;
  options.telemetryFrames = settings.telemetry;
  options.minBytes = settings.sizeMb * 1000 * 1000;
  options.extraTraffic = extraTraffic;
  std::FILE* out = std::fopen(log.c_str(), "wb");
  if (out == nullptr) {
    std::perror(log.c_str());
    return false;
  }
  const auto totals = korvan::sample::Generate(
      options, [&](const korvan::sample::Frame& f) { std::fwrite(f.kiss.data(), 1, f.kiss.size(), out); });
  std::fclose(out);
  const double mb = static_cast<double>(totals.bytes) / 1e6;
  std::printf("\n%s log: %.1f MB, %d frames: %d telemetry, %d time, %d bulletins, %d other\n", name, mb, totals.frames,
              totals.telemetry, totals.time, totals.bulletins, totals.other);

  std::uint64_t fends = 0;
  FloorSeconds(log, fends);  // warms the page cache
  const std::string decoder = KORVAN_DECODE_BINARY;
  const int runs = settings.runs;
  // One round runs every measurement once, so load that comes and goes hits them all alike.
  BestOf floorBest, plainBest, baseBest, csvBest;
  for (int i = 0; i < runs; ++i) {
    floorBest.Add(FloorSeconds(log, fends));
    plainBest.Add(RunSeconds({decoder, "--no-report", "--quiet", log}));
    if (!settings.baseline.empty()) baseBest.Add(RunSeconds({settings.baseline, "--no-report", "--quiet", log}));
    csvBest.Add(RunSeconds({decoder, "--no-report", "--quiet", "--csv", "/dev/null", log}));
  }
  const double floor = floorBest.Get(), plain = plainBest.Get(), csv = csvBest.Get();
  const double base = settings.baseline.empty() ? 0 : baseBest.Get();
  // The report reopens its file for every block: slow by design, so fewer runs.
  const double report = Best(runs < 3 ? runs : 3, [&] { return RunSeconds({decoder, "--quiet", log}); });
  if (floor <= 0 || plain < 0 || csv < 0 || report < 0 || base < 0) return false;

  const auto line = [&](const char* what, double seconds, const char* goal) {
    std::printf("  %-42s %8.1f MB/s %7.3f s  ratio to (a) %.3f%s\n", what, mb / seconds, seconds, floor / seconds,
                goal);
  };
  line("(a) read in blocks, count FENDs (floor)", floor, "");
  line("(b) korvan-decode --no-report --quiet", plain,
       floor / plain >= 1.0 / 3 ? "  goal 0.333 met" : "  goal 0.333 MISSED");
  if (!settings.baseline.empty()) {
    line("(b0) (b) by the baseline binary", base, "");
    std::printf("  (b) takes %.2f of the baseline's time\n", plain / base);
  }
  line("(c) (b) with --csv /dev/null", csv, floor / csv >= 1.0 / 6 ? "  goal 0.167 met" : "  goal 0.167 MISSED");
  line("(d) korvan-decode --quiet (report on)", report, "");
  const std::string reportPath = dir + "/" + name + ".tlm";
  std::printf("  report: %.1f MB, %.2f us per block (d - b); %llu FENDs counted\n",
              static_cast<double>(std::filesystem::file_size(reportPath)) / 1e6,
              (report - plain) / totals.telemetry * 1e6, static_cast<unsigned long long>(fends));
  std::filesystem::remove(reportPath);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--size-mb" && i + 1 < argc) {
      settings.sizeMb = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--telemetry" && i + 1 < argc) {
      settings.telemetry = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      settings.runs = std::atoi(argv[++i]);
    } else if (arg == "--baseline" && i + 1 < argc) {
      settings.baseline = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(
          stderr, "usage: korvan-bench-decode [--size-mb N] [--telemetry N] [--runs N] [--baseline BINARY] [--keep]\n");
      return 2;
    }
  }
  if (settings.runs < 1) settings.runs = 1;

  std::string dir = (std::filesystem::temp_directory_path() / "korvan-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string empty = dir + "/empty.kss";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  const double startup = Best(settings.runs, [&] {
    return RunSeconds({KORVAN_DECODE_BINARY, "--no-report", "--quiet", empty});
  });
  std::printf("korvan-decode throughput, best of %d runs (report: 3), MB = 10^6 bytes, files in %s\n", settings.runs,
              dir.c_str());
  std::printf("process start-up (empty log): %.4f s, included in (b)-(d)\n", startup);
  std::printf("store: %zu bytes per telemetry record\n", sizeof(korvan::TelemetryFrame));

  const bool ok = Measure(settings, dir, "busy-channel", 4) && Measure(settings, dir, "sample-mix", 0);
  if (!keep) std::filesystem::remove_all(dir);
  if (!ok) std::fprintf(stderr, "korvan-bench-decode: a run failed\n");
  return ok ? 0 : 1;
}
