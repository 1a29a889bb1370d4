// The archive as a network of stations fills it: stations hearing generated passes in
// overlapping pieces, each reception losing a share of its frames (time frames too), a few
// with a garbled clock, a log cut mid-frame, a recording copied before its end. For each loss
// rate: the distinct telemetry frames heard, and the rows each build's archive holds for them.
// usage: korvan-bench-network [--passes N] [--stations N] [--baseline BIN]

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sample_network.h"

extern char** environ;

namespace {

// Runs binary with args, standard output to outPath; true when it exited with 0 or 1.
bool Run(const std::string& binary, std::vector<std::string> args, const std::string& outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// The telemetry rows of the archive, as its own --summary counts them; -1 when unreadable.
long long Rows(const std::string& binary, const std::string& archive, const std::string& dir) {
  const std::string out = dir + "/summary.txt";
  if (!Run(binary, {"--archive", archive, "--summary"}, out)) return -1;
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  const std::size_t at = line.find(" telemetry frame");
  if (at == std::string::npos) return -1;
  const std::size_t from = line.rfind(' ', at - 1);
  return std::stoll(line.substr(from + 1, at - from - 1));
}

long long Import(const std::string& binary, const korvan::sample::Network& net, const std::string& dir) {
  const std::string archive = dir + "/network.db";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(archive + suffix);
  for (const korvan::sample::Reception& r : net.receptions) {
    const std::string path = dir + "/" + r.name;
    const auto write = [&](std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    if (r.earlyCopy > 0) {
      write(std::string_view(r.log).substr(0, r.earlyCopy));
      Run(binary, {"--archive", archive, "--quiet", "--station", r.station, path}, "/dev/null");
    }
    write(r.log);
    Run(binary, {"--archive", archive, "--quiet", "--station", r.station, path}, "/dev/null");
  }
  return Rows(binary, archive, dir);
}

}  // namespace

int main(int argc, char** argv) {
  korvan::sample::NetworkOptions options;
  options.passes = 60;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--passes" && i + 1 < argc) {
      options.passes = std::atoi(argv[++i]);
    } else if (arg == "--stations" && i + 1 < argc) {
      options.stations = std::atoi(argv[++i]);
    } else if (arg == "--baseline" && i + 1 < argc) {
      baseline = argv[++i];
    } else {
      std::fprintf(stderr, "usage: korvan-bench-network [--passes N] [--stations N] [--baseline BIN]\n");
      return 2;
    }
  }
  std::string dir = (std::filesystem::temp_directory_path() / "korvan-bench-network-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::printf("%d stations hearing %d passes in pieces (telemetry rows in the archive)\n\n", options.stations,
              options.passes);
  std::printf("| loss per reception | distinct telemetry frames heard | this build | %s |\n",
              baseline.empty() ? "-" : "baseline");
  std::printf("|---|---|---|---|\n");
  bool ok = true;
  for (const double loss : {0.0, 0.05, 0.15}) {
    options.loss = loss;
    const korvan::sample::Network net = korvan::sample::BuildNetwork(options);
    const long long ours = Import(KORVAN_DECODE_BINARY, net, dir);
    const long long before = baseline.empty() ? -1 : Import(baseline, net, dir);
    const auto heard = static_cast<long long>(net.heard.size());
    const auto cell = [&](long long rows) {
      if (rows < 0) return std::string("-");
      char text[64];
      std::snprintf(text, sizeof text, "%lld (%+.1f %%)", rows, 100.0 * static_cast<double>(rows - heard) / heard);
      return std::string(text);
    };
    std::printf("| %.0f %% | %lld | %s | %s |\n", loss * 100, heard, cell(ours).c_str(), cell(before).c_str());
    ok = ok && ours == heard;
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
