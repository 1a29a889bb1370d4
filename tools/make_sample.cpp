// Writes a synthetic pass log or its audio:
// korvan-make-sample [--telemetry N] [--size-mb M] [--busy N] [--seed S] [--raw-kiss] [--timestamps]
// [--special-bytes] [--wav 1200|9600] [--force] OUTPUT
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "cli/log_guard.h"
#include "cli/messages.h"
#include "decode/kiss_reader.h"
#include "korvan_version.h"
#include "tools/pass_audio.h"
#include "tools/sample_pass.h"
#include "tools/special_bytes.h"

namespace {

// The program name passed with every message Tell writes to standard error.
constexpr std::string_view kProgram = "korvan-make-sample";

constexpr const char* kUsage =
    "Usage: korvan-make-sample [OPTION]... OUTPUT\n"
    "Write a synthetic pass of KORVAN-1 as a KISS log, or as audio, for trying the decoder and a\n"
    "receiving station without a satellite overhead.\n"
    "\n"
    "Options:\n"
    "  --telemetry N    at least N telemetry frames (default 100)\n"
    "  --size-mb M      keep going until the log holds at least M MiB\n"
    "  --busy N         N more frames of other stations before every telemetry frame\n"
    "  --passes N GAP   passes of N telemetry frames, GAP seconds of silence between them\n"
    "  --seed S         noise and traffic pattern (default fixed)\n"
    "  --raw-kiss       write raw KISS, with readings of 10 (implied by an OUTPUT named *.kiss and\n"
    "                   by --wav); otherwise a .kss log, where a reading of 10 is written as 11\n"
    "  --timestamps     put a KISS timestamp frame (command 9, reception time) before every frame;\n"
    "                   in a .kss log, which cannot hold a byte 10, a time with one is moved on to\n"
    "                   the next millisecond without\n"
    "  --special-bytes  readings of 0, 10, 13, 192, 219, 220, 221, 255 and bulletins with CR LF\n"
    "                   (needs raw KISS: an OUTPUT named *.kiss, --raw-kiss or --wav; the .kss\n"
    "                   format drops line feeds)\n"
    "  --wav BAUD       write the pass as 48 kHz audio instead: 1200 (AFSK) or 9600 (G3RUH FSK);\n"
    "                   not into a log's name (*.kss, *.kiss)\n"
    "  --force          replace an OUTPUT that looks like a received log (named *.kss or *.kiss,\n"
    "                   or starting with a KISS frame end byte); without it nothing is written\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "  OUTPUT           the log to write, or - for standard output\n"
    "\n"
    "Exit status: 0 written, 1 the OUTPUT could not be written, 2 bad arguments or an OUTPUT that\n"
    "looks like a received log without --force (then nothing is written).\n"
    "\n"
    "Report bugs to the KORVAN Telemetry Decoder's issue tracker.\n";

// Accepts the text only if from_chars reads all of it: "12x", an empty string and values outside
// T's range are refused, and so is a leading minus for an unsigned T.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

void Tell(std::string_view message) { korvan::cli::Tell(stderr, message, kProgram); }

// Every argument error ends with exit status 2, as the usage text promises.
int Usage(const std::string& message) {
  Tell(message + " (try --help)");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvan::sample::Options options;
  std::string output;
  int wavBaud = 0;
  bool specialBytes = false;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last fails its test and falls through to the OUTPUT
    // branch, where its leading "-" makes it an unexpected argument.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korvan-make-sample %s\n", kKorvanVersion);
      return 0;
    } else if (arg == "--telemetry" && hasValue) {
      if (!ParseNumber(argv[++i], options.telemetryFrames) || options.telemetryFrames < 0)
        return Usage("--telemetry needs a count");
    } else if (arg == "--size-mb" && hasValue) {
      std::uint64_t mib = 0;
      // The cap of 1 << 20 MiB keeps the shift in range: at most 2^40 bytes.
      if (!ParseNumber(argv[++i], mib) || mib > (1u << 20)) return Usage("--size-mb needs a size in MiB");
      options.minBytes = mib << 20;
    } else if (arg == "--busy" && hasValue) {
      // Counts outside 0..1000 are refused.
      if (!ParseNumber(argv[++i], options.extraTraffic) || options.extraTraffic < 0 || options.extraTraffic > 1000)
        return Usage("--busy needs a count of frames");
    } else if (arg == "--passes" && i + 2 < argc) {
      if (!ParseNumber(argv[++i], options.passFrames) || options.passFrames < 1 ||
          !ParseNumber(argv[++i], options.passGapSeconds) || options.passGapSeconds < 0)
        return Usage("--passes needs a count of frames and a gap in seconds");
    } else if (arg == "--raw-kiss") {
      options.rawKiss = true;
    } else if (arg == "--timestamps") {
      options.timestamps = true;
    } else if (arg == "--seed" && hasValue) {
      if (!ParseNumber(argv[++i], options.seed)) return Usage("--seed needs a number");
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--special-bytes") {
      specialBytes = true;
    } else if (arg == "--wav" && hasValue) {
      if (!ParseNumber(argv[++i], wavBaud) || (wavBaud != 1200 && wavBaud != 9600))
        return Usage("--wav needs 1200 or 9600");
    } else if (output.empty() && (arg == "-" || !arg.starts_with("-"))) {
      output = arg;
    } else {
      return Usage("unexpected argument: " + std::string(arg));
    }
  }
  if (output.empty()) return Usage("no OUTPUT given");
  // A log's name promises KISS to every reader: audio under it would be read as a log of noise.
  if (wavBaud != 0 && output != "-" && !korvan::cli::LooksLikeLogName(output).empty()) {
    return Usage("--wav writes audio, not a log: name the OUTPUT *.wav, not '" + output + "'");
  }
  // A received log cannot be received again: the same rule as korvan-decode's outputs.
  if (output != "-" && !force) {
    // A refusal comes back as the message to print, and nothing has been opened yet, so the file
    // stays untouched and the exit status is 2.
    if (const auto refusal = korvan::cli::RefuseToReplaceLog("sample", output)) {
      Tell(*refusal);
      return 2;
    }
  }
  // An OUTPUT named as raw KISS turns raw mode on even without --raw-kiss; this choice only ever
  // turns it on.
  if (korvan::KissModeForPath(output) == korvan::KissMode::RawKiss) options.rawKiss = true;
  // The air carries every byte, 10 included: audio is never a .kss log.
  if (wavBaud != 0) options.rawKiss = true;
  // A .kss log would not read back what they put in: its reader drops line feeds.
  if (specialBytes && !options.rawKiss) {
    // Checked only after every rule that can turn raw KISS on, so --wav or a *.kiss name satisfies
    // it.
    return Usage("--special-bytes needs raw KISS: an OUTPUT named *.kiss, --raw-kiss or --wav");
  }

  // Binary mode, so bytes such as 10 are written unchanged.
  std::FILE* out = output == "-" ? stdout : std::fopen(output.c_str(), "wb");
  if (out == nullptr) {
    Tell("cannot write '" + output + "': " + std::strerror(errno));
    return 1;
  }
  // The same frames whether they go into a log or into audio.
  const korvan::modem::FrameSource source = [&](const std::function<void(const korvan::sample::Frame&)>& emit) {
    korvan::sample::SpecialBytes special;
    std::uint64_t bytes = 0;
    auto totals = korvan::sample::Generate(options, [&](const korvan::sample::Frame& generated) {
      korvan::sample::Frame f = generated;
      if (specialBytes) special.Apply(f);
      bytes += f.kiss.size();
      emit(f);
    });
    totals.bytes = bytes;
    return totals;
  };
  korvan::sample::Totals totals;
  std::uint64_t samples = 0;
  if (wavBaud != 0) {
    // WritePassAudio drives source itself and returns its totals, the sample count and an error
    // text that is empty on success.
    const auto audio = korvan::modem::WritePassAudio(source, wavBaud, out);
    if (!audio.error.empty()) {
      Tell(output + ": " + audio.error);
      // Standard output is left open; only a file opened here is closed.
      if (out != stdout) std::fclose(out);
      return 1;
    }
    totals = audio.totals;
    samples = audio.samples;
  } else {
    totals = source([&](const korvan::sample::Frame& f) { std::fwrite(f.kiss.data(), 1, f.kiss.size(), out); });
  }
  // ferror catches failed writes. Closing a file also flushes it, so a failure at close counts
  // too, while standard output is only flushed.
  const bool ok = std::ferror(out) == 0 && (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0);
  if (!ok) {
    Tell("error writing '" + output + "'");
    return 1;
  }
  std::string size = std::to_string(totals.bytes) + " bytes";
  // Integer division rounds the duration down to whole seconds.
  if (wavBaud != 0)
    size = std::to_string(samples / korvan::modem::kSampleRate) + " s of " + std::to_string(wavBaud) + " bd audio";
  // The summary goes to standard error through Tell, so with OUTPUT "-" standard output carries
  // only the log or the audio.
  Tell(output + ": " + size + ", " + std::to_string(totals.frames) + " frames: " + std::to_string(totals.telemetry) +
       " telemetry, " + std::to_string(totals.time) + " time, " + std::to_string(totals.bulletins) + " bulletins, " +
       std::to_string(totals.other) + " other; " + std::to_string(totals.timestamps) + " timestamp frames");
  return 0;
}
