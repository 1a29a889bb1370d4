// Writes the fuzz seed logs and the fuzz dictionary, all built with our own encoder.
//   korvan_fuzz_seeds SEED_FOLDER DICTIONARY_FILE

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "decode/kiss.h"
#include "tools/ax25_encoder.h"

namespace {

using namespace korvan::encoder;

namespace kiss = korvan::kiss;
// The framing bytes as chars, to splice into the std::string logs.
constexpr char kFend = static_cast<char>(kiss::FEND);
// These are the framing bytes as chars, so they can be concatenated directly into the std::string
// logs.
constexpr char kFesc = static_cast<char>(kiss::FESC);
constexpr char kTfend = static_cast<char>(kiss::TFEND);
constexpr char kTfesc = static_cast<char>(kiss::TFESC);

using Readings = std::array<std::uint8_t, 59>;

// Slowly drifting readings, different for every step.
Readings Drift(int step) {
  // Each reading is 40 + 3k + 5·step, wrapped to a byte by the cast. For example, k = 10 at step 2
  // gives 80, and k = 58 at step 9 gives 259, which wraps to 3. Every channel therefore moves by 5
  // from one step to the next.
  Readings raw{};
  for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<std::uint8_t>(40 + 3 * k + 5 * step);
  return raw;
}

// Readings that put each special byte of the framing at a channel position.
Readings Awkward() {
  // The Drift(0) values serve as a background, and specific positions are overwritten with framing
  // and line-end bytes so that the encoder has to escape them.
  Readings raw = Drift(0);
  const std::uint8_t special[] = {kiss::FEND, kiss::FESC, kiss::TFEND, kiss::TFESC, kiss::CR,   kiss::LF,
                                  kiss::CR,   0x00,       0xFF,        kiss::FESC,  kiss::TFEND};
  // The elements are single bytes, so sizeof equals the element count (11). They fill raw[3] to
  // raw[13].
  for (std::size_t i = 0; i < sizeof special; ++i) raw[3 + i] = special[i];
  // The last two positions, 57 and 58, end the readings with a frame delimiter followed by a line
  // feed.
  raw[57] = kiss::FEND;
  raw[58] = kiss::LF;
  return raw;
}

std::string Clock(int minute) {
  // "12:MM:07" is 8 characters plus the NUL. Taking minute % 60 keeps the field at two digits, so
  // snprintf never truncates.
  char time[9];
  std::snprintf(time, sizeof time, "12:%02d:07", minute % 60);
  return ClockText("KORVAN-1 onboard clock. ", "Fri Mar 01", time, "2024");
}

std::string Telemetry(int step) { return TelemetryFrame(Drift(step)); }

std::string WithoutClosingFend(std::string frame) {
  // Drops the last byte, so frame must not be empty. Callers pass whole encoded frames, which
  // leaves each one open.
  frame.pop_back();
  return frame;
}

std::string AllByteValues() {
  std::string bytes;
  // All 256 values in ascending order, with the framing bytes included unescaped.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

std::vector<std::pair<std::string, std::string>> Seeds() {
  std::vector<std::pair<std::string, std::string>> seeds;
  // Each name becomes a seed file name, and the seeds are written in the order they are added.
  auto add = [&](const char* name, std::string log) { seeds.emplace_back(name, std::move(log)); };

  // Two clock readings with telemetry both between and after them.
  add("time-then-telemetry", TimeFrame(Clock(1)) + Telemetry(0) + Telemetry(1) + TimeFrame(Clock(2)) + Telemetry(2));
  add("telemetry-before-first-time", Telemetry(0) + TimeFrame(Clock(3)) + Telemetry(1));
  add("time-without-mark", TimeFrame("no clock mark in this text, only sixty-three bytes of it......") + Telemetry(4));
  // "Time is" late in the text: the date and year fields run past its end.
  add("time-mark-near-the-end", TimeFrame(std::string(50, '.') + "Time is Fri") + Telemetry(5));
  // Only the clock mark is present, with nothing after it.
  add("time-frame-short", TimeFrame("Time is") + Telemetry(6));
  add("bulletins", BulletinFrame("LSTAT", "Next pass 14:02 UTC.\r\nTwo lines.") + BulletinFrame("AMSAT", "") +
                       BulletinFrame("AMSAT", "lone\nfeed") + Telemetry(7));
  add("other-stations", StationFrame("CQ", "N0CALL", 0, "hello from the ground") +
                            StationFrame("TLM", "KORVAN", 2, TelemetryInfo(Drift(8))) +
                            KissWrap(Ax25Frame("TLM", 1, "KORVAN", 1, TelemetryInfo(Drift(9)))) +
                            StationFrame("tlm", "KORVAN", 1, TelemetryInfo(Drift(10))) +
                            StationFrame("BEACON", "KORVAN", 1, "beacon text"));
  // The middle frame's opening FEND is the first one's closing FEND: it is skipped.
  add("shared-fend", WithoutClosingFend(Telemetry(0)) + WithoutClosingFend(Telemetry(1)) + Telemetry(2));
  add("back-to-back", Telemetry(3) + Telemetry(4));
  // The trailing frame holds TFEND and TFESC with no FESC before them, so they appear as plain
  // data bytes.
  add("escapes", TelemetryFrame(Awkward()) + std::string{kFend, 'a', kTfend, 'b', kTfesc, kFend});
  add("crlf-and-lone-lf", BulletinFrame("LSTAT", "cr lf\r\nlone lf\nlf lf\n\ncr cr lf\r\r\n") + Telemetry(11));
  // A FESC closing a frame stays pending: the next frame's first byte, a TFEND, lands on position 1.
  add("escape-pending-across-frames", WithoutClosingFend(BulletinFrame("AMSAT", "pending")) + kFesc + kFend + kFend +
                                          kTfend + Ax25Frame("TLM", 0, "KORVAN", 1, TelemetryInfo(Drift(12))) + kFend);
  {
    const std::string cut = Telemetry(13);
    // The last frame loses its final 30 bytes, so the log ends partway through the readings.
    add("cut-off-telemetry", TimeFrame(Clock(4)) + Telemetry(12) + cut.substr(0, cut.size() - 30));
    // Only the last byte is removed, so the only frame in the log is never closed.
    add("cut-off-first-telemetry", cut.substr(0, cut.size() - 1));
  }
  // The log ends on an FESC inside an unclosed frame, so the escape is never completed.
  add("ends-inside-escape", Telemetry(14) + WithoutClosingFend(Telemetry(15)) + kFesc);
  {
    std::string text(600, 'x');
    // A CR LF is written every 17 bytes from byte 480 onward, that is at 480, 497, 514 and so on.
    // Each replace overwrites two x's.
    for (std::size_t at = 480; at < text.size(); at += 17) text.replace(at, 2, "\r\n");
    text[494] = '\n';  // a lone line feed right at the end of the buffer
    add("longer-than-buffer", BulletinFrame("LSTAT", text) + Telemetry(16) + StationFrame("CQ", "N0CALL", 0, text));
  }
  // This log contains noise and a stray escape before any frame, then three FENDs in a row, which
  // are empty frames, then a telemetry frame, and finally a lone FEND.
  add("junk-and-empty-frames",
      std::string("noise before any frame") + kFesc + '\n' + kTfend + kFend + kFend + kFend + Telemetry(17) + kFend);
  // The first frame carries all 256 values raw, so the framing bytes inside it split it and start
  // escapes partway through. The bulletin carries the same bytes after they have gone through the
  // encoder.
  add("every-byte-value", std::string(1, kFend) + AllByteValues() + kFend + BulletinFrame("LSTAT", AllByteValues()));
  {
    std::string many = TimeFrame(Clock(5));
    // One time frame is followed by twelve telemetry frames, steps 20 through 31.
    for (int i = 0; i < 12; ++i) many += Telemetry(20 + i);
    add("many-telemetry", many);
  }
  return seeds;
}

// A dictionary entry: printable ASCII as is, everything else as \xNN.
std::string Quoted(const std::string& bytes) {
  // Quote and backslash are also written as hex so that the dictionary entry parses unambiguously.
  // For example, '\r' becomes \x0D: 0x0D >> 4 is 0, and 0x0D & 15 is 13, which is 'D'.
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out + "\"";
}

std::vector<std::pair<std::string, std::string>> Dictionary() {
  // Headers are built with empty info fields, so the fuzzer can splice in its own payloads after
  // them.
  const std::string satellite = EncodeAddress("KORVAN", 1, true);
  return {
      {"fend", std::string(1, kFend)},
      {"escaped_fend", std::string{kFesc, kTfend}},
      {"escaped_fesc", std::string{kFesc, kTfesc}},
      {"cr_lf", "\r\n"},
      {"time_mark", "Time is"},
      {"satellite", satellite},
      {"to_telemetry", EncodeAddress("TLM", 0, false)},
      {"to_time", EncodeAddress("TIME", 1, false)},
      {"to_lstat", EncodeAddress("LSTAT", 0, false)},
      {"to_amsat", EncodeAddress("AMSAT", 0, false)},
      {"telemetry_header", Ax25Frame("TLM", 0, "KORVAN", 1, "")},
      {"time_header", Ax25Frame("TIME", 1, "KORVAN", 1, "")},
      {"bulletin_header", Ax25Frame("LSTAT", 0, "KORVAN", 1, "")},
  };
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  // trunc overwrites any seed already at that path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state covers both a failed open and a failed or short write.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Returns 2 for wrong usage and 1 when any file cannot be written.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER DICTIONARY_FILE\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  for (const auto& [name, log] : Seeds()) {
    // Stops at the first failure, which leaves the earlier seeds on disk.
    if (!WriteFile(folder + "/" + name + ".kss", log)) {
      std::fprintf(stderr, "cannot write %s/%s.kss\n", folder.c_str(), name.c_str());
      return 1;
    }
  }
  std::string dictionary = "# Tokens of the log format, written by korvan_fuzz_seeds.\n";
  // Each entry is written as name="bytes", one per line, after a single '#' comment line.
  for (const auto& [name, bytes] : Dictionary()) dictionary += name + "=" + Quoted(bytes) + "\n";
  if (!WriteFile(argv[2], dictionary)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
