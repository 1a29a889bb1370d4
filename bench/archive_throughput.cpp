// The archive's speed and memory against the floors it is measured by.
//
// In a temporary folder, on logs of the sample generator's ordinary mix:
//   import: korvan-decode --archive into a fresh archive, against the plain
//           --no-report pass over the same log and against the sqlite3 shell's own
//           .import of the same rows as CSV (the floor of getting rows into SQLite);
//   export: --export-csv of every archived frame, against writing the CSV of the same
//           frames from a file pass (--csv);
//   memory: peak RSS of export and summary at two archive sizes;
//   --baseline BIN: import, memory and summary by another korvan-decode build too, for
//           before/after ratios measured in the same run (imports taking turns with ours).
// usage: korvan-bench-archive [--import-frames N] [--export-frames N] [--runs N] [--baseline BIN] [--keep]

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sample_pass.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = -1;  // negative when it did not exit with 0
  double cpu = 0;       // user + system seconds: steadier than the wall clock on a shared machine
  long peakKb = 0;
};

Run Spawn(std::vector<std::string> args, const char* stdoutPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run run;
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.seconds = seconds;
  run.peakKb = usage.ru_maxrss;
  const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  return run;
}

// Best (least CPU) of runs; prepare() runs untimed before each (a fresh archive, say).
template <typename Prepare>
Run Best(int runs, Prepare prepare, const std::vector<std::string>& args) {
  Run best;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const Run r = Spawn(args);
    if (r.seconds < 0) return r;
    if (best.seconds < 0 || r.cpu < best.cpu) best = r;
  }
  return best;
}

korvan::sample::Totals Generate(const std::string& path, int telemetry) {
  korvan::sample::Options options;
  options.telemetryFrames = telemetry;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const auto totals = korvan::sample::Generate(
      options, [&](const korvan::sample::Frame& f) { std::fwrite(f.kiss.data(), 1, f.kiss.size(), out); });
  std::fclose(out);
  std::printf("%s: %.1f MB, %d frames: %d telemetry, %d time, %d bulletins, %d other\n", path.c_str(),
              static_cast<double>(totals.bytes) / 1e6, totals.frames, totals.telemetry, totals.time, totals.bulletins,
              totals.other);
  return totals;
}

void RemoveArchive(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
}

}  // namespace

int main(int argc, char** argv) {
  int importFrames = 100000, exportFrames = 1000000, runs = 3;
  bool keep = false;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--import-frames" && i + 1 < argc) {
      importFrames = std::atoi(argv[++i]);
    } else if (arg == "--export-frames" && i + 1 < argc) {
      exportFrames = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--baseline" && i + 1 < argc) {
      baseline = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: korvan-bench-archive [--import-frames N] [--export-frames N] [--runs N] [--baseline BIN] "
                   "[--keep]\n");
      return 2;
    }
  }
  std::string dir = (std::filesystem::temp_directory_path() / "korvan-bench-archive-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string decoder = KORVAN_DECODE_BINARY;
  bool ok = true;
  const auto check = [&](const Run& r, const char* what) {
    if (r.seconds < 0) {
      std::fprintf(stderr, "korvan-bench-archive: %s failed\n", what);
      ok = false;
    }
    return r.seconds >= 0;
  };

  // Import.
  const std::string log = dir + "/import.kss", db = dir + "/import.db", rows = dir + "/rows.csv";
  const auto totals = Generate(log, importFrames);
  Spawn({"cat", log});  // warms the page cache
  const Run plain = Best(runs, [] {}, {decoder, "--no-report", "--quiet", log});
  // The same rows as CSV, imported by the sqlite3 shell into a fresh file (one transaction).
  const std::string floorDb = dir + "/floor.db", baselineDb = dir + "/import-baseline.db";
  RemoveArchive(db);
  Spawn({decoder, "--quiet", "--archive", db, log});
  Spawn({decoder, "--archive", db, "--export-csv", rows});
  // The import, the floor and the baseline take turns, so a busy moment of the machine
  // falls on each alike.
  Run import, floor, before;
  const auto keepBest = [](Run& best, const Run& r) {
    if (best.seconds >= 0 && (r.seconds < 0 || r.cpu < best.cpu)) best = r;
  };
  for (int i = 0; i < runs; ++i) {
    RemoveArchive(db);
    const Run ours = Spawn({decoder, "--quiet", "--archive", db, log});
    RemoveArchive(floorDb);
    const Run theFloor = Spawn({"sqlite3", floorDb, ".import --csv " + rows + " telemetry"});
    if (i == 0) {
      import = ours;
      floor = theFloor;
    } else {
      keepBest(import, ours);
      keepBest(floor, theFloor);
    }
    if (!baseline.empty()) {
      RemoveArchive(baselineDb);
      const Run old = Spawn({baseline, "--quiet", "--archive", baselineDb, log});
      if (i == 0) {
        before = old;
      } else {
        keepBest(before, old);
      }
    }
  }
  if (check(plain, "the plain pass") && check(import, "the import") && check(floor, "sqlite3 .import")) {
    std::printf("\nimport of %d telemetry frames (best of %d)\n", totals.telemetry, runs);
    std::printf("  %-52s %8s %8s\n", "", "wall", "CPU");
    std::printf("  %-52s %8.3f %8.3f s\n", "korvan-decode --no-report --quiet LOG", plain.seconds, plain.cpu);
    std::printf("  %-52s %8.3f %8.3f s\n", "sqlite3 FRESH '.import --csv ROWS telemetry' (floor)", floor.seconds,
                floor.cpu);
    std::printf("  %-52s %8.3f %8.3f s  CPU %.2f x the pass, %.2f x the floor (%s)\n",
                "korvan-decode --archive FRESH LOG", import.seconds, import.cpu, import.cpu / plain.cpu,
                import.cpu / floor.cpu,
                import.cpu <= floor.cpu ? "not slower than the floor" : "SLOWER than the floor");
    std::printf("  peak RSS: import %ld KiB, plain pass %ld KiB\n", import.peakKb, plain.peakKb);
    if (!baseline.empty() && check(before, "the baseline's import")) {
      std::printf("  %-52s %8.3f %8.3f s  CPU %.2f x the floor; this build takes %.2f x its CPU\n",
                  "baseline --archive FRESH LOG", before.seconds, before.cpu, before.cpu / floor.cpu,
                  import.cpu / before.cpu);
      std::printf("  peak RSS: baseline's import %ld KiB\n", before.peakKb);
    }
  }

  // A second log into an archive that holds one: no longer a fresh file (WAL from the start).
  const std::string second = dir + "/second.kss";
  {
    korvan::sample::Options options;
    options.telemetryFrames = importFrames;
    options.seed = 0x5345;
    std::FILE* out = std::fopen(second.c_str(), "wb");
    korvan::sample::Generate(
        options, [&](const korvan::sample::Frame& f) { std::fwrite(f.kiss.data(), 1, f.kiss.size(), out); });
    std::fclose(out);
  }
  Run next, nextBefore;
  const std::string held = dir + "/held.db";
  for (int i = 0; i < runs; ++i) {
    for (const std::string* binary : std::vector<const std::string*>{&decoder, &baseline}) {
      if (binary->empty()) continue;
      RemoveArchive(held);
      Spawn({*binary, "--quiet", "--archive", held, log});
      const Run r = Spawn({*binary, "--quiet", "--archive", held, second});
      Run& best = binary == &decoder ? next : nextBefore;
      if (i == 0) {
        best = r;
      } else {
        keepBest(best, r);
      }
    }
  }
  RemoveArchive(held);
  if (check(next, "the import into an archive holding a log")) {
    std::printf("  %-52s %8.3f %8.3f s  CPU %.2f x the floor\n", "korvan-decode --archive HOLDING-ONE LOG2",
                next.seconds, next.cpu, next.cpu / floor.cpu);
    if (!baseline.empty() && check(nextBefore, "the baseline's import into an archive holding a log")) {
      std::printf("  %-52s %8.3f %8.3f s  CPU %.2f x the floor; this build takes %.2f x its CPU\n",
                  "baseline --archive HOLDING-ONE LOG2", nextBefore.seconds, nextBefore.cpu, nextBefore.cpu / floor.cpu,
                  next.cpu / nextBefore.cpu);
    }
  }

  // Export, and memory at two archive sizes.
  std::printf("\n");
  const std::string big = dir + "/export.kss", bigDb = dir + "/export.db", bigBaselineDb = dir + "/export-baseline.db";
  Generate(big, exportFrames);
  const Run built = Spawn({decoder, "--quiet", "--archive", bigDb, big});
  if (check(built, "building the export archive")) {
    std::printf("  building the %d-frame archive took %.1f s, peak RSS %ld KiB (the decode pass keeps its records)\n",
                exportFrames, built.seconds, built.peakKb);
    if (!baseline.empty()) {
      const Run before = Spawn({baseline, "--quiet", "--archive", bigBaselineDb, big});
      if (check(before, "the baseline building the export archive")) {
        std::printf("  the baseline built it in %.1f s, peak RSS %ld KiB\n", before.seconds, before.peakKb);
      }
    }
    const Run filePass = Best(runs, [] {}, {decoder, "--no-report", "--quiet", "--csv", dir + "/pass.csv", big});
    const Run exported = Best(runs, [] {}, {decoder, "--archive", bigDb, "--export-csv", dir + "/archive.csv"});
    const Run summary = Spawn({decoder, "--archive", bigDb, "--summary"});
    if (check(filePass, "the file pass with --csv") && check(exported, "the export") && check(summary, "--summary")) {
      std::printf("\nexport of %d archived frames (best of %d)\n", exportFrames, runs);
      std::printf("  %-52s %8.3f s\n", "korvan-decode --no-report --quiet --csv OUT LOG", filePass.seconds);
      std::printf("  %-52s %8.3f s  %.2f x the file pass\n", "korvan-decode --archive A --export-csv OUT",
                  exported.seconds, exported.seconds / filePass.seconds);
      std::printf("  %-52s %8.3f s  (CPU %.3f s)\n", "korvan-decode --archive A --summary", summary.seconds,
                  summary.cpu);
      if (!baseline.empty()) {
        // On the archive it built: an older build may not read this one's schema.
        const Run before = Spawn({baseline, "--archive", bigBaselineDb, "--summary"});
        if (check(before, "the baseline's --summary")) {
          std::printf("  %-52s %8.3f s  (CPU %.3f s; this build takes %.2f x its CPU)\n", "baseline --summary",
                      before.seconds, before.cpu, summary.cpu / before.cpu);
        }
      }
      // The small archive of the import part gives the second size.
      const Run smallExport = Spawn({decoder, "--archive", db, "--export-csv", dir + "/small.csv"});
      const Run smallSummary = Spawn({decoder, "--archive", db, "--summary"});
      std::printf("\npeak RSS       %10s %10s\n", "export", "summary");
      std::printf("  %7d frames %7ld KiB %7ld KiB\n", importFrames, smallExport.peakKb, smallSummary.peakKb);
      std::printf("  %7d frames %7ld KiB %7ld KiB\n", exportFrames, exported.peakKb, summary.peakKb);
      std::printf("  archive size: %.1f MB for %d frames\n",
                  static_cast<double>(std::filesystem::file_size(bigDb)) / 1e6, exportFrames);
    }
  }
  if (!keep) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
