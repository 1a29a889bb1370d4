// Writes a synthetic pass log: korvan-make-sample [--telemetry N] [--size-mb M] [--busy N] [--seed S] [--raw-kiss]
// [--timestamps] OUTPUT
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "decode/kiss_reader.h"
#include "tools/sample_pass.h"

namespace {

constexpr const char* kUsage =
    "usage: korvan-make-sample [--telemetry N] [--size-mb M] [--busy N] [--seed S] [--raw-kiss]\n"
    "                          [--timestamps] OUTPUT\n"
    "  --telemetry N  at least N telemetry frames (default 100)\n"
    "  --size-mb M    keep going until the log holds at least M MiB\n"
    "  --busy N       N more frames of other stations before every telemetry frame\n"
    "  --seed S       noise and traffic pattern (default fixed)\n"
    "  --raw-kiss     write raw KISS, with readings of 10 (implied by an OUTPUT named *.kiss);\n"
    "                 otherwise a .kss log, where a reading of 10 is written as 11\n"
    "  --timestamps   put a KISS timestamp frame (command 9, reception time) before every frame\n"
    "  OUTPUT         the log to write, or - for standard output\n";

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int Usage(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "korvan-make-sample: %s\n", message);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvan::sample::Options options;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--telemetry" && hasValue) {
      if (!ParseNumber(argv[++i], options.telemetryFrames) || options.telemetryFrames < 0)
        return Usage("--telemetry needs a count");
    } else if (arg == "--size-mb" && hasValue) {
      std::uint64_t mib = 0;
      if (!ParseNumber(argv[++i], mib) || mib > (1u << 20)) return Usage("--size-mb needs a size in MiB");
      options.minBytes = mib << 20;
    } else if (arg == "--busy" && hasValue) {
      if (!ParseNumber(argv[++i], options.extraTraffic) || options.extraTraffic < 0 || options.extraTraffic > 1000)
        return Usage("--busy needs a count of frames");
    } else if (arg == "--raw-kiss") {
      options.rawKiss = true;
    } else if (arg == "--timestamps") {
      options.timestamps = true;
    } else if (arg == "--seed" && hasValue) {
      if (!ParseNumber(argv[++i], options.seed)) return Usage("--seed needs a number");
    } else if (output.empty() && (arg == "-" || !arg.starts_with("-"))) {
      output = arg;
    } else {
      return Usage(("unexpected argument: " + std::string(arg)).c_str());
    }
  }
  if (output.empty()) return Usage("no OUTPUT given");
  if (korvan::KissModeForPath(output) == korvan::KissMode::RawKiss) options.rawKiss = true;

  std::FILE* out = output == "-" ? stdout : std::fopen(output.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "korvan-make-sample: cannot write '%s': %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  const auto totals = korvan::sample::Generate(
      options, [&](const korvan::sample::Frame& f) { std::fwrite(f.kiss.data(), 1, f.kiss.size(), out); });
  const bool ok = std::ferror(out) == 0 && (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0);
  if (!ok) {
    std::fprintf(stderr, "korvan-make-sample: error writing '%s'\n", output.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "korvan-make-sample: %s: %llu bytes, %d frames: %d telemetry, %d time, %d bulletins, %d other; %d "
               "timestamp frames\n",
               output.c_str(), static_cast<unsigned long long>(totals.bytes), totals.frames, totals.telemetry,
               totals.time, totals.bulletins, totals.other, totals.timestamps);
  return 0;
}
